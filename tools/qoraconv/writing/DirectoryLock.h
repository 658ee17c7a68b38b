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

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/PartialOutputs.h"

class DirectoryLock {
public:
    // Polled rather than waited for: another process may hold the lock for
    // as long as it likes, and a stop signal must not wait for it.
    explicit DirectoryLock(const std::string& file)
        : m_fd(open(DirectoryPart(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd < 0) return;
        for (bool said = false; flock(m_fd, LOCK_EX | LOCK_NB) != 0; said = true) {
            if (errno != EWOULDBLOCK && errno != EINTR) return;  // unlockable file systems: as without the lock
            if (StopRequested()) {
                m_abandoned = true;
                return;
            }
            // Said once, so that a wait is never taken for a hang.
            if (!said) std::fprintf(stderr, "qoraconv: waiting for another program writing in '%s'\n", DirectoryPart(file).c_str());
            usleep(kPollMicroseconds);
        }
    }
    ~DirectoryLock() {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // The process is stopping and the lock was not taken: do nothing more.
    bool Abandoned() const { return m_abandoned; }

private:
    static constexpr useconds_t kPollMicroseconds = 10000;
    const int m_fd;
    bool m_abandoned = false;
};
