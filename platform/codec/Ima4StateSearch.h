// The encoder's search over one chain (one channel's 64 samples of one
// packet): a trellis whose states are the decoder's 89 step indexes, each
// holding the best path that reaches it so far (its predictor and its
// squared error), extended sample by sample by the three codes nearest the
// sample (both signs where it lies near the predictor), in the decoder's
// exact arithmetic. The packet's header is chosen with the path: every
// start on which the decoders agree enters the first sample.
//
// A path ranked by its error so far undervalues a large step, which costs
// on a packet's first samples and pays on the swings that follow; keeping a
// path at every step index keeps the large steps alive until they pay. The
// starts span the step indexes from well below the step that covers the
// packet's largest sample-to-sample change to a little above it: a start
// above that band is never the best, and the paths from it would cost the
// search most of its time. Paths leave the band wherever the samples lead.
//
// Ties go to the lower step index the path comes from, then to the code
// tried first: the order is part of the encoding, so that every build
// writes the same bytes.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Codec.h"
#include "platform/codec/Ima4Quantizer.h"

namespace platform {
namespace ima4 {
namespace search {

constexpr std::int32_t kStates = kMaxStepIndex + 1;

// Errors are squares (at most 2^30 a sample), kept relative to the best
// state's after each sample; a state further above it than this has no
// path back and is dropped, which keeps every sum below 2^31. Squares
// exact to the last unit matter on quiet passages, where most errors are
// of one or two.
constexpr std::int32_t kPruneAbove = std::int32_t(1) << 27;
constexpr std::int32_t kDead = 0x7FFFFFFF;

// The band of starting step indexes, about the one whose step covers the
// packet's largest change (the first sample's from its header predictor).
constexpr std::int32_t kBandBelow = 48;
constexpr std::int32_t kBandAbove = 12;

// For the first sample, the step index of the start a path comes from,
// with this bit where its predictor is the upper of the two header
// predictors either side of the sample.
constexpr std::uint8_t kUpperHeader = 0x80;

// The trellis of up to eight chains at once, one a vector lane
// (Ima4StateSearchLanes.h): by step index, then lane.
constexpr unsigned kMostLanes = 8;
constexpr unsigned kMoves = 5;  // a step index lowered by 1 or raised by 2, 4, 6 or 8
constexpr std::int32_t kClippedRaises = kMaxStepIndex - 8;  // from here a raise can pass the top index
struct alignas(32) LaneTrellis {
    std::int32_t samples[kFramesPerPacket][kMostLanes];
    std::int32_t error[kStates][kMostLanes];
    // The predictor; while the next sample's states are chosen, the
    // winner's predictor << 16 | its step, as in `steps`.
    std::int32_t predictor[kStates][kMostLanes];
    // Per state and move, the best of the state's codes that make it: its
    // error and its predictor << 16 | step; and of those that end at the
    // top index from the states that can pass it. A state's moves are at
    // row kRowsBelowZero + its step index: the rows below stand for the
    // states a raise would come from below index 0, and stay dead.
    static constexpr std::int32_t kRowsBelowZero = 8;
    std::int32_t moveError[kMoves][kRowsBelowZero + kStates][kMostLanes];
    std::int32_t movePath[kMoves][kRowsBelowZero + kStates][kMostLanes];
    std::int32_t topError[kStates - kClippedRaises][kMostLanes];
    std::int32_t topPath[kStates - kClippedRaises][kMostLanes];
    std::uint16_t steps[kFramesPerPacket][kStates][kMostLanes];
};

// One chain's trellis, and the lanes' (some 140 KB in all).
struct Trellis {
    std::int32_t error[kStates];
    std::int32_t predictor[kStates];
    std::int32_t first, last;  // the live states lie within these step indexes
    // Per sample and state: the state the path came from, and its nibble
    // in the high byte.
    std::uint16_t steps[kFramesPerPacket][kStates];
    LaneTrellis lanes;
};

// Extends the path at step index `index` by the codes near `sample` into
// the next sample's states.
inline void Extend(std::int32_t index, std::int32_t predictor, std::int32_t error, std::int32_t sample, unsigned fromTag,
                   std::int32_t* nextError, std::int32_t* nextPredictor, std::uint16_t* steps) {
    const std::int32_t* row = quantizer::kTables.entries[index];
    const std::int32_t delta = sample - predictor;
    const unsigned window = quantizer::WindowStart(delta < 0, quantizer::Quarters(delta, index));
    for (unsigned code = 0; code < quantizer::kCandidates; ++code) {
        const unsigned position = window + quantizer::kCandidateOrder[code];
        const std::int32_t entry = row[position];
        const std::int32_t moved = quantizer::Clip16(predictor + quantizer::DifferenceOf(entry));
        const std::int32_t total = error + quantizer::Square(sample - moved);
        const std::int32_t target = quantizer::NextIndexOf(entry);
        // Without branches: which path wins is as good as random.
        const bool better = total < nextError[target];
        const std::uint16_t step = std::uint16_t(fromTag | quantizer::NibbleAt(position) << 8);
        nextError[target] = better ? total : nextError[target];
        nextPredictor[target] = better ? moved : nextPredictor[target];
        steps[target] = better ? step : steps[target];
    }
}

// The next sample's states, from `first` to `last`, made the trellis's:
// errors relative to the best, those beyond kPruneAbove dropped, the live
// range narrowed to what is left.
inline void Settle(Trellis& trellis, std::int32_t* nextError, const std::int32_t* nextPredictor, std::int32_t first,
                   std::int32_t last) {
    std::int32_t best = kDead;
    for (std::int32_t j = first; j <= last; ++j) best = nextError[j] < best ? nextError[j] : best;
    trellis.first = kStates;
    trellis.last = -1;
    for (std::int32_t j = first; j <= last; ++j) {
        const bool live = nextError[j] != kDead && nextError[j] - best <= kPruneAbove;
        trellis.error[j] = live ? nextError[j] - best : kDead;
        trellis.predictor[j] = nextPredictor[j];
        trellis.first = live && trellis.first > j ? j : trellis.first;
        trellis.last = live ? j : trellis.last;
    }
}

// The header predictors either side of a packet's first sample: its top
// nine bits, and 128 above where there is room.
inline std::int32_t LowerHeaderPredictor(std::int32_t first) { return first & ~0x7F; }
inline bool HasUpperHeaderPredictor(std::int32_t first) {
    return LowerHeaderPredictor(first) + 128 <= quantizer::kHighestHeaderPredictor;
}

// The step index that fits the largest change between a chain's samples
// (`stride` apart in `samples`). Chains whose fitted indexes lie near one
// another search fastest side by side in lanes, which search the union of
// their live states: the lane paths group them by it.
inline std::int32_t FittedStepIndexOfChain(const std::int16_t* samples, unsigned stride, const Chain& chain) {
    std::int32_t previous = samples[chain.firstSample], largest = 0;
    for (unsigned t = 1; t < kFramesPerPacket; ++t) {
        const std::int32_t sample = samples[chain.firstSample + std::size_t(t) * stride];
        const std::int32_t change = sample > previous ? sample - previous : previous - sample;
        largest = change > largest ? change : largest;
        previous = sample;
    }
    return FittedStepIndex(largest);
}

// The step indexes a chain may start from, about the one whose step
// covers its largest change, and the header predictors either side of its
// first sample.
struct StartBand {
    std::int32_t lowest, highest;
    std::int32_t lower;  // the lower header predictor
    unsigned headers;    // 2 where there is an upper one
};

inline StartBand StartBandOf(const std::int32_t* in) {
    // The first sample's change is from the nearer header predictor.
    const std::int32_t lower = LowerHeaderPredictor(in[0]);
    const unsigned headers = HasUpperHeaderPredictor(in[0]) ? 2 : 1;
    std::int32_t largest = in[0] - lower < 64 || headers == 1 ? in[0] - lower : lower + 128 - in[0];
    for (unsigned t = 1; t < kFramesPerPacket; ++t) {
        const std::int32_t change = in[t] > in[t - 1] ? in[t] - in[t - 1] : in[t - 1] - in[t];
        largest = change > largest ? change : largest;
    }
    const std::int32_t fitted = FittedStepIndex(largest);
    return StartBand{fitted > kBandBelow ? fitted - kBandBelow : 0,
                     fitted + kBandAbove < kMaxStepIndex ? fitted + kBandAbove : kMaxStepIndex, lower, headers};
}

// The trellis after a chain's first sample, from every start in the band
// on which the decoders agree: the states from `first` to `last` and the
// first row of `steps` hold it.
inline void StartChain(const std::int32_t* in, const Chain& chain, Trellis& trellis) {
    const StartBand band = StartBandOf(in);
    const std::int32_t lower = band.lower, lowest = band.lowest, highest = band.highest;
    const unsigned headers = band.headers;
    std::int32_t nextError[kStates], nextPredictor[kStates] = {};
    for (std::int32_t j = 0; j < kStates; ++j) nextError[j] = kDead;
    for (std::int32_t index = lowest; index <= highest; ++index) {
        for (unsigned upper = 0; upper < headers; ++upper) {
            const ChannelState start{lower + (upper ? 128 : 0), index};
            if (!quantizer::DecodersAgree(chain.before, start)) continue;
            Extend(index, start.predictor, 0, in[0], unsigned(index) | (upper ? kUpperHeader : 0u), nextError,
                   nextPredictor, trellis.steps[0]);
        }
    }
    Settle(trellis, nextError, nextPredictor, lowest > 0 ? lowest - 1 : 0, highest + 8 < kMaxStepIndex ? highest + 8 : kMaxStepIndex);
}


// Traces the path that ends at step index `state` back through
// `stepAt(t, state)` (a trellis's step at sample t) into the nibbles and
// start of the chain whose first sample is `first`.
template <class StepAt>
inline void TraceBack(std::int32_t first, std::int32_t state, StepAt stepAt, Chain& chain) {
    for (unsigned t = kFramesPerPacket; t-- > 0;) {
        const std::uint16_t step = stepAt(t, state);
        const unsigned nibble = step >> 8;
        // From the end: each byte's later sample, the high nibble, comes first.
        chain.nibbles[t / 2] = std::uint8_t(t % 2 ? nibble << 4 : chain.nibbles[t / 2] | nibble);
        state = step & 0xFF;
    }
    chain.start = ChannelState{LowerHeaderPredictor(first) + (state & kUpperHeader ? 128 : 0),
                               std::int32_t(state & ~std::int32_t(kUpperHeader))};
}

// Searches one chain whose samples are `in`: sets its start and nibbles.
inline void SearchChain(const std::int32_t* in, Chain& chain, Trellis& trellis) {
    StartChain(in, chain, trellis);
    std::int32_t nextError[kStates], nextPredictor[kStates] = {};
    for (unsigned t = 1; t < kFramesPerPacket; ++t) {
        // A nibble lowers the step index by at most 1 and raises it by at most 8.
        const std::int32_t first = trellis.first > 0 ? trellis.first - 1 : 0;
        const std::int32_t last = trellis.last + 8 < kMaxStepIndex ? trellis.last + 8 : kMaxStepIndex;
        for (std::int32_t j = first; j <= last; ++j) nextError[j] = kDead;
        for (std::int32_t index = trellis.first; index <= trellis.last; ++index) {
            if (trellis.error[index] == kDead) continue;
            Extend(index, trellis.predictor[index], trellis.error[index], in[t], unsigned(index), nextError,
                   nextPredictor, trellis.steps[t]);
        }
        // States outside the new range are dead already, or left from
        // before it and never read: the range bounds every read.
        Settle(trellis, nextError, nextPredictor, first, last);
    }
    std::int32_t state = trellis.first;
    for (std::int32_t j = trellis.first; j <= trellis.last; ++j) state = trellis.error[j] < trellis.error[state] ? j : state;
    TraceBack(in[0], state, [&](unsigned t, std::int32_t at) { return trellis.steps[t][at]; }, chain);
}

}  // namespace search
}  // namespace ima4
}  // namespace platform
