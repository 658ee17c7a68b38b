// Clearing what writers that were killed left under hidden names
// (HiddenNames.h), and completing what they had committed.
#pragma once

namespace platform {

// Looks at every hidden name in `directory`, token by token. A token's files
// are left while any one of them is held by a writer (LiveLock.h), or
// cannot be told; else they are held for removal, the placements of a
// committed record among them are completed (PlacementRecord.h), and the
// rest removed. Only regular files and symbolic links are removed. Nothing is
// decided by process ids, start times or clocks, so this holds across PID and
// time namespaces, containers and hosts sharing the directory, and copies of
// the library in one process. Best effort: what cannot be looked at stays
// for a later sweep.
void SweepDeadFiles(int directory);

}  // namespace platform
