#include "platform/containers/CafContainer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/audiofile/Status.h"
#include "platform/audiofile/StreamFormats.h"
#include "platform/containers/ByteWriter.h"
#include "platform/fileio/Replacement.h"

namespace platform {

namespace {

constexpr std::uint32_t kDescriptionChunk = PlatformCode("desc");
constexpr std::uint32_t kFreeChunk = PlatformCode("free");
constexpr std::uint32_t kPacketTableChunk = PlatformCode("pakt");
constexpr std::uint32_t kDataChunk = PlatformCode("data");
constexpr std::int64_t kDescriptionSize = 32;
constexpr std::int64_t kPacketTableSize = 24;  // constant bit rate: no packet descriptions
constexpr std::int64_t kSizeToEndOfFile = -1;
static_assert(std::tuple_size<CafContainer::PacketTableChunk>::value == 12 + kPacketTableSize,
              "a chunk header and the table");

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

// A big-endian field of `width` bytes at `at`: the packet table is filled
// in place, a handful of stores a write, with nothing allocated.
void PutBigEndian(std::uint8_t* at, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) at[i] = std::uint8_t(value >> (8 * (width - 1 - i)));
}

// The packet table chunk for `frames` frames in `packets` packets: constant
// bit rate, so no packet descriptions.
const CafContainer::PacketTableChunk& PacketTable(std::uint64_t packets, std::uint64_t frames,
                                                  CafContainer::PacketTableChunk* into) {
    std::uint8_t* table = into->data();
    PutBigEndian(table, kPacketTableChunk, 4);                                           // mChunkType
    PutBigEndian(table + 4, std::uint64_t(kPacketTableSize), 8);                         // mChunkSize
    PutBigEndian(table + 12, packets, 8);                                                // mNumberPackets
    PutBigEndian(table + 20, frames, 8);                                                 // mNumberValidFrames
    PutBigEndian(table + 28, 0, 4);                                                      // mPrimingFrames
    PutBigEndian(table + 32, std::uint32_t(packets * ima4::kFramesPerPacket - frames), 4);  // mRemainderFrames
    return *into;
}

// The room the header reserves for it, as it stands until frames are accepted.
const CafContainer::PacketTableChunk& ReservedPacketTable(CafContainer::PacketTableChunk* into) {
    into->fill(0);
    PutBigEndian(into->data(), kFreeChunk, 4);
    PutBigEndian(into->data() + 4, std::uint64_t(kPacketTableSize), 8);
    return *into;
}

}  // namespace

CafContainer::CafContainer(const AudioStreamBasicDescription& format)
    : m_format(format),
      m_encoder(format.mChannelsPerFrame),
      m_unfinished(format.mChannelsPerFrame, m_encoder.running()) {}

std::unique_ptr<ContainerWriter> CafContainer::Create(int directory, const std::string& name,
                                                      const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                      OSStatus* status) {
    if (!IsIma4AsDescribed(format)) {
        *status = kStatusUnsupportedDataFormat;
        return nullptr;
    }
    std::unique_ptr<CafContainer> container(new CafContainer(format));
    const std::vector<std::uint8_t> header = Header(format, &container->m_packTableOffset, &container->m_dataSizeOffset);
    container->m_dataOffset = header.size();
    // The file appears at its name with its header whole: never empty.
    const int error = CreateFiles(directory, {NewFile{name, header, &container->m_file}}, whenTaken);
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

void CafContainer::UndoWrite() {
    m_undo.PutBack(&m_encoder, &m_unfinished, &m_partialFrame, &m_packets, &m_frames);
    // The file cut back to its size, what was written over within it put
    // back, and the packet table as it was.
    bool undone = m_undo.PutBackFile(&m_file, PacketOffset(m_packets), m_unfinished);
    if (m_undo.tableWritten()) {
        undone = WritePacketTable(HeldPacketTable()) == 0 && undone;
    }
    if (!undone) m_rewriteEnd = true;
}

int CafContainer::MendEnd() {
    // Cut back even where the size counted is already right: a write whose
    // own cutting back failed may have left bytes past it.
    if (const int error = m_file.TruncateTo(PacketOffset(FilePackets()))) return error;
    const std::vector<std::uint8_t>& unfinished = m_unfinished.bytes();
    if (!unfinished.empty()) {
        if (const int error = m_file.Overwrite(PacketOffset(m_packets), unfinished.data(), unfinished.size())) {
            return error;
        }
    }
    if (const int error = WritePacketTable(HeldPacketTable())) return error;
    m_rewriteEnd = false;
    return 0;
}

int CafContainer::WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    return m_file.WriteFrom(offset, bytes, size);
}

