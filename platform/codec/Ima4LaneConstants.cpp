// The lane search's constants, apart from the code that reads them
// (Ima4LaneConstants.h says why).
#include "platform/codec/Ima4LaneConstants.h"

namespace platform {
namespace ima4 {
namespace search {

namespace {

constexpr LaneConstantTable MakeLaneConstants() {
    LaneConstantTable table{};
    for (unsigned which = 0; which < kLaneConstantCount; ++which) {
        for (unsigned lane = 0; lane < kMostLanes; ++lane) table.lanes[which][lane] = kLaneConstantValue[which];
    }
    return table;
}

}  // namespace

// Constant-initialised: loading the library runs no initialiser.
constexpr LaneConstantTable kLaneConstants = MakeLaneConstants();

}  // namespace search
}  // namespace ima4
}  // namespace platform
