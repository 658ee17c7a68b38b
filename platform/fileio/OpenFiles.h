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
// exclusively, and records it as open, in one step that no removal below
// can come between. The descriptor, or -1 with errno set and nothing made.
int OpenRecorded(int directory, const std::string& name, int flags, mode_t mode, FileIdentity* identity);

// Forgets a file recorded by OpenRecorded; called before its descriptor is
// closed, so that its inode cannot be reused meanwhile.
void ForgetOpen(const FileIdentity& identity);

// Removes whatever of `names` stands in `directory`, so that new files can be
// created under them: regular files, and symbolic links themselves, never
// their targets. Removes nothing, and gives an errno value, when any of them
// is a directory (EISDIR), a device, FIFO or socket (EEXIST), a file
// recorded as open (EBUSY), or may not be removed (EPERM, EACCES, EROFS...).
// 0 when none of the names is taken afterwards.
int RemoveUnlessOpen(int directory, const std::vector<std::string>& names);

}  // namespace platform
