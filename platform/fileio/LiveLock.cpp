#include "platform/fileio/LiveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// What a file system without locks of a kind answers.
bool NoLocksOfThisKind(int error) {
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS || error == EBADF;
}

struct flock WholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end, however far the file grows
    return range;
}

enum class Taken { Yes, Refused, NoLocks };

// Tries to take a lock of `type` on the whole file without waiting: an
// open-file-description lock, or flock where the file system has only that.
Taken TryLock(int descriptor, short type) {
    struct flock range = WholeFile(type);
    if (RetryOnInterrupt([&] { return Os().lock(descriptor, F_OFD_SETLK, &range); }) == 0) return Taken::Yes;
    if (errno == EAGAIN || errno == EACCES) return Taken::Refused;
    if (!NoLocksOfThisKind(errno)) return Taken::Refused;
    const int operation = (type == F_RDLCK ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (RetryOnInterrupt([&] { return Os().flock(descriptor, operation); }) == 0) return Taken::Yes;
    return errno == EWOULDBLOCK ? Taken::Refused : NoLocksOfThisKind(errno) ? Taken::NoLocks : Taken::Refused;
}

// Opens the regular file at `name` with `access`, and only that file: -1 for
// anything else (a device may act on an open, a FIFO may block).
int OpenRegular(int directory, const std::string& name, int access, FileIdentity* identity) {
    struct stat before, opened;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW); }) != 0 ||
        !S_ISREG(before.st_mode)) {
        return -1;
    }
    const int descriptor = RetryOnInterrupt([&] {
        return Os().openat(directory, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    });
    if (descriptor < 0) return -1;
    if (RetryOnInterrupt([&] { return Os().fstat(descriptor, &opened); }) != 0 ||
        IdentityOf(opened) != IdentityOf(before)) {
        Os().close(descriptor);
        return -1;
    }
    *identity = IdentityOf(opened);
    return descriptor;
}

}  // namespace

int HoldAsWriter(int descriptor) {
    switch (TryLock(descriptor, F_RDLCK)) {
        case Taken::Yes:
        case Taken::NoLocks:
            return 0;
        case Taken::Refused:
            break;
    }
    return EWOULDBLOCK;
}

Liveness LivenessAt(int directory, const std::string& name, const FileIdentity* expected) {
    FileIdentity identity;
    const int descriptor = OpenRegular(directory, name, O_RDONLY, &identity);
    if (descriptor < 0) return Liveness::Unknown;
    Liveness liveness = Liveness::Unknown;
    if (!expected || identity == *expected) {
        // Asked, not taken: a read-only descriptor cannot take the exclusive
        // lock that a writer's shared one refuses.
        struct flock range = WholeFile(F_WRLCK);
        if (RetryOnInterrupt([&] { return Os().lock(descriptor, F_OFD_GETLK, &range); }) == 0) {
            // A writer's lock is shared; an exclusive one is a sweep's,
            // holding a dead file for removal.
            liveness = range.l_type == F_RDLCK ? Liveness::Live : Liveness::Dead;
        } else if (NoLocksOfThisKind(errno)) {
            // flock can only be asked by taking it: taken and let go at once.
            if (RetryOnInterrupt([&] { return Os().flock(descriptor, LOCK_EX | LOCK_NB); }) == 0) {
                liveness = Liveness::Dead;
            } else if (errno == EWOULDBLOCK) {
                liveness = Liveness::Live;
            }
        }
    }
    Os().close(descriptor);  // lets go of anything taken
    return liveness;
}

RemovalHold::RemovalHold(int directory, const std::string& name) {
    // Open for writing: an exclusive open-file-description lock needs it.
    m_descriptor = OpenRegular(directory, name, O_RDWR, &m_identity);
    if (m_descriptor >= 0) m_dead = TryLock(m_descriptor, F_WRLCK) == Taken::Yes;
}

RemovalHold::~RemovalHold() {
    if (m_descriptor >= 0) Os().close(m_descriptor);
}

bool RemovalHold::StillAt(int directory, const std::string& name) const {
    struct stat status;
    return RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) == 0 &&
           IdentityOf(status) == m_identity;
}

}  // namespace platform
