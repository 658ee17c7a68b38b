// The commit record of one creation, replacement or removal: a small file
// under the hidden name ".qora-TOKEN-commit" that its writer holds (LiveLock.h)
// from before the first of its files moves until the last is in place and
// what they displaced is gone. While it is held, nothing of its token is
// swept. It lists the placements in order; putting the first at its name is
// the commit. A sweep that finds the record dead (its writer killed) and the
// first file at its name completes the rest, so that an SD2 pair is found
// whole, earlier or new, and never the new sidecar beside the earlier data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio/Placement.h"

namespace platform {

std::vector<std::uint8_t> EncodePlacementRecord(const std::vector<Placement>& placements);

// False for bytes no writer of ours made whole (a record cut short by a
// kill while it was written is never committed: it is written before the
// first move).
bool DecodePlacementRecord(const std::vector<std::uint8_t>& bytes, std::vector<Placement>* placements);

}  // namespace platform
