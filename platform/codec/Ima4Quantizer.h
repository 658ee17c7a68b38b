// The encoder's tables and constants. Its search (Ima4ChainsKernel.h) is
// written once, in integer arithmetic, for the scalar path and every
// vector path alike: all of them pick exactly the same nibbles, so that a
// file's bytes do not depend on the processor that wrote it.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {
namespace quantizer {

// For each step index, the step with 4 / step in 16.16 fixed point,
// rounded, above it: step | reciprocal << 16.
struct Tables {
    std::uint32_t stepAndReciprocal[kMaxStepIndex + 1];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        const std::int32_t step = kStepTable[index];
        const std::uint32_t reciprocal = std::uint32_t((4 * 65536 + step / 2) / step);
        tables.stepAndReciprocal[index] = std::uint32_t(step) | reciprocal << 16;
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// Half the squared error of a 16-bit sample: below 2^31.
inline std::uint32_t HalfSquare(std::int32_t error) {
    const std::uint32_t magnitude = std::uint32_t(error < 0 ? -error : error);
    return (magnitude * magnitude) >> 1;
}

// How many paths the trellis keeps after each sample: the best to each of
// that many step indexes. Each tries three nibbles for the next sample: the
// two whose levels lie either side of the difference, and the one farthest
// on its side (at a rail, where the clip makes it exact, it raises the step
// index for nothing, ready for the next jump).
constexpr unsigned kSurvivors = 2;
constexpr unsigned kCandidates = 3;

// A survivor's cost is kept as its difference from the best one's, within
// plus or minus this: a child's rank, that and two eighth squares (each
// below 2^29), stays below 2^31.
constexpr std::int32_t kCostCap = std::int32_t(1) << 29;

// Looking ahead, a child's step and reciprocal are its parent's scaled by
// the ratio its nibble's index change makes in the table (1.1 per index,
// in 4.12 fixed point), kept within the table's range (so below 2^15 and
// 2^16), rather than looked up.
constexpr std::int32_t kLowestReciprocal = std::int32_t((4 * 65536 + 32767 / 2) / 32767);  // of the largest step
constexpr std::int32_t kHighestReciprocal = std::int32_t((4 * 65536 + 7 / 2) / 7);         // of the smallest
constexpr std::int32_t kStepScale[8] = {3724, 3724, 3724, 3724, 4956, 5997, 7256, 8780};        // 4096 * 1.1^change
constexpr std::int32_t kReciprocalScale[8] = {4506, 4506, 4506, 4506, 3385, 2798, 2312, 1911};  // 4096 / 1.1^change

// Trying step indexes for the headers, with rough nearest nibbles: the
// magnitude of the reconstruction level (2 * magnitude + 1) * step / 8
// nearest the difference, cheaper than the decoder's arithmetic and, for
// ranking starts, as good.
constexpr unsigned kStartTrialSamples = 24;  // well into the packet: the step must suit more than its start
constexpr unsigned kStartChanges = 4;  // sample-to-sample changes that the fitted step covers
constexpr unsigned kStartsTried = 4;

constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// A trial's error: quarters of the eighth squares, so that a trial's 32 of
// them fit 32 bits unsigned.
constexpr unsigned kTrialErrorShift = 2;

}  // namespace quantizer
}  // namespace ima4
}  // namespace platform
