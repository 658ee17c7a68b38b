// Putting new files where earlier ones stand without ever leaving a name
// empty or losing what stood there on a failure. Each new file is made whole
// under a hidden name of its own, then swapped into place in one step; what
// it displaced is checked to be what was checked beforehand, and only then
// removed. Removing a file to free its name follows the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/FileIdentity.h"

namespace platform {

// What stood at a name when it was checked.
struct Occupant {
    bool present = false;
    FileIdentity identity;
};

// Why what stands at `name` may not be replaced or removed: EISDIR for a
// directory, EEXIST for a device, FIFO or socket, EBUSY for a file recorded
// as open (OpenFiles.h), another errno value when it cannot be looked at. 0
// when it may go (a regular file, a symbolic link itself) or nothing stands
// there; `occupant` says which.
int CheckOccupant(int directory, const std::string& name, Occupant* occupant);

// One file of a container to be created: its name and the bytes it holds
// when it appears there. With `open` it stays open for writing in that
// object; without, it is closed once its bytes are written.
struct NewFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    OutputFile* open = nullptr;
};

// Creates `files` in `directory`, each made whole under a hidden name and put
// at its name in the order given, so that a crash leaves every name holding
// its earlier file or its new one. Without `replace` every name must be free
// (EEXIST otherwise); with it, what CheckOccupant lets go is replaced. On
// failure, an errno value, and every name holds what it held before; but
// where the file system can neither swap two names nor link a file (exFAT,
// SMB), a file once replaced by a plain rename stays replaced.
int CreateFiles(int directory, const std::vector<NewFile>& files, bool replace);

// Removes whatever of `names` stands in `directory`, so that new files can be
// created under them. Removes nothing, and gives CheckOccupant's refusal or
// the failing call's errno value, unless every one of them may go. 0 when
// none of the names is taken afterwards.
int RemoveUnlessOpen(int directory, const std::vector<std::string>& names);

}  // namespace platform
