#include "platform/fileio/SystemCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

namespace {
int OpenAt(int directory, const char* name, int flags, mode_t mode) { return ::openat(directory, name, flags, mode); }
}  // namespace

SystemCalls& Os() {
    static SystemCalls calls = {OpenAt, ::pwrite, ::ftruncate, ::renameat, ::unlinkat, ::close};
    return calls;
}

}  // namespace platform
