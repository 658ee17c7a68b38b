#include "platform/codec/Ima4Codec.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Quantizer.h"
#include "platform/codec/Ima4StateSearch.h"
#include "platform/codec/SearchThreads.h"

namespace platform {
namespace ima4 {

namespace {

// Chooses the last nibble of `chain` again, so that the decoders agree at
// the start of the packet after it: the best of those that lead to another
// step index than `next`'s (some always do) or otherwise agree. Returns
// what that adds to the chain's squared error.
std::int64_t SettleLastSample(Chain& chain, std::int32_t sample, const ChannelState& next) {
    ChannelState end = chain.beforeLast;
    const std::uint32_t was = std::uint32_t(quantizer::Square(sample - ExpandNibble(end, chain.nibbles[31] >> 4)));
    unsigned bestNibble = 0;
    std::uint32_t bestError = 0xFFFFFFFFu;
    ChannelState bestEnd = chain.end;
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        end = chain.beforeLast;
        const std::uint32_t error = std::uint32_t(quantizer::Square(sample - ExpandNibble(end, nibble)));
        if (quantizer::DecodersAgree(end, next) && error < bestError) {
            bestNibble = nibble;
            bestError = error;
            bestEnd = end;
        }
    }
    chain.nibbles[31] = std::uint8_t((chain.nibbles[31] & 0x0F) | (bestNibble << 4));
    chain.end = bestEnd;
    const std::int64_t added = std::int64_t(bestError) - std::int64_t(was);
    chain.error = std::uint64_t(std::int64_t(chain.error) + added);
    return added;
}

}  // namespace

Encoder::Encoder(unsigned channels, unsigned searchWorkers)
    : m_running(channels, ChannelState{0, 0}),  // what a decoder holds before the first packet
      m_trellis(std::make_unique<search::Trellis>()),
      m_searchWorkers(searchWorkers) {}

Encoder::~Encoder() = default;

void Encoder::EncodePackets(const std::int16_t* frames, std::size_t count, std::uint8_t* packets) {
    if (count == 0) return;
    const unsigned channelCount = channels();
    // Sizes beyond size_t (on a 32-bit build, say) are refused as an
    // allocation beyond memory is, before anything is computed from them.
    if (channelCount != 0 && count > (SIZE_MAX - 1) / kFramesPerPacket / channelCount) throw std::bad_alloc();
    m_chains.resize(count * channelCount);
    for (std::size_t k = 0; k < m_chains.size(); ++k) {
        Chain& chain = m_chains[k];
        chain.firstSample = (k / channelCount) * kFramesPerPacket * channelCount + k % channelCount;
        // The first packet's predecessor is written: it starts where the
        // decoders agree. A later one's is not chosen yet.
        chain.before = k < channelCount ? m_running[k] : ChannelState{0, -1};
    }

    // Every packet's every channel searched on its own.
    SearchChainsInParallel(frames, channelCount, m_chains.data(), m_chains.size(), *m_trellis, m_searchWorkers, m_order);

    // Then in order, where the decoders would not agree at a later packet:
    // its predecessor's last sample settled differently, or the packet
    // searched again from the starts they agree on, whichever costs less
    // (on near silence, where both end at the smallest step, the second).
    // The searches again come first, all at once, each from its
    // predecessor's end as searched; one whose predecessor comes to end
    // elsewhere is searched again from there in its turn.
    m_again.clear();
    for (std::size_t k = channelCount; k < m_chains.size(); ++k) {
        const Chain& previous = m_chains[k - channelCount];
        if (quantizer::DecodersAgree(previous.end, m_chains[k].start)) continue;
        m_again.push_back(m_chains[k]);
        m_again.back().before = previous.end;
    }
    SearchChainsInParallel(frames, channelCount, m_again.data(), m_again.size(), *m_trellis, m_searchWorkers, m_order);
    std::size_t again = 0;
    for (std::size_t k = channelCount; k < m_chains.size(); ++k) {
        Chain& chain = m_chains[k];
        Chain& previous = m_chains[k - channelCount];
        if (quantizer::DecodersAgree(previous.end, chain.start)) continue;
        Chain settled = previous;
        const std::int64_t settling = SettleLastSample(settled, frames[chain.firstSample - channelCount], chain.start);
        while (again < m_again.size() && m_again[again].firstSample < chain.firstSample) ++again;
        const bool searchedAlready = again < m_again.size() && m_again[again].firstSample == chain.firstSample &&
                                     m_again[again].before.predictor == previous.end.predictor &&
                                     m_again[again].before.stepIndex == previous.end.stepIndex;
        Chain searched = searchedAlready ? m_again[again] : chain;
        if (!searchedAlready) {
            searched.before = previous.end;
            SearchChains(frames, channelCount, &searched, 1, *m_trellis);
        }
        if (std::int64_t(searched.error) - std::int64_t(chain.error) < settling) {
            chain = searched;
        } else {
            previous = settled;
        }
    }
    for (std::size_t k = 0; k < m_chains.size(); ++k) {
        const Chain& chain = m_chains[k];
        std::uint8_t* out = packets + k * kBytesPerChannelPacket;  // channel after channel, packet after packet
        PutHeader(chain.start, out);
        std::copy(chain.nibbles, chain.nibbles + sizeof chain.nibbles, out + 2);
    }
    for (unsigned channel = 0; channel < channelCount; ++channel) {
        m_running[channel] = m_chains[m_chains.size() - channelCount + channel].end;
    }
}

}  // namespace ima4
}  // namespace platform
