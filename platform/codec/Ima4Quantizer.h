// The encoder's choices for one sample, in integer arithmetic that the
// scalar path below and the vector path repeat lane for lane: both must pick
// exactly the same nibbles, so that a file's bytes do not depend on the
// processor that wrote it.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {
namespace quantizer {

// For each step index, the decoder's 16 differences in ascending order,
// -d7 .. -d0, +d0 .. +d7, each packed with the step index it leads to as
// (difference << 8) | next index; and the step with 4 / step in 16.16 fixed
// point, rounded, above it.
struct Tables {
    std::int32_t entries[kMaxStepIndex + 1][16];
    std::uint32_t stepAndReciprocal[kMaxStepIndex + 1];  // step | reciprocal << 16
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        const std::int32_t step = kStepTable[index];
        for (unsigned magnitude = 0; magnitude < 8; ++magnitude) {
            std::int32_t difference = step >> 3;
            if (magnitude & 4) difference += step;
            if (magnitude & 2) difference += step >> 1;
            if (magnitude & 1) difference += step >> 2;
            const std::int32_t next = index + kIndexTable[magnitude];
            const std::int32_t nextIndex = next < 0 ? 0 : next > kMaxStepIndex ? kMaxStepIndex : next;
            tables.entries[index][8 + magnitude] = difference * 256 + nextIndex;
            tables.entries[index][7 - magnitude] = -difference * 256 + nextIndex;
        }
        const std::uint32_t reciprocal = std::uint32_t((4 * 65536 + step / 2) / step);
        tables.stepAndReciprocal[index] = std::uint32_t(step) | reciprocal << 16;
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// Where an entry stands in its row decides its nibble.
inline unsigned NibbleAt(unsigned position) { return position < 8 ? 15 - position : position - 8; }

inline std::int32_t DifferenceOf(std::int32_t entry) { return entry >> 8; }  // arithmetic shift: entries are signed
inline std::int32_t NextIndexOf(std::int32_t entry) { return entry & 0xFF; }

inline std::int32_t Clip16(std::int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

// Half the squared error of a 16-bit sample: below 2^31.
inline std::uint32_t HalfSquare(std::int32_t error) {
    const std::uint32_t magnitude = std::uint32_t(error < 0 ? -error : error);
    return (magnitude * magnitude) >> 1;
}

// A quarter of it: two of them, for a sample and the one after it, still
// stay below 2^31.
inline std::uint32_t QuarterSquare(std::int32_t error) { return HalfSquare(error) >> 1; }

// A difference of -65535 to 65535 in quarter steps of `stepIndex`, rounded,
// at most 7: the larger of the two magnitudes whose reconstructions lie
// either side of it.
inline unsigned Quarters(std::int32_t delta, std::int32_t stepIndex) {
    const std::uint32_t distance = std::uint32_t(delta < 0 ? -delta : delta);
    const std::uint32_t quarters = (distance * (kTables.stepAndReciprocal[stepIndex] >> 16) + 32768) >> 16;
    return quarters > 7 ? 7 : quarters;
}

// The first of the two entries whose reconstructions lie either side of a
// difference (across zero for the smallest).
inline unsigned PairStart(bool negative, unsigned quarters) { return negative ? 7 - quarters : 7 + quarters; }

// The encoder weighs three entries: the two either side of the difference
// and the next one further from zero, kept within the row; the middle one
// first, so that of equals the one on the difference's side wins (silence
// stays zero nibbles).
constexpr unsigned kCandidates = 3;
constexpr unsigned kCandidateOrder[kCandidates] = {1, 0, 2};
inline unsigned WindowStart(bool negative, unsigned quarters) {
    return negative ? (quarters >= 6 ? 0 : 6 - quarters) : (quarters >= 6 ? 16 - kCandidates : 7 + quarters);
}

// The nearest nibble's quarter-squared error, estimated for weighing
// choices only: each magnitude's difference taken as
// (2 * magnitude + 1) * step / 8, and no clipping.
inline std::uint32_t EstimatedNearestQuarterSquare(std::int32_t predictor, std::int32_t stepIndex, std::int32_t sample) {
    const std::int32_t delta = sample - predictor;
    const std::int32_t distance = delta < 0 ? -delta : delta;
    const std::int32_t step = kStepTable[stepIndex];
    const std::int32_t quarters = std::int32_t(Quarters(delta, stepIndex));
    // With no quarters the distance is below about step / 8, so the inner
    // one, across zero, stays within 16 bits.
    const std::int32_t outer = distance - (((2 * quarters + 1) * step) >> 3);
    const std::int32_t inner = distance - (((2 * quarters - 1) * step) >> 3);
    const std::uint32_t outerError = QuarterSquare(outer), innerError = QuarterSquare(inner);
    return innerError < outerError ? innerError : outerError;
}

// Encodes `sample` with its nearest nibble, the better of the two entries
// either side of it (the first wins a tie); returns the half-squared error.
inline std::uint32_t NearestStep(ChannelState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    const unsigned start = PairStart(delta < 0, Quarters(delta, state.stepIndex));
    const std::int32_t* row = kTables.entries[state.stepIndex];
    const std::int32_t first = Clip16(state.predictor + DifferenceOf(row[start]));
    const std::int32_t second = Clip16(state.predictor + DifferenceOf(row[start + 1]));
    const std::uint32_t firstError = HalfSquare(sample - first), secondError = HalfSquare(sample - second);
    const bool takeSecond = secondError < firstError;
    state.predictor = takeSecond ? second : first;
    state.stepIndex = NextIndexOf(row[takeSecond ? start + 1 : start]);
    return takeSecond ? secondError : firstError;
}

// Chooses the nibble for `sample` among the candidates: the one with the
// smallest error over this sample and, when `lookahead`, the next one
// encoded with its nearest nibble. The first of equals wins. Applies it.
inline unsigned ChooseNibble(ChannelState& state, std::int32_t sample, std::int32_t next, bool lookahead) {
    const std::int32_t delta = sample - state.predictor;
    const unsigned start = WindowStart(delta < 0, Quarters(delta, state.stepIndex));
    const std::int32_t* row = kTables.entries[state.stepIndex];
    std::uint32_t bestError = 0xFFFFFFFFu;
    unsigned bestPosition = start;
    std::int32_t bestPredictor = 0;
    for (unsigned k = 0; k < kCandidates; ++k) {
        const unsigned position = start + kCandidateOrder[k];
        const std::int32_t predictor = Clip16(state.predictor + DifferenceOf(row[position]));
        std::uint32_t error = QuarterSquare(sample - predictor);
        if (lookahead) error += EstimatedNearestQuarterSquare(predictor, NextIndexOf(row[position]), next);
        if (error < bestError) {
            bestError = error;
            bestPosition = position;
            bestPredictor = predictor;
        }
    }
    state.predictor = bestPredictor;
    state.stepIndex = NextIndexOf(row[bestPosition]);
    return NibbleAt(bestPosition);
}

// Trying starting states.
constexpr unsigned kStartTrialSamples = 32;  // half the packet: the step must suit more than its start
constexpr unsigned kStartChanges = 4;  // sample-to-sample changes that the fitted step covers
constexpr unsigned kStartsTried = 4;

constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// Of the header predictors either side of a sample (the top nine bits
// below it, or 128 above that when there is room), the nearer one.
inline std::int32_t HeaderPredictorNear(std::int32_t sample) {
    const std::int32_t below = sample & ~0x7F;
    return sample - below < 64 || below + 128 > kHighestHeaderPredictor ? below : below + 128;
}

// A trial's error: sixteenths of the half squares, so that a trial's 32 of
// them fit 32 bits unsigned.
constexpr unsigned kTrialErrorShift = 4;
inline std::uint32_t TrialError(std::uint32_t halfSquare) { return halfSquare >> kTrialErrorShift; }

}  // namespace quantizer
}  // namespace ima4
}  // namespace platform
