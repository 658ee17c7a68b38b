#include "platform/containers/UnfinishedPackets.h"

#include <algorithm>
#include <atomic>

#include "platform/codec/Ima4CausalChoice.h"
#include "platform/codec/Ima4QuickRuns.h"
#include "platform/containers/CafBatches.h"

namespace platform {

namespace {

std::atomic<unsigned> g_mostBatchPackets{0};  // none but the tests' limit
constexpr unsigned kSideBySide = 8;           // chains encoded at once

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
    using ima4::kFramesPerPacket;
    const unsigned first = m_causalFrames;
    m_bytes.resize(std::size_t(packets()) * m_packetBytes);
    // The packet the first new frame falls in goes on from where the frames
    // before it left each channel's decoder (a host writing a few frames at
    // a time has only this); the whole packets begun after it are started
    // from their own samples and encoded side by side; a last one still
    // growing goes on from the one before, as later frames will.
    const unsigned carriedEnd = std::min(m_heldFrames, (first / kFramesPerPacket + 1) * kFramesPerPacket);
    const unsigned wholeEnd = std::max(carriedEnd, m_heldFrames / kFramesPerPacket * kFramesPerPacket);
    EncodeCarriedOn(first, carriedEnd);
    if (carriedEnd < wholeEnd) EncodeStartedApart(carriedEnd / kFramesPerPacket, wholeEnd / kFramesPerPacket);
    if (wholeEnd < m_heldFrames) EncodeCarriedOn(wholeEnd, m_heldFrames);
    PadLastPacket(first);
    m_causalFrames = m_heldFrames;
}

void UnfinishedPackets::EncodeCarriedOn(unsigned first, unsigned end) {
    using ima4::kBytesPerChannelPacket;
    using ima4::kFramesPerPacket;
    const unsigned channels = m_channels;
    // A few channels side by side: each channel's chain of states is serial,
    // and several keep the processor busy.
    for (unsigned group = 0; group < channels; group += kSideBySide) {
        const unsigned count = std::min(kSideBySide, channels - group);
        ima4::ChannelState states[kSideBySide];
        std::copy(m_causal.begin() + group, m_causal.begin() + group + count, states);
        for (unsigned f = first; f < end; ++f) {
            const unsigned position = f % kFramesPerPacket;
            std::uint8_t* blocks = m_bytes.data() + std::size_t(f / kFramesPerPacket) * m_packetBytes +
                                   std::size_t(group) * kBytesPerChannelPacket;
            const std::int16_t* samples = m_heldSamples.data() + std::size_t(f) * channels + group;
            for (unsigned k = 0; k < count; ++k) {
                std::uint8_t* block = blocks + std::size_t(k) * kBytesPerChannelPacket;
                if (position == 0) {
                    states[k] = ima4::CausalStart(states[k], samples[k]);
                    ima4::PutHeader(states[k], block);
                }
                SetNibble(block, position, ima4::QuickStep(states[k], samples[k]));
            }
        }
        std::copy(states, states + count, m_causal.begin() + group);
    }
}

void UnfinishedPackets::EncodeStartedApart(unsigned firstPacket, unsigned endPacket) {
    using ima4::kBytesPerChannelPacket;
    using ima4::kFramesPerPacket;
    const unsigned channels = m_channels;
    // One run a packet and channel, in the file's order: packet after
    // packet, each channel's within it. Runs are encoded a group at a time
    // and then checked in that order, so that each start is checked against
    // the end of the run before it in its channel.
    const std::size_t total = std::size_t(endPacket - firstPacket) * channels;
    ima4::QuickRun runs[ima4::kQuickRunsTogether];
    unsigned channelOf[ima4::kQuickRunsTogether];
    for (std::size_t done = 0; done < total;) {
        const unsigned count = unsigned(std::min<std::size_t>(ima4::kQuickRunsTogether, total - done));
        for (unsigned k = 0; k < count; ++k) {
            const std::size_t packet = firstPacket + (done + k) / channels;
            const unsigned channel = channelOf[k] = unsigned((done + k) % channels);
            runs[k].block = m_bytes.data() + packet * m_packetBytes + std::size_t(channel) * kBytesPerChannelPacket;
            runs[k].samples = m_heldSamples.data() + packet * kFramesPerPacket * channels + channel;
            runs[k].start = ima4::StartFromOwnSamples(runs[k].samples, channels, kFramesPerPacket);
        }
        ima4::EncodeQuickRuns(runs, count, channels);
        for (unsigned k = 0; k < count; ++k) {
            ima4::ChannelState& previous = m_causal[channelOf[k]];
            const ima4::ChannelState agreeing = ima4::AgreeingStart(previous, runs[k].start);
            if (agreeing.stepIndex != runs[k].start.stepIndex) {
                runs[k].start = agreeing;
                ima4::EncodeQuickRuns(&runs[k], 1, channels);
            }
            previous = runs[k].end;
        }
        done += count;
    }
}

void UnfinishedPackets::PadLastPacket(unsigned first) {
    using ima4::kBytesPerChannelPacket;
    using ima4::kFramesPerPacket;
    // The padding of an unfinished last packet holds whatever level it
    // starts from while the step shrinks: + and - the smallest difference by
    // turns, which never leads further than an eighth of the step away.
    // Nibbles that do not depend on the state stay right when later writes
    // put their frames over the padding's start, so only a write that
    // begins the packet pads it, and a write of a few frames changes no more
    // of the file than their own nibbles. A reader that keeps to the packet
    // table never plays it.
    const unsigned lastFrames = m_heldFrames % kFramesPerPacket;
    if (lastFrames == 0 || first > m_heldFrames - lastFrames) return;
    std::uint8_t* packet = m_bytes.data() + m_bytes.size() - m_packetBytes;
    for (unsigned c = 0; c < m_channels; ++c) {
        std::uint8_t* block = packet + std::size_t(c) * kBytesPerChannelPacket;
        for (unsigned position = lastFrames; position < kFramesPerPacket; ++position) {
            SetNibble(block, position, position % 2 ? 8 : 0);
        }
    }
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
