// What the user is told when an output replaced by a new file had other hard
// links: the new file takes only the output's name, and every other name
// still leads to the earlier file.
#pragma once

#include <cstdint>
#include <string>

// The warning for the output at `path`, whose earlier file has
// `otherLinks` names besides it; empty when it has none.
std::string LinkWarning(const std::string& path, std::uint64_t otherLinks);
