// The moves of names within one directory that putting files in place is
// made of, each one system call where the file system allows, with the
// stand-ins where it lacks rename flags (NFS, some FUSE file systems) or
// hard links too (exFAT, FAT, SMB without Unix extensions). Errors are errno
// values; 0 is success.
#pragma once

#include <string>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// A file system without RENAME_NOREPLACE or RENAME_EXCHANGE says so with one
// of these.
bool RenameFlagsUnsupported(int error);
// A file system without hard links says so with one of these. EPERM may
// also refuse a link to another user's file (protected links): the plain
// rename that follows is then allowed or refused by the directory's
// permissions, as an unlink is.
bool LinksUnsupported(int error);

int RenameReplacing(int directory, const std::string& from, const std::string& to);
int Exchange(int directory, const std::string& a, const std::string& b);
int Link(int directory, const std::string& from, const std::string& to);

// Moves `from` to the free name `to`, never over another file: linked and
// unlinked where the file system cannot rename without replacing. A move
// whose unlink is refused (another user's file in a sticky directory) has
// not happened: the second name goes again.
int MoveToFreeName(int directory, const std::string& from, const std::string& to);

// What `name` is, never following a link; false when nothing is there or it
// cannot be looked at.
bool IdentityAt(int directory, const std::string& name, FileIdentity* identity);
bool Exists(int directory, const std::string& name);

// What a file found at a name must be besides the expected one.
enum class Expect {
    Anything,   // our own file, held by us
    NotLive,    // someone else's: no writer may hold it (LiveLock.h)
};

// Whether `name` holds `expected` now, and, with Expect::NotLive, no writer
// holds it. A writer takes its lock before its file can reach any name, so
// this look-up after a move catches a file made and put there after a check.
bool Holds(int directory, const std::string& name, const FileIdentity& expected, Expect expect);

}  // namespace platform
