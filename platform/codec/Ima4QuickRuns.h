// Whole packets of one channel each, encoded by the quick step
// (Ima4CausalChoice.h) from the start each is given: the packets that stand
// in a file until the search replaces them. Each run is a serial chain of
// states and the runs are independent, so they go side by side, in vector
// lanes where the processor has AVX2; the bytes are the scalar path's.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {

struct QuickRun {
    ChannelState start;
    const std::int16_t* samples;  // the packet's 64, `stride` apart
    std::uint8_t* block;          // the channel's block of the packet: header and nibbles
    ChannelState end;             // set: the state after the 64th sample
};

constexpr unsigned kQuickRunsTogether = 8;

// Encodes up to kQuickRunsTogether runs whose samples lie `stride` apart,
// by the fastest path this processor runs.
void EncodeQuickRuns(QuickRun* runs, unsigned count, unsigned stride);
// The paths, called directly by the tests.
void EncodeQuickRunsScalar(QuickRun* runs, unsigned count, unsigned stride);
void EncodeQuickRunsAvx2(QuickRun* runs, unsigned count, unsigned stride);  // Avx2Runs() only

}  // namespace ima4
}  // namespace platform
