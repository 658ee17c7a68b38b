#include "platform/containers/CafContainer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/audiofile/Status.h"
#include "platform/audiofile/StreamFormats.h"
#include "platform/codec/Ima4CausalChoice.h"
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
const ByteWriter& PacketTable(std::uint64_t packets, std::uint64_t frames, ByteWriter* into) {
    ByteWriter& table = *into;
    table.Clear();
    table.Code(kPacketTableChunk);                               // mChunkType
    table.I64(kPacketTableSize);                                 // mChunkSize
    table.I64(std::int64_t(packets));                            // mNumberPackets
    table.I64(std::int64_t(frames));                             // mNumberValidFrames
    table.U32(0);                                                // mPrimingFrames
    table.U32(std::uint32_t(packets * ima4::kFramesPerPacket - frames));  // mRemainderFrames
    return table;
}

// The room the header reserves for it, as it stands until frames are accepted.
const ByteWriter& ReservedPacketTable(ByteWriter* into) {
    ByteWriter& reserved = *into;
    reserved.Clear();
    reserved.Code(kFreeChunk);
    reserved.I64(kPacketTableSize);
    reserved.Zeros(kPacketTableSize);
    return reserved;
}

}  // namespace

CafContainer::CafContainer(const AudioStreamBasicDescription& format)
    : m_format(format),
      m_encoder(format.mChannelsPerFrame),
      m_batchPackets(BatchPackets(format.mChannelsPerFrame)),
      m_heldSamples(std::size_t(m_batchPackets) * ima4::kFramesPerPacket * format.mChannelsPerFrame),
      m_causal(m_encoder.running()) {
    ReservedPacketTable(&m_table);  // its room, so that no later table or size written allocates
}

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

void CafContainer::BeginUndo() {
    Undo& undo = m_undo;
    undo.encoder = m_encoder.running();
    undo.causal = m_causal;
    undo.heldFrames = m_heldFrames;
    undo.partialFrame = m_partialFrame;
    undo.packets = m_packets;
    undo.frames = m_frames;
    undo.fileSize = m_file.size();
    undo.samplesSaved = undo.unfinishedSaved = undo.tableWritten = false;
}

void CafContainer::SaveUnfinishedFrom(std::size_t from) {
    // A write changes the unfinished packets from its first change on: a
    // batch from the start, or the causal extension at its end, which no
    // change follows. Marked saved only once the copy is whole: a copy that
    // ran out of memory must not be put back.
    if (m_undo.unfinishedSaved) return;
    const std::size_t start = std::min(from, m_unfinished.size());
    m_undo.unfinished.assign(m_unfinished.begin() + std::ptrdiff_t(start), m_unfinished.end());
    m_undo.from = start;
    m_undo.unfinishedSaved = true;
}

void CafContainer::UndoWrite() {
    const Undo& undo = m_undo;
    m_encoder.Restore(undo.encoder);
    m_causal = undo.causal;
    if (undo.samplesSaved) std::copy(undo.heldSamples.begin(), undo.heldSamples.end(), m_heldSamples.begin());
    m_heldFrames = undo.heldFrames;
    m_causalFrames = undo.heldFrames;
    m_partialFrame = undo.partialFrame;
    m_packets = undo.packets;
    m_frames = undo.frames;
    if (undo.unfinishedSaved) {
        m_unfinished.resize(undo.from);
        m_unfinished.insert(m_unfinished.end(), undo.unfinished.begin(), undo.unfinished.end());
    } else {
        m_unfinished.resize(std::size_t(UnfinishedPackets(undo.heldFrames)) * m_encoder.PacketBytes());
    }
    // The file cut back to its size, what was written over within it put
    // back, and the packet table as it was.
    bool undone = m_file.TruncateTo(undo.fileSize) == 0;
    if (undo.unfinishedSaved && undo.from < m_unfinished.size()) {
        undone = m_file.Overwrite(PacketOffset(m_packets) + undo.from, m_unfinished.data() + undo.from,
                                  m_unfinished.size() - undo.from) == 0 && undone;
    }
    if (undo.tableWritten) {
        undone = WritePacketTable(HeldPacketTable()) == 0 && undone;
    }
    if (!undone) m_rewriteEnd = true;
}

int CafContainer::MendEnd() {
    // Cut back even where the size counted is already right: a write whose
    // own cutting back failed may have left bytes past it.
    if (const int error = m_file.TruncateTo(PacketOffset(FilePackets()))) return error;
    if (!m_unfinished.empty()) {
        if (const int error = m_file.Overwrite(PacketOffset(m_packets), m_unfinished.data(), m_unfinished.size())) {
            return error;
        }
    }
    if (const int error = WritePacketTable(HeldPacketTable())) return error;
    m_rewriteEnd = false;
    return 0;
}

