// The operating-system calls the audio-file service makes, behind one table
// so that tests can make any of them fail.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace platform {

struct SystemCalls {
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    ssize_t (*pwrite)(int file, const void* data, size_t size, off_t offset);
    int (*ftruncate)(int file, off_t size);
    int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to);
    // With RENAME_NOREPLACE or RENAME_EXCHANGE; EINVAL where the file system
    // has neither.
    int (*renameat2)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags);
    int (*linkat)(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
    int (*unlinkat)(int directory, const char* name, int flags);
    int (*close)(int file);
    int (*fstat)(int file, struct stat* status);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    // F_OFD_SETLK and F_OFD_GETLK; ENOLCK, EINVAL or EOPNOTSUPP where the
    // file system keeps no such locks.
    int (*lock)(int file, int command, struct flock* range);
    int (*flock)(int file, int operation);
    // What a replaced file hands on to its replacement (KeptAttributes.h).
    int (*fchmod)(int file, mode_t mode);
    int (*fchown)(int file, uid_t owner, gid_t group);
    ssize_t (*flistxattr)(int file, char* names, size_t size);
    ssize_t (*fgetxattr)(int file, const char* name, void* value, size_t size);
    int (*fsetxattr)(int file, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int file, const char* name);
};

// The table in use; by default the C library's calls.
SystemCalls& Os();

// Makes `call` again while it fails with EINTR: an interrupted call did
// nothing (close is the exception: see OutputFile::Close).
template <class Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace platform
