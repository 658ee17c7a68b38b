// Names for files in passing: a file being written before it is renamed into
// place, or one moved aside before it is removed.
#pragma once

#include <string>

namespace platform {

// A hidden name no other call of this process is using, short enough to fit
// wherever a file's own name fits.
std::string TemporaryName();

}  // namespace platform
