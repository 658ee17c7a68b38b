#include "platform/containers/CafContainer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/audiofile/Status.h"
#include "platform/audiofile/StreamFormats.h"
#include "platform/containers/ByteWriter.h"

namespace platform {

namespace {

constexpr std::uint32_t kDescriptionChunk = PlatformCode("desc");
constexpr std::uint32_t kFreeChunk = PlatformCode("free");
constexpr std::uint32_t kPacketTableChunk = PlatformCode("pakt");
constexpr std::uint32_t kDataChunk = PlatformCode("data");
constexpr std::int64_t kDescriptionSize = 32;
constexpr std::int64_t kPacketTableSize = 24;  // constant bit rate: no packet descriptions
constexpr std::int64_t kSizeToEndOfFile = -1;
// Packets are encoded together and written at once, as many as make up to
// 32 packets or 64 Ki samples (at least one).
constexpr unsigned kBatchPackets = 32;
constexpr std::size_t kBatchSamples = 65536;

unsigned BatchPackets(unsigned channels) {
    const std::size_t packets = kBatchSamples / ima4::kFramesPerPacket / channels;  // divided, never multiplied
    return unsigned(std::max<std::size_t>(1, std::min<std::size_t>(kBatchPackets, packets)));
}

bool IsIma4AsDescribed(const AudioStreamBasicDescription& format) {
    return std::isfinite(format.mSampleRate) && format.mSampleRate > 0 &&
           format.mFormatID == kAudioFormatAppleIMA4 && format.mFormatFlags == 0 && format.mChannelsPerFrame > 0 &&
           format.mChannelsPerFrame <= kMaxIma4Channels &&
           format.mBytesPerPacket == ima4::kBytesPerChannelPacket * format.mChannelsPerFrame &&
           format.mFramesPerPacket == ima4::kFramesPerPacket && format.mBytesPerFrame == 0 &&
           format.mBitsPerChannel == 0;
}

// The file as far as the first packet, with the offsets of the fields that
// completing it fills in.
std::vector<std::uint8_t> Header(const AudioStreamBasicDescription& format, std::uint64_t* packTableOffset,
                                 std::uint64_t* dataSizeOffset) {
    ByteWriter out;
    out.Code(kAudioFileCAFType);       // mFileType: the file type is the magic number
    out.U16(1);                        // mFileVersion
    out.U16(0);                        // mFileFlags

    out.Code(kDescriptionChunk);       // mChunkType
    out.I64(kDescriptionSize);         // mChunkSize
    out.F64(format.mSampleRate);       // mSampleRate
    out.Code(format.mFormatID);        // mFormatID
    out.U32(format.mFormatFlags);      // mFormatFlags
    out.U32(format.mBytesPerPacket);   // mBytesPerPacket
    out.U32(format.mFramesPerPacket);  // mFramesPerPacket
    out.U32(format.mChannelsPerFrame); // mChannelsPerFrame
    out.U32(format.mBitsPerChannel);   // mBitsPerChannel

    // Readers stop at 'data', so the packet table must stand before it.
    *packTableOffset = out.size();
    out.Code(kFreeChunk);              // mChunkType
    out.I64(kPacketTableSize);         // mChunkSize
    out.Zeros(kPacketTableSize);

    out.Code(kDataChunk);              // mChunkType
    *dataSizeOffset = out.size();
    out.I64(kSizeToEndOfFile);         // mChunkSize, until the file is complete
    out.U32(0);                        // mEditCount
    return out.bytes();
}

// The packet table chunk for `frames` frames in `packets` packets: constant
// bit rate, so no packet descriptions.
std::vector<std::uint8_t> PacketTable(std::uint64_t packets, std::uint64_t frames) {
    ByteWriter table;
    table.Code(kPacketTableChunk);                               // mChunkType
    table.I64(kPacketTableSize);                                 // mChunkSize
    table.I64(std::int64_t(packets));                            // mNumberPackets
    table.I64(std::int64_t(frames));                             // mNumberValidFrames
    table.U32(0);                                                // mPrimingFrames
    table.U32(std::uint32_t(packets * ima4::kFramesPerPacket - frames));  // mRemainderFrames
    return table.bytes();
}

// The room the header reserves for it, as it stands until frames are accepted.
std::vector<std::uint8_t> ReservedPacketTable() {
    ByteWriter reserved;
    reserved.Code(kFreeChunk);
    reserved.I64(kPacketTableSize);
    reserved.Zeros(kPacketTableSize);
    return reserved.bytes();
}

}  // namespace

CafContainer::CafContainer(const AudioStreamBasicDescription& format)
    : m_format(format),
      m_encoder(format.mChannelsPerFrame),
      m_batchPackets(BatchPackets(format.mChannelsPerFrame)),
      m_heldSamples(std::size_t(m_batchPackets) * ima4::kFramesPerPacket * format.mChannelsPerFrame) {}

std::unique_ptr<ContainerWriter> CafContainer::Create(int directory, const std::string& name,
                                                      const AudioStreamBasicDescription& format, OSStatus* status) {
    if (!IsIma4AsDescribed(format)) {
        *status = kStatusUnsupportedDataFormat;
        return nullptr;
    }
    std::unique_ptr<CafContainer> container(new CafContainer(format));
    const std::vector<std::uint8_t> header = Header(format, &container->m_packTableOffset, &container->m_dataSizeOffset);
    container->m_dataOffset = header.size();
    int error = container->m_file.Create(directory, name);
    if (error == 0) {
        error = container->m_file.Append(header.data(), header.size());
        if (error != 0) {
            container->m_file.Close();
            RemoveFile(directory, name);
        }
    }
    if (error != 0) {
        *status = StatusFromErrno(error);
        return nullptr;
    }
    *status = 0;
    return container;
}

bool CafContainer::SetClientFormat(const AudioStreamBasicDescription& client) {
    // No rate conversion or channel mixing; and never with half a frame of
    // the former format still held.
    if (!IsStorableLinearPCM(client) || client.mSampleRate != m_format.mSampleRate ||
        client.mChannelsPerFrame != m_format.mChannelsPerFrame || !m_partialFrame.empty()) {
        return false;
    }
    m_clientBytesPerFrame = client.mBytesPerFrame;
    m_clientLayout = PcmLayout{BytesPerSample(client), IsBigEndian(client)};
    return true;
}

CafContainer::Progress CafContainer::Save() const {
    // At most one packet of samples: saving it costs as little as the frames held.
    return Progress{m_encoder.running(), std::vector<std::int16_t>(m_heldSamples.begin(),
                                                                  m_heldSamples.begin() + std::ptrdiff_t(std::size_t(m_heldFrames) * m_format.mChannelsPerFrame)),
                    m_heldFrames, m_partialFrame, m_packets, m_frames, m_tail};
}

void CafContainer::Restore(const Progress& progress) {
    m_encoder.Restore(progress.encoder);
    std::copy(progress.heldSamples.begin(), progress.heldSamples.end(), m_heldSamples.begin());
    m_heldFrames = progress.heldFrames;
    m_partialFrame = progress.partialFrame;
    m_packets = progress.packets;
    m_frames = progress.frames;
    m_tail = progress.tail;
}

int CafContainer::WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    const std::uint64_t end = m_file.size();
    const std::size_t within = std::size_t(std::min<std::uint64_t>(end - offset, size));
    if (within > 0) {
        if (const int error = m_file.Overwrite(offset, bytes, within)) return error;
    }
    return within < size ? m_file.Append(bytes + within, size - within) : 0;
}