const CafContainer::PacketTableChunk& CafContainer::HeldPacketTable() {
    return m_frames == 0 ? ReservedPacketTable(&m_table) : PacketTable(FilePackets(), m_frames, &m_table);
}

int CafContainer::WritePacketTable(const PacketTableChunk& chunk) {
    return m_file.Overwrite(m_packTableOffset, chunk.data(), chunk.size());
}

int CafContainer::WriteBatch() {
    m_undo.KeepBeforeBatch(m_unfinished);
    m_unfinished.EncodeWithSearch(&m_encoder, &m_encoded);
    const std::uint64_t offset = PacketOffset(m_packets);
    m_packets += m_unfinished.batchPackets();
    m_unfinished.StartNextBatch(m_encoder.running());
    return WriteAt(offset, m_encoded.data(), m_encoded.size());
}

int CafContainer::WriteUnfinished() {
    const std::size_t from = m_unfinished.FirstChangedByte();
    m_undo.KeepUnfinishedFrom(m_unfinished, from);
    m_unfinished.EncodeNewFrames();
    const std::vector<std::uint8_t>& unfinished = m_unfinished.bytes();
    return WriteAt(PacketOffset(m_packets) + from, unfinished.data() + from, unfinished.size() - from);
}

void CafContainer::TakeFrames(const std::uint8_t* bytes, unsigned frames) {
    m_unfinished.Take(bytes, frames, m_clientLayout);
    m_frames += frames;
}

int CafContainer::Write(const std::uint8_t* bytes, std::size_t size) {
    if (m_clientBytesPerFrame == 0) return EINVAL;
    // Packets of a write that failed, or bytes it wrote over, may still
    // stand at the end of the file: a crash after this write must not leave
    // them behind or between its frames.
    if (m_rewriteEnd) {
        if (const int error = MendEnd()) return error;
    }
    // A failed write leaves the file, and everything held, as they were.
    const std::uint64_t framesBefore = m_frames;
    m_undo.Begin(m_encoder, m_unfinished, m_partialFrame, m_packets, m_frames, m_file.size());
    auto fail = [&](int error) {
        UndoWrite();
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
                if (m_unfinished.BatchWhole()) {
                    if (const int error = WriteBatch()) return fail(error);
                }
            }
        }
        while (size >= m_clientBytesPerFrame) {
            const unsigned frames =
                unsigned(std::min<std::size_t>(size / m_clientBytesPerFrame, m_unfinished.RoomLeft()));
            TakeFrames(bytes, frames);
            bytes += std::size_t(frames) * m_clientBytesPerFrame;
            size -= std::size_t(frames) * m_clientBytesPerFrame;
            if (m_unfinished.BatchWhole()) {
                if (const int error = WriteBatch()) return fail(error);
            }
        }
        m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + size);  // the start of the next frame
        if (m_frames != framesBefore) {
            if (m_unfinished.HasNewFrames()) {
                if (const int error = WriteUnfinished()) return fail(error);
            }
            // Last, once the frames it counts are in the file: a reader of a
            // file whose writer died reads exactly the frames accepted.
            m_undo.MarkTableWritten();
            if (const int error = WritePacketTable(HeldPacketTable())) return fail(error);
        }
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    return 0;
}

int CafContainer::Finish() {
    // Everything accepted is in the file. The unfinished packets are encoded
    // once more, with the search, over the same bytes.
    const std::uint64_t packets = FilePackets();
    bool searched = false;
    try {
        if (m_unfinished.heldFrames() > 0) {
            m_unfinished.EncodeWithSearch(&m_encoder, &m_encoded);
            searched = true;
        }
    } catch (const std::bad_alloc&) {
        // The causal packets stay: the file is complete all the same.
    }
    int error = 0;
    if (m_rewriteEnd) error = m_file.TruncateTo(PacketOffset(packets));
    const std::vector<std::uint8_t>& end = searched ? m_encoded : m_unfinished.bytes();
    if (error == 0 && !end.empty() && (searched || m_rewriteEnd)) {
        error = m_file.Overwrite(PacketOffset(m_packets), end.data(), end.size());
    }
    if (error == 0) error = WritePacketTable(PacketTable(packets, m_frames, &m_table));
    if (error == 0) {
        std::uint8_t dataSize[8];  // completing the file takes no memory
        PutBigEndian(dataSize, 4 + packets * m_encoder.PacketBytes(), 8);  // mChunkSize: edit count and packets
        error = m_file.Overwrite(m_dataSizeOffset, dataSize, sizeof dataSize);
    }
    const int closeError = m_file.Close();
    return error != 0 ? error : closeError;
}

}  // namespace platform
