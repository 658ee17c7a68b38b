// The one rule for a file that is being written: its writer holds a shared
// lock on it for as long as the file is open, taken before the file can be
// seen under any name. Whoever else finds a file (another process, in any
// PID or time namespace, on any host sharing the directory, or another copy
// of the library in this process) tells a live file from a dead one by that
// lock alone. The locks are open-file-description locks, so two descriptors
// of one process conflict as two processes do; where a file system keeps
// none, flock; where it keeps neither, nothing can be told (Unknown).
#pragma once

#include <string>

#include "platform/fileio/FileIdentity.h"

namespace platform {

enum class Liveness {
    Dead,     // no one holds it: its writer has ended
    Live,     // a writer holds it
    Unknown,  // the file system keeps no locks, or the file cannot be opened to ask
};

// Takes the writer's shared lock on `descriptor` (open for reading). 0; also
// 0 where the file system keeps no locks (nothing can hold one then);
// EWOULDBLOCK when someone holds the file exclusively to remove it.
int HoldAsWriter(int descriptor);

// Opens the regular file `name` in `directory` (never following a link, never
// opening a device or FIFO) and reports whether a writer holds it. With
// `expected`, a file other than that one is reported Unknown.
Liveness LivenessAt(int directory, const std::string& name, const FileIdentity* expected = nullptr);

// A dead file held exclusively while it is removed or moved, so that no
// writer can take it up meanwhile (a writer takes its lock before it trusts a
// name). Released when destroyed.
class RemovalHold {
public:
    // Tries to hold the regular file `name` in `directory`; dead() says
    // whether it is held and so may go.
    RemovalHold(int directory, const std::string& name);
    ~RemovalHold();
    RemovalHold(const RemovalHold&) = delete;
    RemovalHold& operator=(const RemovalHold&) = delete;

    bool dead() const { return m_dead; }
    const FileIdentity& identity() const { return m_identity; }
    // Whether `name` still names the file held.
    bool StillAt(int directory, const std::string& name) const;

private:
    int m_descriptor = -1;
    FileIdentity m_identity;
    bool m_dead = false;
};

}  // namespace platform