int CafContainer::WritePacketTable(const std::vector<std::uint8_t>& chunk) {
    return m_file.Overwrite(m_packTableOffset, chunk.data(), chunk.size());
}

int CafContainer::WriteHeldPackets() {
    const unsigned channels = m_format.mChannelsPerFrame;
    const unsigned packets = m_heldFrames / ima4::kFramesPerPacket;
    if (packets == 0) return 0;
    m_encoded.resize(packets * m_encoder.PacketBytes());
    m_encoder.EncodePackets(m_heldSamples.data(), packets, m_encoded.data());
    // The frames of a packet not yet whole move to the front.
    const std::size_t encodedSamples = std::size_t(packets) * ima4::kFramesPerPacket * channels;
    const std::size_t heldSamples = std::size_t(m_heldFrames) * channels;
    std::copy(m_heldSamples.begin() + std::ptrdiff_t(encodedSamples), m_heldSamples.begin() + std::ptrdiff_t(heldSamples),
              m_heldSamples.begin());
    m_heldFrames -= packets * ima4::kFramesPerPacket;
    const std::uint64_t offset = PacketOffset(m_packets);
    m_packets += packets;
    m_tail.clear();  // written over
    return WriteAt(offset, m_encoded.data(), m_encoded.size());
}

int CafContainer::WriteTail() {
    const unsigned channels = m_format.mChannelsPerFrame;
    std::fill(m_heldSamples.begin() + std::ptrdiff_t(std::size_t(m_heldFrames) * channels),
              m_heldSamples.begin() + std::ptrdiff_t(std::size_t(ima4::kFramesPerPacket) * channels), 0);
    // The packet is encoded again from the same start as it grows, and once
    // whole; the decoders' running state stays that of the whole packets.
    const std::vector<ima4::ChannelState> start = m_encoder.running();
    m_tail.resize(m_encoder.PacketBytes());
    m_encoder.EncodePacket(m_heldSamples.data(), m_tail.data());
    m_encoder.Restore(start);
    return WriteAt(PacketOffset(m_packets), m_tail.data(), m_tail.size());
}

