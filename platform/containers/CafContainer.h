// CAF holding IMA 4:1 ADPCM: the header, 'desc', a 'free' chunk reserved for
// the packet table, then 'data' with packets written as they are encoded.
// While the file is open its 'data' size says "to the end of the file", so a
// file cut off mid-stream still opens.
//
// Every frame a write accepts is on disk when it returns. Packets are
// encoded with the encoder's search a batch at a time; until their batch is
// whole, the frames stand in the file in packets encoded by cheap causal
// choices (UnfinishedPackets.h), extended in place a few bytes a write, the
// last one padded. Each write that accepts frames ends by bringing the
// packet table (the reserved 'free' chunk, turned into 'pakt' by the first)
// up to date, after the packets it counts are written, so a file whose
// writer died says exactly how many frames were accepted; at every moment
// the file holds them in order, with nothing between them. Completing the
// file encodes what is left with the search, over the same bytes, and sets
// the real 'data' size: it writes only within the file, and so needs no room
// the disk may no longer have.
#pragma once

#include <array>
#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "platform/codec/SampleConversion.h"
#include "platform/containers/CafWriteUndo.h"
#include "platform/containers/ContainerWriter.h"
#include "platform/containers/UnfinishedPackets.h"
#include "platform/fileio/FileIO.h"

namespace platform {

class CafContainer : public ContainerWriter {
public:
    // The packet table chunk as the file holds it, header and all, or the
    // 'free' chunk that reserves its room.
    using PacketTableChunk = std::array<std::uint8_t, 36>;

    static std::unique_ptr<ContainerWriter> Create(int directory, const std::string& name,
                                                   const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                   OSStatus* status);

    // Interleaved signed linear PCM of 1 to 4 bytes per sample, in either
    // byte order, at the file's rate and channel count.
    bool SetClientFormat(const AudioStreamBasicDescription& client) override;
    std::uint32_t ClientBytesPerFrame() const override { return m_clientBytesPerFrame; }
    int Write(const std::uint8_t* bytes, std::size_t size) override;
    int Finish() override;

private:
    explicit CafContainer(const AudioStreamBasicDescription& format);

    // Puts back what a failed write changed, in memory and in the file.
    void UndoWrite();
    // Where that failed: cuts the file back to the packets held and writes
    // the unfinished ones and the packet table again.
    int MendEnd();

    // Converts frames into those held.
    void TakeFrames(const std::uint8_t* bytes, unsigned frames);
    // Encodes the held batch with the search and writes it over the
    // unfinished packets, then past them.
    int WriteBatch();
    // Encodes the held frames not yet in the file with the causal choices
    // and writes the bytes that changed: the unfinished packets extended.
    int WriteUnfinished();
    // Writes `size` bytes at `offset`, up to or past the end of the file, in
    // one system call: the bytes go in in the file's order, what lies within
    // it before what extends it, so that whole packets go over the padded
    // one before any follow it and the file never holds padding between
    // frames, however short a write falls.
    int WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    int WritePacketTable(const PacketTableChunk& chunk);
    // The packet table for the frames held: the reserved chunk before any.
    const PacketTableChunk& HeldPacketTable();
    std::uint64_t PacketOffset(std::uint64_t packet) const { return m_dataOffset + packet * m_encoder.PacketBytes(); }
    // The packets in the file: the searched ones and the unfinished ones.
    std::uint64_t FilePackets() const { return m_packets + m_unfinished.packets(); }

    AudioStreamBasicDescription m_format;
    ima4::Encoder m_encoder;  // its running state: the decoders' after the searched packets
    OutputFile m_file;
    std::uint64_t m_packTableOffset = 0;  // of the reserved 'free' chunk
    std::uint64_t m_dataSizeOffset = 0;
    std::uint64_t m_dataOffset = 0;  // of the first packet

    std::uint32_t m_clientBytesPerFrame = 0;
    PcmLayout m_clientLayout{2, false};

    // Fewer than a batch of packets' frames are held between writes (in the
    // file too, as the unfinished packets), and one frame's bytes.
    UnfinishedPackets m_unfinished;
    std::vector<std::uint8_t> m_partialFrame;
    std::uint64_t m_packets = 0;  // packets encoded with the search, in the file
    std::uint64_t m_frames = 0;
    std::vector<std::uint8_t> m_encoded;  // scratch for the search's packets
    PacketTableChunk m_table{};           // and for the packet table
    CafWriteUndo m_undo;
    // Undoing a failed write failed too: the end of the file is not known to
    // be what is held, and the next write, or completing the file, writes
    // that end again.
    bool m_rewriteEnd = false;
};

}  // namespace platform
