// Which file a name stands for: two names are one file when their device
// and inode agree. A name can be taken by another file at any moment, so a
// file we made is told from one that replaced it by this, never by its name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity Of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    bool operator<(const FileIdentity& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

// The file `path` leads to, through links; none when nothing is there.
inline std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity::Of(status);
}

// The name itself: a symbolic link is the link, not what it points at.
inline std::optional<FileIdentity> NameIdentityOf(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity::Of(status);
}

// NameIdentityOf each of `paths`, in their order.
inline std::vector<std::optional<FileIdentity>> NameIdentitiesOf(const std::vector<std::string>& paths) {
    std::vector<std::optional<FileIdentity>> identities;
    for (const std::string& path : paths) identities.push_back(NameIdentityOf(path));
    return identities;
}

// Removes `name` while it is still the file `ours`, and leaves a file that
// another program has put under it since; nothing when `ours` is none.
inline void RemoveIfStill(const std::string& name, const std::optional<FileIdentity>& ours) {
    if (ours && NameIdentityOf(name) == ours) unlink(name.c_str());
}
