// The audio-file service's non-zero statuses.
#pragma once

#include "platform/PlatformTypes.h"

namespace platform {

constexpr OSStatus kStatusParameter = -50;        // a null or malformed argument
constexpr OSStatus kStatusNotFound = -43;          // the directory reference names nothing
constexpr OSStatus kStatusDuplicate = dupFNErr;    // something already stands at the name
constexpr OSStatus kStatusBusy = -47;              // a file the service has open for writing
constexpr OSStatus kStatusDiskFull = -34;
constexpr OSStatus kStatusIO = -36;                // any other failure of the file system
constexpr OSStatus kStatusNoMemory = -108;
constexpr OSStatus kStatusPermission = OSStatus(PlatformCode("prm?"));
constexpr OSStatus kStatusUnsupportedFileType = OSStatus(PlatformCode("typ?"));
constexpr OSStatus kStatusUnsupportedDataFormat = OSStatus(PlatformCode("fmt?"));
constexpr OSStatus kStatusBadProperty = OSStatus(PlatformCode("pty?"));
constexpr OSStatus kStatusInvalidFile = OSStatus(PlatformCode("wht?"));  // the object takes no data

// The status for a failed file-system call's errno value.
OSStatus StatusFromErrno(int error);

}  // namespace platform
