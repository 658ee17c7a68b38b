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

// How many paths the trellis keeps after each sample: the cheapest to each
// of that many step indexes.
#ifndef QORA_IMA4_SURVIVORS
#define QORA_IMA4_SURVIVORS 2
#endif
#ifndef QORA_IMA4_CANDIDATES
#define QORA_IMA4_CANDIDATES 3
#endif
constexpr unsigned kSurvivors = QORA_IMA4_SURVIVORS;
static_assert(kSurvivors >= 1 && kSurvivors <= 4, "the headers tried are four at most");

// The entries each survivor tries for the next sample: the two either side
// of the difference, and with three the next one further from zero, kept
// within the row; the nearer one first, so that of equals the one on the
// difference's side wins (silence stays zero nibbles).
constexpr unsigned kCandidates = QORA_IMA4_CANDIDATES;
static_assert(kCandidates == 2 || kCandidates == 3, "two or three candidates");
constexpr unsigned kCandidateOrder[3] = {1, 0, 2};

// A survivor's cost is kept as its excess over the best one's, at most
// this: a child's cost, that and an eighth square (below 2^29), stays
// below 2^31.
constexpr std::int32_t kCostCap = std::int32_t(1) << 30;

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