void CafContainer::TakeFrames(const std::uint8_t* bytes, unsigned frames) {
    const unsigned channels = m_format.mChannelsPerFrame;
    ConvertToInt16(bytes, std::size_t(frames) * channels, m_clientLayout,
                   m_heldSamples.data() + std::size_t(m_heldFrames) * channels);
    m_heldFrames += frames;
    m_frames += frames;
}

int CafContainer::Write(const std::uint8_t* bytes, std::size_t size) {
    if (m_clientBytesPerFrame == 0) return EINVAL;
    // A failed write leaves the file, and everything held, as they were: cut
    // back to its former size, with the padded packet, which whole packets
    // may have been written over, written back.
    const Progress before = Save();
    const std::uint64_t sizeBefore = m_file.size();
    bool tableTouched = false;
    auto fail = [&](int error) {
        Restore(before);
        if (m_file.TruncateTo(sizeBefore) != 0 ||
            (!m_tail.empty() && m_file.Overwrite(PacketOffset(m_packets), m_tail.data(), m_tail.size()) != 0) ||
            (tableTouched && WritePacketTable(m_frames == 0 ? ReservedPacketTable()
                                                            : PacketTable(FilePackets(), m_frames)) != 0)) {
            m_rewriteEnd = true;
        }
        return error;
    };
    try {
        // The rest of a frame begun in an earlier call.
        if (!m_partialFrame.empty()) {
            const std::size_t missing = std::min<std::size_t>(m_clientBytesPerFrame - m_partialFrame.size(), size);
            m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + missing);
            bytes += missing;
            size -= missing;
            if (m_partialFrame.size() == m_clientBytesPerFrame) {
                TakeFrames(m_partialFrame.data(), 1);
                m_partialFrame.clear();
            }
        }
        const unsigned batchFrames = m_batchPackets * ima4::kFramesPerPacket;
        while (size >= m_clientBytesPerFrame) {
            const unsigned frames =
                unsigned(std::min<std::size_t>(size / m_clientBytesPerFrame, batchFrames - m_heldFrames));
            TakeFrames(bytes, frames);
            bytes += std::size_t(frames) * m_clientBytesPerFrame;
            size -= std::size_t(frames) * m_clientBytesPerFrame;
            if (m_heldFrames == batchFrames) {
                if (const int error = WriteHeldPackets()) return fail(error);
            }
        }
        m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + size);  // the start of the next frame
        if (const int error = WriteHeldPackets()) return fail(error);
        if (m_frames != before.frames) {
            if (m_heldFrames > 0) {
                if (const int error = WriteTail()) return fail(error);
            }
            // Last, once the frames it counts are in the file: a reader of a
            // file whose writer died reads exactly the frames accepted.
            tableTouched = true;
            if (const int error = WritePacketTable(PacketTable(FilePackets(), m_frames))) return fail(error);
        }
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    return 0;
}

int CafContainer::Finish() {
    // Everything accepted is in the file: the padded packet, if any, is the
    // last, and the packet table says how many of its frames are real.
    const std::uint64_t packets = FilePackets();
    int error = 0;
    if (m_rewriteEnd) {
        error = m_file.TruncateTo(PacketOffset(packets));
        if (error == 0 && !m_tail.empty()) error = m_file.Overwrite(PacketOffset(m_packets), m_tail.data(), m_tail.size());
    }
    if (error == 0) error = WritePacketTable(PacketTable(packets, m_frames));
    if (error == 0) {
        ByteWriter dataSize;
        dataSize.I64(std::int64_t(4 + packets * m_encoder.PacketBytes()));  // mChunkSize: edit count and packets
        error = m_file.Overwrite(m_dataSizeOffset, dataSize.bytes().data(), dataSize.size());
    }
    const int closeError = m_file.Close();
    return error != 0 ? error : closeError;
}

}  // namespace platform
