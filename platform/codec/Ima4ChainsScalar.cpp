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

}  // namespace

void FinishChains(const std::int32_t* const* in, Chain* const* chains, unsigned count) {
    // Each chain's two decodes are serial, sample by sample, and every
    // step waits on the one before; the chains are independent, so they
    // take their turns within each sample and the processor overlaps them.
    // The searched nibbles are decoded as a decoder does, through the
    // encoder's table (their bits as good as random), for their exact
    // squared error and their states before and after the last sample.
    // The standard quantiser's nibbles from the same header replace them
    // where they do better: the trellis keeps one path per step index,
    // ranked by its error so far, and can drop one that would have ended
    // lower.
    ChannelState searchedState[kChainsFinishedTogether], standardState[kChainsFinishedTogether], standardBeforeLast[kChainsFinishedTogether];
    std::uint64_t searched[kChainsFinishedTogether], standard[kChainsFinishedTogether];
    std::uint8_t nibbles[kChainsFinishedTogether][32];
    for (unsigned c = 0; c < count; ++c) {
        searchedState[c] = standardState[c] = chains[c]->start;
        searched[c] = standard[c] = 0;
    }
    for (unsigned t = 0; t < kFramesPerPacket; ++t) {
        for (unsigned c = 0; c < count; ++c) {
            Chain& chain = *chains[c];
            ChannelState& state = searchedState[c];
            if (t + 1 == kFramesPerPacket) chain.beforeLast = state;
            const unsigned nibble = (chain.nibbles[t / 2] >> (4 * (t % 2))) & 15;
            const std::int32_t entry = quantizer::kTables.entries[state.stepIndex][nibble & 8 ? 15 - nibble : nibble + 8];
            state.predictor = quantizer::Clip16(state.predictor + quantizer::DifferenceOf(entry));
            state.stepIndex = quantizer::NextIndexOf(entry);
            searched[c] += Square(in[c][t] - state.predictor);
        }
        for (unsigned c = 0; c < count; ++c) {
            // Its state after each sample is the sample a decoder gives.
            if (t + 1 == kFramesPerPacket) standardBeforeLast[c] = standardState[c];
            const unsigned nibble = CausalStep(standardState[c], in[c][t]);
            nibbles[c][t / 2] = std::uint8_t(t % 2 ? nibbles[c][t / 2] | nibble << 4 : nibble);
            standard[c] += Square(in[c][t] - standardState[c].predictor);
        }
    }
    for (unsigned c = 0; c < count; ++c) {
        Chain& chain = *chains[c];
        chain.end = searchedState[c];
        chain.error = searched[c];
        if (standard[c] < searched[c]) {
            std::copy(nibbles[c], nibbles[c] + sizeof nibbles[c], chain.nibbles);
            chain.beforeLast = standardBeforeLast[c];
            chain.end = standardState[c];
            chain.error = standard[c];
        }
    }
}

void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                        search::Trellis& trellis) {
    // Searched one by one, finished together.
    std::int32_t in[kChainsFinishedTogether][kFramesPerPacket];
    const std::int32_t* samplesOf[kChainsFinishedTogether];
    Chain* group[kChainsFinishedTogether];
    for (std::size_t k = 0; k < count; k += kChainsFinishedTogether) {
        const unsigned size = count - k < kChainsFinishedTogether ? unsigned(count - k) : kChainsFinishedTogether;
        for (unsigned c = 0; c < size; ++c) {
            Chain& chain = chains[k + c];
            for (unsigned t = 0; t < kFramesPerPacket; ++t) in[c][t] = samples[chain.firstSample + std::size_t(t) * stride];
            search::SearchChain(in[c], chain, trellis);
            samplesOf[c] = in[c];
            group[c] = &chain;
        }
        FinishChains(samplesOf, group, size);
    }
}

void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    const std::unique_ptr<search::Trellis> trellis = std::make_unique<search::Trellis>();
    SearchChainsScalar(samples, stride, chains, count, *trellis);
}

}  // namespace ima4
}  // namespace platform
