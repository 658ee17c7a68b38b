// IMA 4:1 ADPCM in the packet layout of the 'ima4' format: per channel, 34
// bytes for 64 samples, a big-endian header holding the top nine bits of the
// starting predictor and the starting step index, then 32 bytes of nibbles,
// the earlier sample of each pair in the low nibble. A packet is channel 0's
// 34 bytes, then channel 1's, and so on. The codec knows nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/Ima4Tables.h"
#include "platform/codec/SearchThreads.h"

namespace platform {
namespace ima4 {

constexpr unsigned kFramesPerPacket = 64;
constexpr unsigned kBytesPerChannelPacket = 34;

// What a decoder holds between samples.
struct ChannelState {
    std::int32_t predictor;  // the last sample decoded
    std::int32_t stepIndex;  // 0 to kMaxStepIndex
};

// The decoder's arithmetic for one nibble: updates `state`, returns the sample.
inline std::int32_t ExpandNibble(ChannelState& state, unsigned nibble) {
    const std::int32_t step = kStepTable[state.stepIndex];
    std::int32_t difference = step >> 3;
    if (nibble & 4) difference += step;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 1) difference += step >> 2;
    std::int32_t predictor = (nibble & 8) ? state.predictor - difference : state.predictor + difference;
    predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
    std::int32_t index = state.stepIndex + kIndexTable[nibble];
    state.stepIndex = index < 0 ? 0 : index > kMaxStepIndex ? kMaxStepIndex : index;
    state.predictor = predictor;
    return predictor;
}

// A channel's packet header: the top nine bits of the starting predictor and
// the starting step index, big-endian.
inline void PutHeader(const ChannelState& start, std::uint8_t* block) {
    const std::uint32_t header = (std::uint32_t(start.predictor) & 0xFF80) | std::uint32_t(start.stepIndex);
    block[0] = std::uint8_t(header >> 8);
    block[1] = std::uint8_t(header);
}

struct Chain;
namespace search {
struct Trellis;
}

// Encodes packets of 64 frames of interleaved 16-bit samples, any channel
// count.
//
// Decoders differ in where a packet starts. Some restart from the header (the
// truncated predictor and the step index); others carry their own running
// predictor over when the header's step index equals theirs and its predictor
// lies within 127 of theirs. Each packet's header is chosen so that both
// start from the same state, and the packet is encoded from exactly that
// state, so every decoder gives the same samples.
//
// Each channel of each packet is searched on its own (Ima4StateSearch.h),
// header and nibbles together, so packets encode independently of one
// another. Where the chosen start would not find every decoder alike, the
// last sample of the packet before is encoded again to lead elsewhere; for
// the first packet of a call, whose predecessor is already out, the search
// takes only starts the decoders agree on.
//
// The search of a batch runs on up to `searchWorkers` threads, all joined
// before EncodePackets returns; the bytes do not depend on how many.
class Encoder {
public:
    explicit Encoder(unsigned channels, unsigned searchWorkers = SearchWorkers());
    ~Encoder();

    unsigned channels() const { return unsigned(m_running.size()); }
    std::size_t PacketBytes() const { return std::size_t(kBytesPerChannelPacket) * m_running.size(); }

    // Encodes `count` packets of 64 interleaved frames each into
    // count * PacketBytes() bytes. How packets are split over calls can
    // change a few nibbles (see above), never whether decoders agree.
    void EncodePackets(const std::int16_t* frames, std::size_t count, std::uint8_t* packets);
    void EncodePacket(const std::int16_t* frames, std::uint8_t* packet) { EncodePackets(frames, 1, packet); }

    // What every decoder holds after the packets so far, per channel; saved
    // and restored by a writer that must undo a failed write.
    const std::vector<ChannelState>& running() const { return m_running; }
    void Restore(const std::vector<ChannelState>& running) { m_running = running; }

private:
    std::vector<ChannelState> m_running;
    // Reused from call to call.
    std::vector<Chain> m_chains;  // packet by packet, channel by channel
    std::vector<Chain> m_again;   // those searched again, in the same order
    ChainOrder m_order;           // room for the search's parts
    std::unique_ptr<search::Trellis> m_trellis;  // the search's working memory, some 140 KB
    unsigned m_searchWorkers;
};

}  // namespace ima4
}  // namespace platform
