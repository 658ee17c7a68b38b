// CAF holding IMA 4:1 ADPCM: the header, 'desc', a 'free' chunk reserved for
// the packet table, then 'data' with packets written as they are encoded.
// While the file is open its 'data' size says "to the end of the file", so a
// file cut off mid-stream still opens. The frames of a packet not yet whole
// stand in the file too, as a last packet padded with silence that is
// encoded again in place as they grow: every frame a write accepted is on
// disk. Each write that accepts frames ends by bringing the packet table
// (the reserved 'free' chunk, turned into 'pakt' by the first) up to date,
// after the packets it counts are written, so a file whose writer died says
// exactly how many frames were accepted; at every moment the file holds
// them in order, with nothing between them. Completing the file sets the
// real 'data' size and writes only within the file, so it needs no room the
// disk may no longer have.
#pragma once

#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "platform/codec/SampleConversion.h"
#include "platform/containers/ContainerWriter.h"
#include "platform/fileio/FileIO.h"

namespace platform {

class CafContainer : public ContainerWriter {
public:
    static std::unique_ptr<ContainerWriter> Create(int directory, const std::string& name,
                                                   const AudioStreamBasicDescription& format, OSStatus* status);

    // Interleaved signed linear PCM of 1 to 4 bytes per sample, in either
    // byte order, at the file's rate and channel count.
    bool SetClientFormat(const AudioStreamBasicDescription& client) override;
    std::uint32_t ClientBytesPerFrame() const override { return m_clientBytesPerFrame; }
    int Write(const std::uint8_t* bytes, std::size_t size) override;
    int Finish() override;

private:
    explicit CafContainer(const AudioStreamBasicDescription& format);

    // Everything a write changes, so that a failed one can be undone.
    struct Progress {
        std::vector<ima4::ChannelState> encoder;
        std::vector<std::int16_t> heldSamples;
        unsigned heldFrames;
        std::vector<std::uint8_t> partialFrame;
        std::uint64_t packets;
        std::uint64_t frames;
        std::vector<std::uint8_t> tail;
    };
    Progress Save() const;
    void Restore(const Progress& progress);

    // Converts frames into those held.
    void TakeFrames(const std::uint8_t* bytes, unsigned frames);
    // Encodes the whole packets among the frames held, keeping the rest, and
    // writes them after the whole packets in the file, over the padded one.
    int WriteHeldPackets();
    // Encodes the frames held, padded with silence, as the last packet, from
    // the state the packet will start from once it is whole.
    int WriteTail();
    // Writes `size` bytes at `offset`, up to or past the end of the file:
    // what lies within it first, then what extends it, so that whole packets
    // go over the padded one before any follow it and the file never holds
    // padding between frames.
    int WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    int WritePacketTable(const std::vector<std::uint8_t>& chunk);
    std::uint64_t PacketOffset(std::uint64_t packet) const { return m_dataOffset + packet * m_encoder.PacketBytes(); }
    // The packets in the file: the whole ones and the padded one, if any.
    std::uint64_t FilePackets() const { return m_packets + (m_tail.empty() ? 0 : 1); }

    AudioStreamBasicDescription m_format;
    ima4::Encoder m_encoder;
    OutputFile m_file;
    std::uint64_t m_packTableOffset = 0;  // of the reserved 'free' chunk
    std::uint64_t m_dataSizeOffset = 0;
    std::uint64_t m_dataOffset = 0;  // of the first packet

    std::uint32_t m_clientBytesPerFrame = 0;
    PcmLayout m_clientLayout{2, false};

    // Up to a batch of packets' frames are held while a call lasts, and
    // fewer than a packet's frames (also in the file, as the padded last
    // packet) and one frame's bytes between calls; the encoded bytes are only
    // scratch for the write.
    unsigned m_batchPackets;
    std::vector<std::int16_t> m_heldSamples;
    unsigned m_heldFrames = 0;
    std::vector<std::uint8_t> m_partialFrame;
    std::vector<std::uint8_t> m_encoded;
    std::uint64_t m_packets = 0;  // whole packets in the file
    std::uint64_t m_frames = 0;
    // The padded packet in the file after the whole ones while frames are
    // held; empty while none are.
    std::vector<std::uint8_t> m_tail;
    // Undoing a failed write failed too: the end of the file is not known to
    // be what is held, and completing it writes that end again.
    bool m_rewriteEnd = false;
};

}  // namespace platform
