// The names one creation, replacement or removal works on, claimed for it
// alone within this copy of the library, so that the swaps of two of its
// threads never interleave at one name. Other processes and other copies are
// kept apart by the writers' locks (LiveLock.h) and by checking what each
// swap displaced. Safe to use from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// Claims `names` in the directory `directory`: 0, or EBUSY (ENOMEM) with
// nothing claimed when another holds one of them. Claims are never waited
// for, so no call waits on another's file system.
int ClaimNames(const FileIdentity& directory, const std::vector<std::string>& names);
void ReleaseNames(const FileIdentity& directory, const std::vector<std::string>& names);

// `names` in the directory open as `directory`, claimed while this lives.
class NameClaim {
public:
    NameClaim(int directory, const std::vector<std::string>& names);
    ~NameClaim();
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // 0, EBUSY when another holds one of the names, or why the directory
    // could not be looked at.
    int error() const { return m_error; }

private:
    const std::vector<std::string>& m_names;
    FileIdentity m_directory;
    int m_error = 0;
};

}  // namespace platform
