// The frames of a CAF file held until their batch of packets is whole, and
// the packets that stand for them in the file meanwhile: encoded by cheap
// causal choices (Ima4CausalChoice.h), extended in place as frames arrive,
// the last one padded. Between writes every held frame is in them. They
// know nothing of the file: the writer puts their bytes where they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "platform/codec/SampleConversion.h"

namespace platform {

class UnfinishedPackets {
public:
    // For `channels` channels whose decoders stand at `start`.
    UnfinishedPackets(unsigned channels, const std::vector<ima4::ChannelState>& start);

    unsigned channels() const { return m_channels; }
    // Packets are encoded with the search a batch at a time.
    unsigned batchPackets() const { return m_batchPackets; }
    // Batches of writers made from now on hold at most `packets` packets
    // (0: no limit but the samples'), so that tests reach their edges
    // with fewer frames.
    static void LimitBatchesForTesting(unsigned packets);
    unsigned heldFrames() const { return m_heldFrames; }
    // Frames that may still be taken before the batch is whole.
    unsigned RoomLeft() const { return m_batchPackets * ima4::kFramesPerPacket - m_heldFrames; }
    bool BatchWhole() const { return RoomLeft() == 0; }
    // Held frames not yet in the packets.
    bool HasNewFrames() const { return m_heldFrames > m_causalFrames; }

    static unsigned PacketsFor(unsigned heldFrames) {
        return (heldFrames + ima4::kFramesPerPacket - 1) / ima4::kFramesPerPacket;
    }
    unsigned packets() const { return PacketsFor(m_heldFrames); }
    // The packets as the file holds them.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    // Converts `frames` client frames into those held; at most RoomLeft().
    void Take(const std::uint8_t* bytes, unsigned frames, const PcmLayout& layout);

    // The first byte of the packets that encoding the new frames changes:
    // channel 0's nibble of the first new frame, or the header of the packet
    // that frame begins.
    std::size_t FirstChangedByte() const;
    // Encodes the new frames with the causal choices: the packets extended,
    // from FirstChangedByte() on.
    void EncodeNewFrames();

    // Encodes the held frames with `encoder`'s search into `*packets`, as a
    // write of all of them at once would have: the whole packets together,
    // then the padded one from where they end.
    void EncodeWithSearch(ima4::Encoder* encoder, std::vector<std::uint8_t>* packets);
    // Empties them once their batch is in the file, encoded with the search;
    // the decoders stand at `running` after it.
    void StartNextBatch(const std::vector<ima4::ChannelState>& running);

    // What a write changes, for putting a failed one back (CafWriteUndo.h):
    // the held samples (only a batch overwrites them), the packets, and each
    // channel's decoder state after them.
    const std::vector<std::int16_t>& heldSamples() const { return m_heldSamples; }
    const std::vector<ima4::ChannelState>& causalStates() const { return m_causal; }
    // `heldFrames` held, all of them in the packets, with the decoders at
    // `causal` after them; the packets as long as those frames take.
    void PutBack(unsigned heldFrames, const std::vector<ima4::ChannelState>& causal);
    void PutBackSamples(const std::vector<std::int16_t>& first);
    // The packets' bytes from `from` on.
    void PutBackBytes(std::size_t from, const std::vector<std::uint8_t>& rest);

private:
    // Frames [first, end) of one packet, each channel on from its state.
    void EncodeCarriedOn(unsigned first, unsigned end);
    // Whole packets [firstPacket, endPacket), each started from its own
    // samples.
    void EncodeStartedApart(unsigned firstPacket, unsigned endPacket);
    // The last packet's padding after its frames, those from `first` on new.
    void PadLastPacket(unsigned first);

    unsigned m_channels;
    unsigned m_batchPackets;
    std::size_t m_packetBytes;
    // Fewer than a batch of packets' frames, interleaved, with room for the
    // rest of the batch.
    std::vector<std::int16_t> m_heldSamples;
    unsigned m_heldFrames = 0;
    // The packets, the first `m_causalFrames` held frames encoded; and each
    // channel's decoder state after them.
    std::vector<std::uint8_t> m_bytes;
    unsigned m_causalFrames = 0;
    std::vector<ima4::ChannelState> m_causal;
};

}  // namespace platform
