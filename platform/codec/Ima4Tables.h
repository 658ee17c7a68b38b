// The standard IMA ADPCM tables: the quantizer step for each of the 89 step
// indexes, and how each nibble moves the index.
#pragma once

#include <cstdint>

namespace platform {
namespace ima4 {

constexpr int kMaxStepIndex = 88;

constexpr std::int32_t kStepTable[kMaxStepIndex + 1] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17,
    19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118,
    130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
    337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
    876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
    2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358,
    5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
    15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// By the nibble's magnitude (its low three bits); the sign does not matter.
constexpr std::int32_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The first step index whose step is not below `change`.
inline std::int32_t FittedStepIndex(std::int32_t change) {
    // The steps rise: it is the count of those below the change, found by
    // halves without branches (which way each half goes is as good as
    // random). The top index where none below it fits.
    std::int32_t below = 0;
    for (std::int32_t half = 64; half > 0; half /= 2) {
        const std::int32_t probe = below + half;
        const bool inside = probe <= kMaxStepIndex;
        below = inside && kStepTable[inside ? probe - 1 : 0] < change ? probe : below;
    }
    return below;
}

}  // namespace ima4
}  // namespace platform
