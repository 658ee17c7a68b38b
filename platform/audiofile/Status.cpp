/*
 * Turns the errno values that file operations report into the service's statuses, gathering
 * related causes under one status and giving any value not listed the general I/O status.
 */
#include "platform/audiofile/Status.h"

#include <cerrno>

namespace platform {

OSStatus StatusFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        // A directory at the name counts as something already standing there, just as a file does.
        case EEXIST:
        case EISDIR:
            return kStatusDuplicate;
        case EBUSY:
            return kStatusBusy;
        case ENOENT:
        case ENOTDIR:
            return kStatusNotFound;
        case ENOSPC:
        case EDQUOT:
            return kStatusDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return kStatusPermission;
        case ENOMEM:
            return kStatusNoMemory;
        case EINVAL:
        case ENAMETOOLONG:
            return kStatusParameter;
        default:
            return kStatusIO;  // EFBIG, EIO, ...
    }
}

}  // namespace platform
