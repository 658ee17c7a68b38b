// Choices that look only at the sample in hand: the standard IMA
// quantisation of its distance from the decoder's predictor (and a quicker
// near copy of it), and a header taken from a packet's first samples. Far
// cheaper than the encoder's search and somewhat worse; for a packet that
// must stand in a file before all of its frames have arrived, until the
// search replaces it, and for the search's guard, the standard's own path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/codec/Ima4Codec.h"
#include "platform/codec/Ima4Quantizer.h"

namespace platform {
namespace ima4 {

// The nibble whose difference lies nearest below the distance from the
// predictor to `sample`, found without branches (the bits of each nibble are
// as good as random); `state` moves on as a decoder's does, by the nibble's
// entry in the encoder's table.
inline unsigned CausalStep(ChannelState& state, std::int32_t sample) {
    const std::int32_t step = kStepTable[state.stepIndex];
    std::int32_t distance = sample - state.predictor;
    const std::int32_t negative = distance < 0;
    distance = negative ? -distance : distance;
    const std::int32_t b4 = distance >= step;
    distance -= step & -b4;
    const std::int32_t b2 = distance >= (step >> 1);
    distance -= (step >> 1) & -b2;
    const std::int32_t b1 = distance >= (step >> 2);
    const std::int32_t magnitude = b4 << 2 | b2 << 1 | b1;
    const std::int32_t entry = quantizer::kTables.entries[state.stepIndex][negative ? 7 - magnitude : 8 + magnitude];
    state.predictor = quantizer::Clip16(state.predictor + quantizer::DifferenceOf(entry));
    state.stepIndex = quantizer::NextIndexOf(entry);
    return unsigned(negative << 3 | magnitude);
}

// CausalStep's choice made by the step's reciprocal instead of the
// standard's three comparisons, without branches, in a third of its
// instructions: the nibble whose difference lies about nearest below the
// distance (the standard's magnitude, or one off it where the step's
// quarters round differently). For the packets that stand in a file until
// the search replaces them: a host that writes in small calls pays for them
// on every call, and they do not need the standard's exact choice.
inline unsigned QuickStep(ChannelState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    const std::uint32_t downward = delta < 0;
    const std::uint32_t sign = 0u - downward;
    const std::uint32_t distance = (std::uint32_t(delta) ^ sign) - sign;
    std::uint32_t magnitude = (distance * (quantizer::kTables.stepAndReciprocal[state.stepIndex] >> 16)) >> 16;
    magnitude = magnitude > 7 ? 7 : magnitude;
    // Row positions 8 + m upward, 7 - m (that is, 8 + m with all four bits
    // flipped) downward.
    const std::int32_t entry = quantizer::kTables.entries[state.stepIndex][(8 + magnitude) ^ (sign & 15)];
    state.predictor = quantizer::Clip16(state.predictor + quantizer::DifferenceOf(entry));
    state.stepIndex = quantizer::NextIndexOf(entry);
    return unsigned(downward << 3) | magnitude;
}

// `start`, or the step index below it (above it, at 0) where a decoder that
// carries its state over from `previous` and one that restarts from the
// header would not agree.
inline ChannelState AgreeingStart(const ChannelState& previous, ChannelState start) {
    if (!quantizer::DecodersAgree(previous, start)) start.stepIndex = start.stepIndex == 0 ? 1 : start.stepIndex - 1;
    return start;
}

// `index`, raised until its step is at least half of `change`.
inline std::int32_t StepIndexFitting(std::int32_t index, std::int32_t change) {
    return std::max(index, FittedStepIndex((change + 1) / 2));
}

// The start of a packet after one that ended in `previous`: the header
// predictor nearest the first sample, and the step index carried on, raised to
// fit the change from the previous sample where that is larger (as at the
// start of a file); or the one below it (above it, at 0) where the two kinds
// of decoder would not agree.
inline ChannelState CausalStart(const ChannelState& previous, std::int32_t first) {
    const std::int32_t predictor = quantizer::HeaderPredictorNear(first);
    const std::int32_t change = first > previous.predictor ? first - previous.predictor : previous.predictor - first;
    return AgreeingStart(previous, ChannelState{predictor, StepIndexFitting(previous.stepIndex, change)});
}

// The start of a packet taken from its own samples alone, `count` of them
// `stride` apart: the header predictor nearest the first, and the smallest
// step index whose step covers half the largest change anywhere in them (a
// packet that begins quiet and turns loud would otherwise climb for a dozen
// samples far off). Packets started so encode side by side, none waiting
// for the end of the one before, and are checked against that end after
// (AgreeingStart).
inline ChannelState StartFromOwnSamples(const std::int16_t* samples, unsigned stride, unsigned count) {
    std::int32_t change = 0;
    for (unsigned t = 1; t < count; ++t) {
        const std::int32_t step = samples[std::size_t(t) * stride] - samples[std::size_t(t - 1) * stride];
        change = std::max(change, step < 0 ? -step : step);
    }
    return ChannelState{quantizer::HeaderPredictorNear(samples[0]), StepIndexFitting(0, change)};
}

}  // namespace ima4
}  // namespace platform
