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

// An eighth of it: four of them, for a sample and the three after it, still
// stay below 2^31.
inline std::uint32_t EighthSquare(std::int32_t error) { return HalfSquare(error) >> 2; }

// A difference of -65535 to 65535 in quarter steps of `stepIndex`, rounded,
// at most 7: the larger of the two magnitudes whose reconstructions lie
// either side of it.
inline unsigned Quarters(std::int32_t delta, std::int32_t stepIndex) {
    const std::uint32_t distance = std::uint32_t(delta < 0 ? -delta : delta);
    const std::uint32_t quarters = (distance * (kTables.stepAndReciprocal[stepIndex] >> 16) + 32768) >> 16;
    return quarters > 7 ? 7 : quarters;
}

// The encoder weighs three entries: the two either side of the difference
// and the next one further from zero, kept within the row; the middle one
// first, so that of equals the one on the difference's side wins (silence
// stays zero nibbles).
constexpr unsigned kCandidates = 3;
constexpr unsigned kCandidateOrder[kCandidates] = {1, 0, 2};
inline unsigned WindowStart(bool negative, unsigned quarters) {
    return negative ? (quarters >= 6 ? 0 : 6 - quarters) : (quarters >= 6 ? 16 - kCandidates : 7 + quarters);
}

// Which way RoughStep moves: with the difference, and where there is none
// toward the nearer rail.
inline bool Downward(std::int32_t delta, std::int32_t predictor) { return delta < 0 || (delta == 0 && predictor < 0); }

// A rough nearest nibble, for weighing choices only: the magnitude of the
// reconstruction level (2 * magnitude + 1) * step / 8 nearest the
// difference, the predictor moved by that level and clipped, the step index
// updated. Returns the eighth-squared error of the moved and clipped
// predictor, so that a start's trial on a clipped signal sees that a large
// step at the rail costs nothing (where there is no difference, the step
// goes toward the nearer rail). Cheaper than the decoder's arithmetic and,
// in choosing starts and nibbles, as good.
inline std::uint32_t RoughStep(ChannelState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    const std::uint32_t distance = std::uint32_t(delta < 0 ? -delta : delta);
    const std::uint32_t fourths = (distance * (kTables.stepAndReciprocal[state.stepIndex] >> 16)) >> 16;
    const std::int32_t magnitude = std::int32_t(fourths > 7 ? 7 : fourths);
    const std::int32_t level = ((2 * magnitude + 1) * kStepTable[state.stepIndex]) >> 3;
    state.predictor = Clip16(Downward(delta, state.predictor) ? state.predictor - level : state.predictor + level);
    const std::int32_t next = state.stepIndex + kIndexTable[magnitude];
    state.stepIndex = next < 0 ? 0 : next > kMaxStepIndex ? kMaxStepIndex : next;
    return EighthSquare(sample - state.predictor);
}

// The same for looking ahead, from a step and its reciprocal instead of a
// step index, both scaled after each sample by the ratio its nibble's index
// change makes in the table (1.1 per index, in 4.12 fixed point) rather
// than looked up again, and both kept within the table's range (so below
// 2^15 and 2^16), as the index stays within the table.
struct RoughState {
    std::int32_t predictor;
    std::int32_t step;
    std::int32_t reciprocal;  // 4 / step in 16.16 fixed point
};
constexpr std::int32_t kLowestReciprocal = std::int32_t((4 * 65536 + 32767 / 2) / 32767);  // of the largest step
constexpr std::int32_t kHighestReciprocal = std::int32_t((4 * 65536 + 7 / 2) / 7);         // of the smallest
constexpr std::int32_t kStepScale[8] = {3724, 3724, 3724, 3724, 4956, 5997, 7256, 8780};        // 4096 * 1.1^change
constexpr std::int32_t kReciprocalScale[8] = {4506, 4506, 4506, 4506, 3385, 2798, 2312, 1911};  // 4096 / 1.1^change

