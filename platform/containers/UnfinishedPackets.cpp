#include "platform/containers/UnfinishedPackets.h"

#include <algorithm>
#include <atomic>

#include "platform/codec/Ima4CausalChoice.h"
#include "platform/containers/CafBatches.h"

namespace platform {

namespace {

std::atomic<unsigned> g_mostBatchPackets{0};  // none but the tests' limit

unsigned BatchPackets(unsigned channels) {
    const unsigned most = g_mostBatchPackets.load();
    return most != 0 ? std::min(CafBatchPackets(channels), most) : CafBatchPackets(channels);
}

// The earlier sample of a pair in the low nibble.
void SetNibble(std::uint8_t* block, unsigned position, unsigned nibble) {
    std::uint8_t& byte = block[2 + position / 2];
    byte = std::uint8_t(position % 2 ? (byte & 0x0F) | (nibble << 4) : (byte & 0xF0) | nibble);
}

}  // namespace

void UnfinishedPackets::LimitBatchesForTesting(unsigned packets) { g_mostBatchPackets.store(packets); }

UnfinishedPackets::UnfinishedPackets(unsigned channels, const std::vector<ima4::ChannelState>& start)
    : m_channels(channels),
      m_batchPackets(BatchPackets(channels)),
      m_packetBytes(std::size_t(ima4::kBytesPerChannelPacket) * channels),
      m_heldSamples(std::size_t(m_batchPackets) * ima4::kFramesPerPacket * channels),
      m_causal(start) {}

void UnfinishedPackets::Take(const std::uint8_t* bytes, unsigned frames, const PcmLayout& layout) {
    ConvertToInt16(bytes, std::size_t(frames) * m_channels, layout,
                   m_heldSamples.data() + std::size_t(m_heldFrames) * m_channels);
    m_heldFrames += frames;
}

std::size_t UnfinishedPackets::FirstChangedByte() const {
    const unsigned position = m_causalFrames % ima4::kFramesPerPacket;
    return std::size_t(m_causalFrames / ima4::kFramesPerPacket) * m_packetBytes +
           (position == 0 ? 0 : 2 + position / 2);
}

void UnfinishedPackets::EncodeNewFrames() {
    using ima4::kBytesPerChannelPacket;
    using ima4::kFramesPerPacket;
    const unsigned channels = m_channels;
    const std::size_t packetBytes = m_packetBytes;
    const unsigned first = m_causalFrames;
    m_bytes.resize(std::size_t(packets()) * packetBytes);
    // The padding of an unfinished last packet: from where its frames end,
    // a few samples of the nearest approach to silence, then nibbles that
    // hold whatever level they start from while the step shrinks (+ and -
    // the smallest difference by turns), so that padding left from an
    // earlier write never leads far off. A reader that keeps to the packet
    // table never plays it.
    constexpr unsigned kFade = 8;
    const unsigned lastFrames = m_heldFrames % kFramesPerPacket;
    const unsigned fadeEnd = lastFrames == 0 ? 0 : std::min(kFramesPerPacket, lastFrames + kFade);
    std::uint8_t* packet = m_bytes.data() + m_bytes.size() - packetBytes;
    // A few channels side by side: each channel's chain of states is serial,
    // and several keep the processor busy. The fade goes on from where the
    // frames leave them.
    constexpr unsigned kSideBySide = 8;
    for (unsigned group = 0; group < channels; group += kSideBySide) {
        const unsigned count = std::min(kSideBySide, channels - group);
        ima4::ChannelState states[kSideBySide];
        std::copy(m_causal.begin() + group, m_causal.begin() + group + count, states);
        for (unsigned f = first; f < m_heldFrames; ++f) {
            const unsigned position = f % kFramesPerPacket;
            std::uint8_t* blocks = m_bytes.data() + std::size_t(f / kFramesPerPacket) * packetBytes +
                                   std::size_t(group) * kBytesPerChannelPacket;
            const std::int16_t* samples = m_heldSamples.data() + std::size_t(f) * channels + group;
            for (unsigned k = 0; k < count; ++k) {
                std::uint8_t* block = blocks + std::size_t(k) * kBytesPerChannelPacket;
                if (position == 0) {
                    states[k] = ima4::CausalStart(states[k], samples[k]);
                    ima4::PutHeader(states[k], block);
                }
                SetNibble(block, position, ima4::CausalStep(states[k], samples[k]));
            }
        }
        std::copy(states, states + count, m_causal.begin() + group);
        std::uint8_t* blocks = packet + std::size_t(group) * kBytesPerChannelPacket;
        for (unsigned position = lastFrames; position < fadeEnd; ++position) {
            for (unsigned k = 0; k < count; ++k) {
                SetNibble(blocks + std::size_t(k) * kBytesPerChannelPacket, position, ima4::StepTowardSilence(states[k]));
            }
        }
    }
    // Past the fade an earlier write's padding is the holding one already:
    // it is written only in a last packet this write began.
    const bool begun = lastFrames != 0 && first <= m_heldFrames - lastFrames;
    for (unsigned c = 0; begun && c < channels; ++c) {
        for (unsigned position = fadeEnd; position < kFramesPerPacket; ++position) {
            SetNibble(packet + std::size_t(c) * kBytesPerChannelPacket, position, position % 2 ? 8 : 0);
        }
    }
    m_causalFrames = m_heldFrames;
}

void UnfinishedPackets::EncodeWithSearch(ima4::Encoder* encoder, std::vector<std::uint8_t>* packets) {
    const unsigned whole = m_heldFrames / ima4::kFramesPerPacket, rest = m_heldFrames % ima4::kFramesPerPacket;
    packets->resize(std::size_t(PacketsFor(m_heldFrames)) * m_packetBytes);
    encoder->EncodePackets(m_heldSamples.data(), whole, packets->data());
    if (rest > 0) {
        std::int16_t* padded = m_heldSamples.data() + std::size_t(whole) * ima4::kFramesPerPacket * m_channels;
        std::fill(padded + std::size_t(rest) * m_channels, padded + std::size_t(ima4::kFramesPerPacket) * m_channels, 0);
        encoder->EncodePacket(padded, packets->data() + std::size_t(whole) * m_packetBytes);
    }
}

void UnfinishedPackets::StartNextBatch(const std::vector<ima4::ChannelState>& running) {
    m_heldFrames = m_causalFrames = 0;
    m_bytes.clear();
    m_causal = running;
}

void UnfinishedPackets::PutBack(unsigned heldFrames, const std::vector<ima4::ChannelState>& causal) {
    m_causal = causal;
    m_heldFrames = m_causalFrames = heldFrames;
    m_bytes.resize(std::size_t(PacketsFor(heldFrames)) * m_packetBytes);
}

void UnfinishedPackets::PutBackSamples(const std::vector<std::int16_t>& first) {
    std::copy(first.begin(), first.end(), m_heldSamples.begin());
}

void UnfinishedPackets::PutBackBytes(std::size_t from, const std::vector<std::uint8_t>& rest) {
    m_bytes.resize(from);
    m_bytes.insert(m_bytes.end(), rest.begin(), rest.end());
}

}  // namespace platform
