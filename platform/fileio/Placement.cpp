#include "platform/fileio/Placement.h"

#include <cerrno>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/Moves.h"

namespace platform {

namespace {

// Moves what stands at `name` to the free hidden name `aside`, and puts it
// back unless it Holds `expected`: EBUSY then, or the put-back's errno
// value when that fails too.
int MoveAside(int directory, const std::string& name, const std::string& aside, const FileIdentity& expected,
              Expect expect) {
    if (const int error = MoveToFreeName(directory, name, aside)) return error;
    if (Holds(directory, aside, expected, expect)) return 0;
    const int putBack = MoveToFreeName(directory, aside, name);
    return putBack != 0 ? putBack : EBUSY;
}

// After `made` and `name` were swapped: keeps the swap when `made` then
// Holds `expected`, and swaps them back otherwise: EBUSY then, or the
// swap-back's errno value when that fails too.
int KeepSwapIfHolds(int directory, const std::string& made, const std::string& name, const FileIdentity& expected,
                    Expect expect) {
    if (Holds(directory, made, expected, expect)) return 0;
    const int putBack = Exchange(directory, made, name);
    return putBack != 0 ? putBack : EBUSY;
}

int PlaceBySwap(int directory, Placement& file, Expect occupant) {
    const int error = KeepSwapIfHolds(directory, file.made, file.name, file.occupant.identity, occupant);
    if (error == 0) {
        file.inPlace = true;
        file.displaced = Placement::Displaced::AtMade;
    }
    return error;
}

// Where the file system cannot swap: a second name keeps the occupant
// while the new file replaces it in one rename; the name is not looked at
// again between the check and the rename. Without links nothing can keep
// it: the new file replaces it in one rename, and a later failure cannot
// give it back.
int PlaceByRename(int directory, Placement& file, Expect occupant) {
    int error = Link(directory, file.name, file.aside);
    if (LinksUnsupported(error)) {
        if ((error = RenameReplacing(directory, file.made, file.name)) != 0) return error;
        file.inPlace = true;
        file.displaced = Placement::Displaced::Gone;
        return 0;
    }
    if (error != 0) return error;
    if (!Holds(directory, file.aside, file.occupant.identity, occupant)) {
        RemoveFile(directory, file.aside);
        return EBUSY;
    }
    if ((error = RenameReplacing(directory, file.made, file.name)) != 0) {
        RemoveFile(directory, file.aside);
        return error;
    }
    file.inPlace = true;
    file.displaced = Placement::Displaced::AtAside;
    return 0;
}

}  // namespace

int Place(int directory, Placement& file, Expect occupant) {
    if (file.occupant.present) {
        int error = Exchange(directory, file.made, file.name);
        if (error == 0) return PlaceBySwap(directory, file, occupant);
        if (RenameFlagsUnsupported(error)) error = PlaceByRename(directory, file, occupant);
        // ENOENT: it went meanwhile, and the name is free.
        if (error != ENOENT) return error;
    }
    const int error = MoveToFreeName(directory, file.made, file.name);
    if (error == 0) {
        file.inPlace = true;
        file.displaced = Placement::Displaced::Nothing;
    }
    return error;
}

int Unplace(int directory, Placement& file) {
    if (!file.inPlace) return 0;
    file.inPlace = false;
    switch (file.displaced) {
        case Placement::Displaced::AtMade: {
            // Someone else's file may have taken the name: it goes back there.
            const int error = Exchange(directory, file.made, file.name);
            return error != 0 ? error : KeepSwapIfHolds(directory, file.made, file.name, file.identity, Expect::Anything);
        }
        case Placement::Displaced::AtAside:
            return RenameReplacing(directory, file.aside, file.name);
        case Placement::Displaced::Gone:
            return 0;  // the new file, whole, stays at the name
        case Placement::Displaced::Nothing:
            return MoveAside(directory, file.name, file.made, file.identity, Expect::Anything);
    }
    return 0;
}

void RemoveDisplaced(int directory, const Placement& file) {
    if (file.displaced == Placement::Displaced::AtMade) RemoveFile(directory, file.made);
    if (file.displaced == Placement::Displaced::AtAside) RemoveFile(directory, file.aside);
}

}  // namespace platform
