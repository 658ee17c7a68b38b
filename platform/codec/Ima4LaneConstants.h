// The constants of the lane search's inner loops (Ima4StateSearchLanes.h),
// each in every lane, defined in Ima4LaneConstants.cpp out of sight of the
// code that uses them: so the compiler reads each one from memory, in one
// load and most often within the instruction that uses it. Where it sees
// their values it runs out of registers and builds each one anew from an
// immediate in every trip of a loop, three instructions each.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {
namespace search {

enum LaneConstant : unsigned {
    kDeadInLanes,           // kDead
    kHalfInLanes,           // 32768: the rounding of quarters, and the largest distance squared
    kLowestSampleInLanes,   // -32768
    kHighestSampleInLanes,  // 32767
    kOneInLanes,
    kThreeInLanes,
    kFourInLanes,
    kFiveInLanes,
    kSixInLanes,
    kNegativeStepInLanes,   // 8 << 8: the sign bit of a step's nibble
    kStepBitsInLanes,       // 0xFFFF: a path's step, below its predictor
    kPruneAboveInLanes,     // kPruneAbove
    kLaneConstantCount
};
constexpr std::int32_t kLaneConstantValue[kLaneConstantCount] = {kDead, 32768, -32768, 32767, 1, 3, 4, 5, 6, 8 << 8, 0xFFFF, kPruneAbove};
struct LaneConstantTable {
    alignas(32) std::int32_t lanes[kLaneConstantCount][kMostLanes];
};
extern const LaneConstantTable kLaneConstants;

}  // namespace search
}  // namespace ima4
}  // namespace platform
