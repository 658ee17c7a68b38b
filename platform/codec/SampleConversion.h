// Linear PCM of 1 to 4 bytes per sample, in either byte order, to the 16-bit
// samples the IMA encoder takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct PcmLayout {
    unsigned bytesPerSample;  // 1 to 4
    bool bigEndian;
};

// Converts `count` samples: 8-bit ones are shifted up, 24- and 32-bit ones
// rounded to the nearest 16-bit value, saturating at the top.
void ConvertToInt16(const std::uint8_t* bytes, std::size_t count, PcmLayout layout, std::int16_t* out);

}  // namespace platform
