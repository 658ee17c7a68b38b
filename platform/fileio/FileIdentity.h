// A file or directory as the kernel knows it: the same device and inode by
// whatever name or link it is reached.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

inline FileIdentity IdentityOf(const struct stat& status) {
    return FileIdentity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }

}  // namespace platform
