/* Preloaded into qoraconv: every write to a file under one of its working
 * names fails with EIO, as on a failing disk, so that the reason of a
 * failure is in its errno alone and nowhere else the system shows. */
#define _GNU_SOURCE
/* pwrite and pwrite64 are replaced each by its own name. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Built with hidden symbols by default; these replace the C library's. */
#define REPLACES __attribute__((visibility("default")))

static int IsWorkingFile(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return strstr(target, "/.qoraconv-") != NULL;
}

REPLACES ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (IsWorkingFile(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, data, size);
}

REPLACES ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    static ssize_t (*real)(int, const void*, size_t, off64_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
    if (IsWorkingFile(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, data, size, offset);
}

REPLACES ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) { return pwrite64(fd, data, size, offset); }
