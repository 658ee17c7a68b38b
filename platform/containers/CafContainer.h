// CAF holding IMA 4:1 ADPCM: the header, 'desc', a 'free' chunk reserved for
// the packet table, then 'data' with packets appended as they are encoded.
// While the file is open its 'data' size says "to the end of the file", so a
// file cut off mid-stream still opens; completing it encodes the frames
// still held, turns 'free' into 'pakt' and sets the real 'data' size.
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
    };
    Progress Save() const;
    void Restore(const Progress& progress);

    // Converts frames into those held.
    void TakeFrames(const std::uint8_t* bytes, unsigned frames);
    // Encodes the whole packets among the frames held, keeping the rest, and
    // appends them to the file.
    int WriteHeldPackets();

    AudioStreamBasicDescription m_format;
    ima4::Encoder m_encoder;
    OutputFile m_file;
    std::uint64_t m_packTableOffset = 0;  // of the reserved 'free' chunk
    std::uint64_t m_dataSizeOffset = 0;

    std::uint32_t m_clientBytesPerFrame = 0;
    PcmLayout m_clientLayout{2, false};

    // Up to a batch of packets' frames are held while a call lasts, and
    // fewer than a packet's frames and one frame's bytes between calls; the
    // encoded bytes are only scratch for the append.
    unsigned m_batchPackets;
    std::vector<std::int16_t> m_heldSamples;
    unsigned m_heldFrames = 0;
    std::vector<std::uint8_t> m_partialFrame;
    std::vector<std::uint8_t> m_encoded;
    std::uint64_t m_packets = 0;
    std::uint64_t m_frames = 0;
};

}  // namespace platform
