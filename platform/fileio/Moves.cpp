/*
 * Moves and looks up names inside one open directory, with every system call made through Os() and
 * repeated when interrupted. The moves hand back errno as their result, while the look-ups reduce
 * any failure to false. IdentityAt is the base of the look-ups: Exists drops the identity it
 * finds, and Holds compares it and may then ask LivenessAt about the lock.
 */
#include "platform/fileio/Moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/LiveLock.h"
#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

int Rename(int directory, const std::string& from, const std::string& to, unsigned flags) {
    return RetryOnInterrupt([&] { return Os().renameat2(directory, from.c_str(), directory, to.c_str(), flags); }) == 0
               ? 0
               : errno;
}

}  // namespace

bool RenameFlagsUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

bool LinksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

int RenameReplacing(int directory, const std::string& from, const std::string& to) {
    return RetryOnInterrupt([&] { return Os().renameat(directory, from.c_str(), directory, to.c_str()); }) == 0
               ? 0
               : errno;
}

int Exchange(int directory, const std::string& a, const std::string& b) { return Rename(directory, a, b, RENAME_EXCHANGE); }

int Link(int directory, const std::string& from, const std::string& to) {
    // Without AT_SYMLINK_FOLLOW a symbolic link itself gets the second name.
    return RetryOnInterrupt([&] { return Os().linkat(directory, from.c_str(), directory, to.c_str(), 0); }) == 0
               ? 0
               : errno;
}

int MoveToFreeName(int directory, const std::string& from, const std::string& to) {
    int error = Rename(directory, from, to, RENAME_NOREPLACE);
    // Success (0) and a taken name (EEXIST) both return here; only a missing rename flag leads on
    // to the link.
    if (!RenameFlagsUnsupported(error)) return error;
    // A link fails with EEXIST when the target exists, so this path replaces nothing either.
    error = Link(directory, from, to);
    // With neither, the name is seen free just before a plain rename.
    if (LinksUnsupported(error)) return Exists(directory, to) ? EEXIST : RenameReplacing(directory, from, to);
    // ENOENT means the old name is already gone, which is what the unlink was for, so the move
    // counts as done.
    if (error == 0 &&
        RetryOnInterrupt([&] { return Os().unlinkat(directory, from.c_str(), 0); }) != 0 && errno != ENOENT) {
        // Saved before RemoveFile, whose own calls may change errno.
        error = errno;
        RemoveFile(directory, to);
    }
    return error;
}

bool IdentityAt(int directory, const std::string& name, FileIdentity* identity) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return false;
    }
    *identity = IdentityOf(status);
    return true;
}

bool Exists(int directory, const std::string& name) {
    FileIdentity ignored;
    return IdentityAt(directory, name, &ignored);
}

bool Holds(int directory, const std::string& name, const FileIdentity& expected, Expect expect) {
    FileIdentity found;
    if (!IdentityAt(directory, name, &found) || found != expected) return false;
    // Dead and Unknown both pass: where the file system keeps no locks, the identity alone
    // decides.
    return expect == Expect::Anything || LivenessAt(directory, name, &expected) != Liveness::Live;
}

}  // namespace platform