int CafContainer::WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    const std::uint64_t end = m_file.size();
    const std::size_t within = std::size_t(std::min<std::uint64_t>(end - offset, size));
    if (within > 0) {
        if (const int error = m_file.Overwrite(offset, bytes, within)) return error;
    }
    return within < size ? m_file.Append(bytes + within, size - within) : 0;
}

const ByteWriter& CafContainer::HeldPacketTable() {
    return m_frames == 0 ? ReservedPacketTable(&m_table) : PacketTable(FilePackets(), m_frames, &m_table);
}

int CafContainer::WritePacketTable(const ByteWriter& chunk) {
    return m_file.Overwrite(m_packTableOffset, chunk.bytes().data(), chunk.size());
}

int CafContainer::WriteBatch() {
    const unsigned channels = m_format.mChannelsPerFrame;
    if (!m_undo.samplesSaved) {
        m_undo.heldSamples.assign(m_heldSamples.begin(),
                                  m_heldSamples.begin() + std::ptrdiff_t(std::size_t(m_undo.heldFrames) * channels));
        m_undo.samplesSaved = true;  // as the unfinished packets are, once the copy is whole
    }
    SaveUnfinishedFrom(0);
    m_encoded.resize(std::size_t(m_batchPackets) * m_encoder.PacketBytes());
    m_encoder.EncodePackets(m_heldSamples.data(), m_batchPackets, m_encoded.data());
    const std::uint64_t offset = PacketOffset(m_packets);
    m_packets += m_batchPackets;
    m_heldFrames = m_causalFrames = 0;
    m_unfinished.clear();
    m_causal = m_encoder.running();
    return WriteAt(offset, m_encoded.data(), m_encoded.size());
}

int CafContainer::WriteUnfinished() {
    using ima4::kBytesPerChannelPacket;
    using ima4::kFramesPerPacket;
    const unsigned channels = m_format.mChannelsPerFrame;
    const std::size_t packetBytes = m_encoder.PacketBytes();
    const unsigned first = m_causalFrames;
    // The first byte that changes: channel 0's nibble of the first new
    // frame, or the header of the packet that frame begins.
    const unsigned firstPosition = first % kFramesPerPacket;
    const std::size_t from = std::size_t(first / kFramesPerPacket) * packetBytes + (firstPosition == 0 ? 0 : 2 + firstPosition / 2);
    SaveUnfinishedFrom(from);
    m_unfinished.resize(std::size_t(UnfinishedPackets(m_heldFrames)) * packetBytes);
    auto setNibble = [](std::uint8_t* block, unsigned position, unsigned nibble) {
        std::uint8_t& byte = block[2 + position / 2];  // the earlier sample of a pair in the low nibble
        byte = std::uint8_t(position % 2 ? (byte & 0x0F) | (nibble << 4) : (byte & 0xF0) | nibble);
    };
    // The padding of an unfinished last packet: from where its frames end,
    // a few samples of the nearest approach to silence, then nibbles that
    // hold whatever level they start from while the step shrinks (+ and -
    // the smallest difference by turns), so that padding left from an
    // earlier write never leads far off. A reader that keeps to the packet
    // table never plays it.
    constexpr unsigned kFade = 8;
    const unsigned lastFrames = m_heldFrames % kFramesPerPacket;
    const unsigned fadeEnd = lastFrames == 0 ? 0 : std::min(kFramesPerPacket, lastFrames + kFade);
    std::uint8_t* packet = m_unfinished.data() + m_unfinished.size() - packetBytes;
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
            std::uint8_t* blocks = m_unfinished.data() + std::size_t(f / kFramesPerPacket) * packetBytes +
                                   std::size_t(group) * kBytesPerChannelPacket;
            const std::int16_t* samples = m_heldSamples.data() + std::size_t(f) * channels + group;
            for (unsigned k = 0; k < count; ++k) {
                std::uint8_t* block = blocks + std::size_t(k) * kBytesPerChannelPacket;
                if (position == 0) {
                    states[k] = ima4::CausalStart(states[k], samples[k]);
                    ima4::PutHeader(states[k], block);
                }
                setNibble(block, position, ima4::CausalStep(states[k], samples[k]));
            }
        }
        std::copy(states, states + count, m_causal.begin() + group);
        std::uint8_t* blocks = packet + std::size_t(group) * kBytesPerChannelPacket;
        for (unsigned position = lastFrames; position < fadeEnd; ++position) {
            for (unsigned k = 0; k < count; ++k) {
                setNibble(blocks + std::size_t(k) * kBytesPerChannelPacket, position, ima4::CausalStep(states[k], 0));
            }
        }
    }
    // Past the fade an earlier write's padding is the holding one already:
    // it is written only in a last packet this write began.
    const bool begun = lastFrames != 0 && first <= m_heldFrames - lastFrames;
    for (unsigned c = 0; begun && c < channels; ++c) {
        for (unsigned position = fadeEnd; position < kFramesPerPacket; ++position) {
            setNibble(packet + std::size_t(c) * kBytesPerChannelPacket, position, position % 2 ? 8 : 0);
        }
    }
    m_causalFrames = m_heldFrames;
    return WriteAt(PacketOffset(m_packets) + from, m_unfinished.data() + from, m_unfinished.size() - from);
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
    // Packets of a write that failed, or bytes it wrote over, may still
    // stand at the end of the file: a crash after this write must not leave
    // them behind or between its frames.
    if (m_rewriteEnd) {
        if (const int error = MendEnd()) return error;
    }
    // A failed write leaves the file, and everything held, as they were.
    BeginUndo();
    auto fail = [&](int error) {
        UndoWrite();
        return error;
    };
    try {
        const unsigned batchFrames = m_batchPackets * ima4::kFramesPerPacket;
        // The rest of a frame begun in an earlier call.
        if (!m_partialFrame.empty()) {
            const std::size_t missing = std::min<std::size_t>(m_clientBytesPerFrame - m_partialFrame.size(), size);
            m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + missing);
            bytes += missing;
            size -= missing;
            if (m_partialFrame.size() == m_clientBytesPerFrame) {
                TakeFrames(m_partialFrame.data(), 1);
                m_partialFrame.clear();
                if (m_heldFrames == batchFrames) {
                    if (const int error = WriteBatch()) return fail(error);
                }
            }
        }
        while (size >= m_clientBytesPerFrame) {
            const unsigned frames =
                unsigned(std::min<std::size_t>(size / m_clientBytesPerFrame, batchFrames - m_heldFrames));
            TakeFrames(bytes, frames);
            bytes += std::size_t(frames) * m_clientBytesPerFrame;
            size -= std::size_t(frames) * m_clientBytesPerFrame;
            if (m_heldFrames == batchFrames) {
                if (const int error = WriteBatch()) return fail(error);
            }
        }
        m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + size);  // the start of the next frame
        if (m_frames != m_undo.frames) {
            if (m_heldFrames > m_causalFrames) {
                if (const int error = WriteUnfinished()) return fail(error);
            }
            // Last, once the frames it counts are in the file: a reader of a
            // file whose writer died reads exactly the frames accepted.
            m_undo.tableWritten = true;
            if (const int error = WritePacketTable(HeldPacketTable())) return fail(error);
        }
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    return 0;
}

