// Names for files in passing: a file being written before it is put at its
// name, or one moved aside before it is removed.
#pragma once

#include <string>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// A hidden name no other call of this process is using, short enough to fit
// wherever a file's own name fits: ".qora-" + the process id + "-" + when the
// process started (clock ticks since boot, 0 where that cannot be read) + "-"
// + a count, counted on from a start of this process's own.
std::string TemporaryName();

// Removes from `directory` the files under such names that processes no
// longer running left behind (killed part-way through a creation): those
// whose process id is gone, and those whose id another process now has (the
// start differs), this one among them, as successive runs in a container
// may get the same id. Every name of a running process is kept, this
// process's too, which another copy of the library in it may be using. Done
// once per directory in a process. Process ids and starts are taken to be
// those of this process's namespace.
void ClearStaleTemporaries(int directory, const FileIdentity& identity);

}  // namespace platform
