// Putting new files where earlier ones stand without ever leaving a name
// empty or losing what stood there on a failure, in the library and in
// qoraconv alike. Each new file is made whole under a hidden name of its
// own and held as a writer's (LiveLock.h), then swapped into place in one
// step; what it displaced is checked to be what was checked beforehand, and
// no live file, and only then removed. A commit record (PlacementRecord.h)
// holds the token's files together while this goes on, so that a kill at any
// step leaves what a later sweep (Sweep.h) either completes or clears.
// Removing a file to free its name follows the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/FileIdentity.h"
#include "platform/fileio/Placement.h"

namespace platform {

// Why what stands at `name` may not be replaced or removed: EISDIR for a
// directory, EEXIST for a device, FIFO or socket, EBUSY for a file a writer
// holds (in any process, or another copy of the library in this one),
// another errno value when it cannot be looked at. 0 when it may go (a
// regular file, a symbolic link itself) or nothing stands there; `occupant`
// says which.
int CheckOccupant(int directory, const std::string& name, Occupant* occupant);

// What to do where a name is taken.
enum class WhenTaken { Refuse, Replace };

// One file of a container to be created: its name and the bytes it holds
// when it appears there. With `open` it stays open for writing in that
// object; without, it is closed once in place.
struct NewFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    OutputFile* open = nullptr;
};

// Creates `files` in `directory`, each made whole under a hidden name and put
// at its name in the order given, the first being the commit: a crash after
// it leaves what the next sweep completes, before it what the sweep clears.
// With WhenTaken::Refuse every name must be free (EEXIST otherwise); with
// Replace, what CheckOccupant lets go is replaced. Sweeps the directory
// first. On failure, an errno value, and every name holds what it held
// before; but where the file system can neither swap two names nor link a
// file (exFAT, SMB), a file once replaced by a plain rename stays replaced.
int CreateFiles(int directory, const std::vector<NewFile>& files, WhenTaken whenTaken);

// A file already made under a hidden name (HiddenNames.h), held by the
// caller as a writer's, and the name it is to go to.
struct MadeFile {
    std::string made;
    std::string name;
};

// Puts `files`, all of one token, at their names in the order given, by the
// same protocol as CreateFiles: qoraconv's outputs, written under working
// names, go in place this way once whole. A file that replaces an earlier
// regular file first takes its mode, owner, extended attributes and ACL
// (KeptAttributes.h); `otherLinks`, where given, gets for each file how many
// other hard links the earlier file had, which keep the earlier bytes (0
// where none stood).
int MoveIntoPlace(int directory, const std::vector<MadeFile>& files, WhenTaken whenTaken,
                  std::vector<std::uint64_t>* otherLinks = nullptr);

// Removes whatever of `names` stands in `directory`, so that new files can be
// created under them. Removes nothing, and gives CheckOccupant's refusal or
// the failing call's errno value, unless every one of them may go. 0 when
// none of the names is taken afterwards.
int RemoveUnlessLive(int directory, const std::vector<std::string>& names);

}  // namespace platform