int CafContainer::Finish() {
    // Everything accepted is in the file. The unfinished packets are encoded
    // once more, with the search: the whole ones together, then the padded
    // one from where they end, as a write of all of them at once would have.
    const std::uint64_t packets = FilePackets();
    bool searched = false;
    try {
        if (m_heldFrames > 0) {
            const unsigned channels = m_format.mChannelsPerFrame;
            const unsigned whole = m_heldFrames / ima4::kFramesPerPacket, rest = m_heldFrames % ima4::kFramesPerPacket;
            m_encoded.resize(m_unfinished.size());
            m_encoder.EncodePackets(m_heldSamples.data(), whole, m_encoded.data());
            if (rest > 0) {
                std::int16_t* padded = m_heldSamples.data() + std::size_t(whole) * ima4::kFramesPerPacket * channels;
                std::fill(padded + std::size_t(rest) * channels, padded + std::size_t(ima4::kFramesPerPacket) * channels, 0);
                m_encoder.EncodePacket(padded, m_encoded.data() + std::size_t(whole) * m_encoder.PacketBytes());
            }
            searched = true;
        }
    } catch (const std::bad_alloc&) {
        // The causal packets stay: the file is complete all the same.
    }
    int error = 0;
    if (m_rewriteEnd) error = m_file.TruncateTo(PacketOffset(packets));
    const std::vector<std::uint8_t>& end = searched ? m_encoded : m_unfinished;
    if (error == 0 && !end.empty() && (searched || m_rewriteEnd)) {
        error = m_file.Overwrite(PacketOffset(m_packets), end.data(), end.size());
    }
    if (error == 0) error = WritePacketTable(PacketTable(packets, m_frames, &m_table));
    if (error == 0) {
        ByteWriter& dataSize = m_table;  // its room: completing the file takes no memory
        dataSize.Clear();
        dataSize.I64(std::int64_t(4 + packets * m_encoder.PacketBytes()));  // mChunkSize: edit count and packets
        error = m_file.Overwrite(m_dataSizeOffset, dataSize.bytes().data(), dataSize.size());
    }
    const int closeError = m_file.Close();
    return error != 0 ? error : closeError;
}

}  // namespace platform
