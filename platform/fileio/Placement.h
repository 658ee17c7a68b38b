// One file on its way from the hidden name it was made under to its own
// name, and back again when a later step fails. What stood at the name is
// swapped out in one step, so the name always holds one of the two, and is
// swapped back unless it is the occupant that was checked; where the file
// system cannot swap, a second hidden name keeps it (Moves.h).
#pragma once

#include <string>

#include "platform/fileio/FileIdentity.h"
#include "platform/fileio/Moves.h"

namespace platform {

// What stood at a name when it was checked.
struct Occupant {
    bool present = false;
    FileIdentity identity;
};

struct Placement {
    std::string name;   // where the file goes
    std::string made;   // the hidden name it is under until then
    std::string aside;  // a hidden name for the occupant, where the swap cannot be made in one step
    FileIdentity identity;
    Occupant occupant;

    enum class Displaced {
        Nothing,  // the name was free
        AtMade,   // swapped: the occupant is under `made`
        AtAside,  // replaced by a rename: the occupant is kept under `aside`
        Gone,     // replaced by a plain rename: nothing keeps the occupant
    };
    Displaced displaced = Displaced::Nothing;
    bool inPlace = false;
};

// Puts the file at its name. EBUSY, with the name as it was, when the name
// does not hold the occupant as checked, or (Expect::NotLive) holds a live
// file. A sweep completing a dead writer's placement holds the occupant's
// other names itself, and knows it by its identity alone: a file never
// becomes live once it has stood at a name.
int Place(int directory, Placement& file, Expect occupant = Expect::NotLive);

// Gives the name back what it held before Place. The errno value of a
// put-back that failed; what it could not undo stays as it is.
int Unplace(int directory, Placement& file);

// Removes the occupant once the placement stands for good.
void RemoveDisplaced(int directory, const Placement& file);

}  // namespace platform
