#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/codec/Ima4CausalChoice.h"
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Quantizer.h"
#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {

namespace {

std::uint64_t Square(std::int32_t error) { return std::uint64_t(std::int64_t(error) * error); }

// Decodes a chain's nibbles from its start as a decoder does, through the
// encoder's table (the nibbles' bits as good as random): sets `beforeLast`
// and `end`; returns the exact squared error.
std::uint64_t Decode(const std::int32_t* in, Chain& chain) {
    ChannelState state = chain.start;
    std::uint64_t error = 0;
    for (unsigned t = 0; t < kFramesPerPacket; ++t) {
        if (t + 1 == kFramesPerPacket) chain.beforeLast = state;
        const unsigned nibble = (chain.nibbles[t / 2] >> (4 * (t % 2))) & 15;
        const std::int32_t entry = quantizer::kTables.entries[state.stepIndex][nibble & 8 ? 15 - nibble : nibble + 8];
        state.predictor = quantizer::Clip16(state.predictor + quantizer::DifferenceOf(entry));
        state.stepIndex = quantizer::NextIndexOf(entry);
        error += Square(in[t] - state.predictor);
    }
    chain.end = state;
    return error;
}

}  // namespace

void FinishChain(const std::int32_t* in, Chain& chain) {
    const std::uint64_t searched = Decode(in, chain);
    // The standard quantiser's nibbles from the same header, where they
    // do better: the trellis keeps one path per step index, ranked by
    // its error so far, and can drop one that would have ended lower.
    // Its state after each sample is the sample a decoder gives.
    ChannelState state = chain.start, beforeLast{};
    std::uint8_t nibbles[32];
    std::uint64_t error = 0;
    for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
        const unsigned low = CausalStep(state, in[t]);
        error += Square(in[t] - state.predictor);
        beforeLast = state;
        nibbles[t / 2] = std::uint8_t(low | CausalStep(state, in[t + 1]) << 4);
        error += Square(in[t + 1] - state.predictor);
    }
    chain.error = searched;
    if (error < searched) {
        std::copy(nibbles, nibbles + sizeof nibbles, chain.nibbles);
        chain.beforeLast = beforeLast;
        chain.end = state;
        chain.error = error;
    }
}

void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                        search::Trellis& trellis) {
    for (std::size_t k = 0; k < count; ++k) {
        Chain& chain = chains[k];
        std::int32_t in[kFramesPerPacket];
        for (unsigned t = 0; t < kFramesPerPacket; ++t) in[t] = samples[chain.firstSample + std::size_t(t) * stride];
        search::SearchChain(in, chain, trellis);
        FinishChain(in, chain);
    }
}

void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    const std::unique_ptr<search::Trellis> trellis = std::make_unique<search::Trellis>();
    SearchChainsScalar(samples, stride, chains, count, *trellis);
}

}  // namespace ima4
}  // namespace platform
