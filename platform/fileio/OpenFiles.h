// The files the audio-file service has open for writing, known by device and
// inode, so that making room for a new file never removes one of them,
// whatever name or link it is reached by. Safe to use from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// Opens a new file `name` in `directory` with `flags`, which create it
// exclusively, and records it as open. `name` must be a hidden name of this
// process's own (TemporaryName), so that the file reaches any other name
// only once it is recorded: whoever finds a file of ours at a name, and
// looks it up after having moved it, sees it as open. The descriptor, or -1
// with errno set and nothing made.
int OpenRecorded(int directory, const std::string& name, int flags, mode_t mode, FileIdentity* identity);

// Forgets a file recorded by OpenRecorded; called before its descriptor is
// closed, so that its inode cannot be reused meanwhile.
void ForgetOpen(const FileIdentity& identity);

// True while the file is recorded as open.
bool IsRecordedOpen(const FileIdentity& identity);

// Claims `names` in the directory `directory` for one creation or removal at
// a time in this process: 0, or EBUSY (ENOMEM) with nothing claimed when
// another holds one of them. Claims are never waited for, so no call waits
// on another's file system.
int ClaimNames(const FileIdentity& directory, const std::vector<std::string>& names);
void ReleaseNames(const FileIdentity& directory, const std::vector<std::string>& names);

}  // namespace platform
