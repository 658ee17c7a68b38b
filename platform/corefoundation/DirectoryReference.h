// Directory references (FSRef): each names an entry of a process-wide table
// keyed by device and inode, so one directory always gives the same
// reference. The table keeps the path each directory was last resolved from
// and holds open descriptors for at most kHeldDirectories of them, the most
// recently used: a host may write into any number of directories over its
// life without running out of descriptors. While its descriptor is held, a
// reference follows its directory through a rename; once the descriptor was
// released, the reference is resolved again from its path and is refused
// when that path no longer names the same directory.
#pragma once

#include "platform/PlatformTypes.h"

namespace platform {

// The most descriptors the table holds open at once.
constexpr int kHeldDirectories = 16;
// The most directories the table remembers; a reference to the least recently
// used one beyond these is refused.
constexpr int kKeptDirectories = 1024;

// Fills `ref` for the existing directory at `path` (a symbolic link to one
// is followed). False, with `ref` untouched, when the path does not resolve
// to a directory or no descriptor can be opened.
bool ResolveDirectory(const char* path, FSRef* ref);

// An open descriptor of a referenced directory, owned by the holder and usable
// with the *at() calls; the table may release its own descriptor meanwhile.
class DirectoryHandle {
public:
    DirectoryHandle(int descriptor, int error) : m_descriptor(descriptor), m_error(error) {}
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(DirectoryHandle&&) = delete;

    explicit operator bool() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }
    int error() const { return m_error; }  // errno value when empty: ENOENT for a refused reference

private:
    int m_descriptor;
    int m_error;
};

// The directory of `ref`; empty for a reference this table did not make, one
// it no longer remembers, or one whose path no longer names its directory.
DirectoryHandle OpenDirectory(const FSRef& ref);

}  // namespace platform