inline std::uint32_t ScaledRoughStep(RoughState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    const std::uint32_t distance = std::uint32_t(delta < 0 ? -delta : delta);
    const std::uint32_t fourths = (distance * std::uint32_t(state.reciprocal)) >> 16;
    const std::int32_t magnitude = std::int32_t(fourths > 7 ? 7 : fourths);
    const std::int32_t level = ((2 * magnitude + 1) * state.step) >> 3;
    state.predictor = Clip16(delta < 0 ? state.predictor - level : state.predictor + level);
    const std::int32_t step = (state.step * kStepScale[magnitude]) >> 12;
    state.step = step < kStepTable[0] ? kStepTable[0] : step > kStepTable[kMaxStepIndex] ? kStepTable[kMaxStepIndex] : step;
    const std::int32_t reciprocal = (state.reciprocal * kReciprocalScale[magnitude] + 2048) >> 12;  // rounded: large steps have small reciprocals
    state.reciprocal = reciprocal < kLowestReciprocal ? kLowestReciprocal : reciprocal > kHighestReciprocal ? kHighestReciprocal : reciprocal;
    return EighthSquare(std::int32_t(distance) - level);
}

// How many samples after it a nibble's choice looks at.
constexpr unsigned kLookahead = 3;

// Chooses the nibble for `samples[0]` among the candidates: the one with
// the smallest error over this sample and the `lookahead` after it, encoded
// with scaled rough nearest nibbles. The first of equals wins. Applies it.
inline unsigned ChooseNibble(ChannelState& state, const std::int32_t* samples, unsigned lookahead) {
    const std::int32_t sample = samples[0];
    const std::int32_t delta = sample - state.predictor;
    const unsigned start = WindowStart(delta < 0, Quarters(delta, state.stepIndex));
    const std::int32_t* row = kTables.entries[state.stepIndex];
    std::uint32_t bestError = 0xFFFFFFFFu;
    unsigned bestPosition = start;
    std::int32_t bestPredictor = 0;
    for (unsigned k = 0; k < kCandidates; ++k) {
        const unsigned position = start + kCandidateOrder[k];
        const std::int32_t predictor = Clip16(state.predictor + DifferenceOf(row[position]));
        std::uint32_t error = EighthSquare(sample - predictor);
        const std::uint32_t stepAndReciprocal = kTables.stepAndReciprocal[NextIndexOf(row[position])];
        RoughState ahead{predictor, std::int32_t(stepAndReciprocal & 0xFFFF), std::int32_t(stepAndReciprocal >> 16)};
        for (unsigned j = 1; j <= lookahead; ++j) error += ScaledRoughStep(ahead, samples[j]);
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

// Whether a decoder that carries its running state over and one that
// restarts from the header start a packet from the same state; a running
// step index of -1 (not known yet) agrees with every header.
inline bool DecodersAgree(const ChannelState& running, const ChannelState& header) {
    if (header.stepIndex != running.stepIndex) return true;  // both take the header
    const std::int32_t distance = header.predictor > running.predictor ? header.predictor - running.predictor
                                                                       : running.predictor - header.predictor;
    return distance > 127 || distance == 0;  // both take the header, or the same value
}

// Trying starting states.
constexpr unsigned kStartTrialSamples = 24;  // well into the packet: the step must suit more than its start
constexpr unsigned kStartChanges = 4;  // sample-to-sample changes that the fitted step covers
constexpr unsigned kStartsTried = 4;

constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// Of the header predictors either side of a sample (the top nine bits
// below it, or 128 above that when there is room), the nearer one.
inline std::int32_t HeaderPredictorNear(std::int32_t sample) {
    const std::int32_t below = sample & ~0x7F;
    return sample - below < 64 || below + 128 > kHighestHeaderPredictor ? below : below + 128;
}

// A trial's error: quarters of the eighth squares, so that a trial's 32 of
// them fit 32 bits unsigned.
constexpr unsigned kTrialErrorShift = 2;
inline std::uint32_t TrialError(std::uint32_t eighthSquare) { return eighthSquare >> kTrialErrorShift; }

}  // namespace quantizer
}  // namespace ima4
}  // namespace platform
