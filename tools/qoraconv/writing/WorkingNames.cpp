/*
 * Adapts the platform library's hidden names, writer locks and sweep to output paths, keeping no
 * state of its own between calls.
 */
#include "tools/qoraconv/writing/WorkingNames.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/LiveLock.h"
#include "platform/fileio/Sweep.h"
#include "tools/qoraconv/files/PathNames.h"

namespace {

// Room left beside a working name for the SD2 fork's "._" and the library's
// ".aside" for what it displaces.
constexpr std::size_t kRoomForAffixes = 2 + 6;

}  // namespace

std::string WorkingNameBeside(const std::string& path) {
    const std::size_t bare = platform::NewHiddenName().size();
    std::string extension = Extension(path);
    // Cuts the extension's tail, never the hidden part: with NAME_MAX 255 and a bare name of 20
    // bytes, 255 - 8 - 20 leaves 227.
    extension.resize(std::min(extension.size(), std::size_t(NAME_MAX) - kRoomForAffixes - bare));
    return JoinPath(DirectoryPart(path), platform::NewHiddenName(extension));
}

bool IsWorkingName(const std::string& path) {
    std::string token;
    return platform::HiddenToken(BaseName(path), &token);
}

int HoldWorkingFile(const std::string& path) {
    // O_NONBLOCK keeps a FIFO at this name from stalling the open; O_NOFOLLOW makes a symlink
    // there fail.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A failed lock also gives -1, so a descriptor returned is one already held.
    if (fd >= 0 && platform::HoldAsWriter(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void ClearLeftWorkingFiles(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    platform::SweepDeadFiles(fd);
    close(fd);
}
