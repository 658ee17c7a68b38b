// The resource fork of an SD2 file, stored as on volumes without forks: an
// AppleDouble file named "._" + the data file's name beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"

namespace platform {

std::string Sd2SidecarName(const std::string& dataFileName);

// The sidecar for audio described by `format` (big-endian linear PCM): Finder
// info of type 'Sd2f', then a resource fork with the 'STR ' resources
// "sample-size", "sample-rate" and "channels". False when the values do not
// fit their resources.
bool BuildSd2Sidecar(const AudioStreamBasicDescription& format, std::vector<std::uint8_t>* sidecar);

}  // namespace platform
