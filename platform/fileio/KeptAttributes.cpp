#include "platform/fileio/KeptAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// A refusal that says the file system or the process's privileges do not
// hold this, rather than that something went wrong. (ENOTSUP is EOPNOTSUPP
// on Linux.)
bool NotHeld(int error) { return error == EOPNOTSUPP || error == EPERM || error == EACCES; }

// A refusal to give a file away: by a process without the privilege, or of
// an ID that its user namespace cannot name.
bool MayNotGiveAway(int error) { return error == EPERM || error == EINVAL; }

// What `read` gives (a list of names, or a value), its size asked first and
// asked again when it grew in between (ERANGE). The size, or -1 with errno.
template <class Read>
ssize_t ReadWhole(Read read, std::vector<char>* bytes) {
    for (;;) {
        const ssize_t size = RetryOnInterrupt([&] { return read(nullptr, 0); });
        if (size <= 0) {
            bytes->clear();  // an attribute may be set with no value
            return size;
        }
        bytes->resize(std::size_t(size));
        const ssize_t got = RetryOnInterrupt([&] { return read(bytes->data(), bytes->size()); });
        if (got >= 0 || errno != ERANGE) return got;
    }
}

int Status(int file, struct stat* status) {
    return RetryOnInterrupt([&] { return Os().fstat(file, status); }) == 0 ? 0 : errno;
}

// The earlier file's owner and group, or as much of them as the process may
// give a file.
int KeepOwner(const struct stat& earlier, int newFile) {
    if (RetryOnInterrupt([&] { return Os().fchown(newFile, earlier.st_uid, earlier.st_gid); }) == 0) return 0;
    if (!MayNotGiveAway(errno)) return errno;
    if (RetryOnInterrupt([&] { return Os().fchown(newFile, uid_t(-1), earlier.st_gid); }) == 0) return 0;
    return MayNotGiveAway(errno) ? 0 : errno;
}

// A descriptor opened with O_PATH, all that a process gets of a file it may
// not read, has no attributes to give.
bool OpenedForPathOnly(int file) {
    const int flags = fcntl(file, F_GETFL);
    return flags != -1 && (flags & O_PATH) != 0;
}

bool Listed(const std::vector<char>& names, const char* name) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        if (std::strcmp(names.data() + at, name) == 0) return true;
    }
    return false;
}

int KeepExtendedAttributes(int earlierFile, int newFile) {
    std::vector<char> names, value;
    if (ReadWhole([&](char* to, size_t room) { return Os().flistxattr(earlierFile, to, room); }, &names) < 0) {
        if (errno == EBADF && OpenedForPathOnly(earlierFile)) return 0;
        return NotHeld(errno) ? 0 : errno;
    }
    // Each name ends with a zero byte; one more at the end stops a list that
    // ends without one.
    names.push_back('\0');
    for (std::size_t at = 0; at + 1 < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (*name == '\0') continue;
        const auto read = [&](char* to, size_t room) { return Os().fgetxattr(earlierFile, name, to, room); };
        if (ReadWhole(read, &value) < 0) {
            // Gone since it was listed, or not for this process to read.
            if (errno == ENODATA || NotHeld(errno)) continue;
            return errno;
        }
        if (RetryOnInterrupt([&] { return Os().fsetxattr(newFile, name, value.data(), value.size(), 0); }) != 0 &&
            !NotHeld(errno)) {
            return errno;
        }
    }
    // A new file takes an ACL from its directory's default one: where the
    // earlier file had none, it would let others in that the earlier did not.
    if (!Listed(names, kAccessAcl) &&
        RetryOnInterrupt([&] { return Os().fremovexattr(newFile, kAccessAcl); }) != 0 && errno != ENODATA &&
        !NotHeld(errno)) {
        return errno;
    }
    return 0;
}

}  // namespace

int KeepAttributes(int earlierFile, int newFile) {
    try {
        struct stat earlier, created;
        if (const int error = Status(earlierFile, &earlier)) return error;
        if (const int error = Status(newFile, &created)) return error;
        if (created.st_uid != earlier.st_uid || created.st_gid != earlier.st_gid) {
            if (const int error = KeepOwner(earlier, newFile)) return error;
            if (const int error = Status(newFile, &created)) return error;
        }
        // The attributes after the owner, as a change of owner clears some
        // (file capabilities), and before the mode, which the ACL sets too.
        if (const int error = KeepExtendedAttributes(earlierFile, newFile)) return error;
        mode_t mode = earlier.st_mode & 07777;
        if (created.st_uid != earlier.st_uid) mode &= ~mode_t(S_ISUID);
        if (created.st_gid != earlier.st_gid) mode &= ~mode_t(S_ISGID);
        if (RetryOnInterrupt([&] { return Os().fchmod(newFile, mode); }) != 0 && !NotHeld(errno)) return errno;
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int OtherLinks(int earlierFile, std::uint64_t* count) {
    struct stat status;
    if (const int error = Status(earlierFile, &status)) return error;
    // No names at all once it was removed meanwhile.
    *count = status.st_nlink > 0 ? std::uint64_t(status.st_nlink) - 1 : 0;
    return 0;
}

}  // namespace platform
