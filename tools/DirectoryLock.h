// Another qoraconv writing the same output: each holds its output directory
// locked while it creates a file and notes which file it created, and while
// it finishes, checks and, on failure, removes it. So one can never remove
// the other's file in the moment between the other's create and its check.
// Held briefly, never during the conversion itself; within one process the
// creates and finishes are serialised already (PartialOutputs).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "tools/PathNames.h"

class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& file)
        : m_fd(open(DirectoryPart(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0) flock(m_fd, LOCK_EX);  // unlockable file systems: as without the lock
    }
    ~DirectoryLock() {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    const int m_fd;
};
