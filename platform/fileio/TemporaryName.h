// Names for files in passing: a file being written before it is put at its
// name, or one moved aside before it is removed.
#pragma once

#include <string>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// A hidden name no other call of this process is using, short enough to fit
// wherever a file's own name fits: ".qora-" + the process id + "-" + a count,
// counted on from where this process started.
std::string TemporaryName();

// Removes from `directory` the files under such names that processes no
// longer running left behind (killed part-way through a creation), among
// them those of this process's id that it did not make: an earlier process
// had the id. Done once per directory in a process, as no process of ours
// leaves any while it runs. Process ids are taken to be those of this
// process's namespace. `identity` is the directory's own, as the caller has
// looked it up already.
void ClearStaleTemporaries(int directory, const FileIdentity& identity);

}  // namespace platform
