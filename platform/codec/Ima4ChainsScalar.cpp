#include <algorithm>
#include <cstdlib>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Quantizer.h"

namespace platform {
namespace ima4 {

using namespace quantizer;

namespace {

// The first step index whose step is not below `change`.
std::int32_t FittedStepIndex(std::int32_t change) {
    return std::int32_t(std::lower_bound(kStepTable, kStepTable + kMaxStepIndex, change) - kStepTable);
}

}  // namespace

void ChooseStartsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        Chain& chain = chains[k];
        const std::int16_t* in = samples + chain.firstSample;
        std::int32_t firstLargest = 0, largest = 0;
        for (unsigned i = 1; i < kFramesPerPacket; ++i) {
            largest = std::max(largest, std::abs(in[i * stride] - in[(i - 1) * stride]));
            if (i == kStartChanges) firstLargest = largest;
        }
        const std::int32_t fitted = FittedStepIndex(firstLargest);
        const std::int32_t fittedToPacket = FittedStepIndex(largest);
        const std::int32_t predictor = HeaderPredictorNear(in[0]);

        // First the step index fitted to the whole packet, which wins ties:
        // where the first samples say little, as on a rail, a step that
        // copes with what follows is the safer start. Then those around the
        // one fitted to the first changes; beyond the table they repeat its
        // ends, and a repeat never wins.
        ChannelState tried[kStartsTried];
        std::uint32_t errors[kStartsTried];
        for (unsigned i = 0; i < kStartsTried; ++i) {
            const std::int32_t stepIndex =
                i == 0 ? fittedToPacket : std::min(std::max(fitted - 2 + std::int32_t(i), 0), kMaxStepIndex);
            tried[i] = ChannelState{predictor, stepIndex};
            ChannelState state = tried[i];
            errors[i] = 0;
            for (unsigned t = 0; t < kStartTrialSamples; ++t) errors[i] += TrialError(RoughStep(state, in[t * stride]));
        }
        unsigned best = 0;
        for (unsigned i = 1; i < kStartsTried; ++i) best = errors[i] < errors[best] ? i : best;
        unsigned other = best;  // replaced: at least two step indexes are tried
        std::uint32_t otherError = 0xFFFFFFFFu;
        for (unsigned i = 0; i < kStartsTried; ++i) {
            if (tried[i].stepIndex != tried[best].stepIndex && errors[i] < otherError) {
                other = i;
                otherError = errors[i];
            }
        }
        chain.start = DecodersAgree(chain.before, tried[best]) ? tried[best] : tried[other];
    }
}

void EncodeChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        Chain& chain = chains[k];
        std::int32_t in[kFramesPerPacket];
        for (unsigned t = 0; t < kFramesPerPacket; ++t) in[t] = samples[chain.firstSample + t * stride];
        ChannelState state = chain.start;
        for (unsigned t = 0; t < kFramesPerPacket; ++t) {
            if (t + 1 == kFramesPerPacket) chain.beforeLast = state;
            // The lookahead stays within the packet.
            const unsigned lookahead = std::min(kLookahead, kFramesPerPacket - 1 - t);
            const unsigned nibble = ChooseNibble(state, in + t, lookahead);
            if (t % 2 == 0) {
                chain.nibbles[t / 2] = std::uint8_t(nibble);
            } else {
                chain.nibbles[t / 2] = std::uint8_t(chain.nibbles[t / 2] | (nibble << 4));
            }
        }
        chain.end = state;
    }
}

}  // namespace ima4
}  // namespace platform
