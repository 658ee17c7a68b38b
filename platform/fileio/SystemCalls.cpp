/*
 * Fills one process-wide table with the C library's file calls and hands it out by reference, so a
 * test that overwrites an entry changes what every later call through Os() does.
 */
#include "platform/fileio/SystemCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {
// The C library declares openat, like fcntl in Lock, with variable arguments, so neither fits the
// table's fixed-argument pointer types without a wrapper.
int OpenAt(int directory, const char* name, int flags, mode_t mode) { return ::openat(directory, name, flags, mode); }
int RenameAt2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
    return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}
int Fstat(int file, struct stat* status) { return ::fstat(file, status); }
int FstatAt(int directory, const char* name, struct stat* status, int flags) {
    return ::fstatat(directory, name, status, flags);
}
int Lock(int file, int command, struct flock* range) { return ::fcntl(file, command, range); }
}  // namespace

SystemCalls& Os() {
    // Entries match SystemCalls' fields by position; one left off the end would compile as a null
    // pointer.
    static SystemCalls calls = {OpenAt,   ::pwrite,   ::ftruncate,  ::renameat,  RenameAt2,  ::linkat,
                                ::unlinkat, ::close,  Fstat,        FstatAt,     Lock,       ::flock,
                                ::fchmod, ::fchown,   ::flistxattr, ::fgetxattr, ::fsetxattr, ::fremovexattr};
    return calls;
}

}  // namespace platform
