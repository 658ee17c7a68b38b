/*
 * Copies what a CAF write is about to change and restores it if the write fails. Begin takes the
 * small state every time, while samples and packet bytes are copied only when a Keep call precedes
 * their change. PutBack has to run before PutBackFile, which writes from the packet bytes already
 * restored in memory.
 */
#include "platform/containers/CafWriteUndo.h"

#include <algorithm>

namespace platform {

void CafWriteUndo::Begin(const ima4::Encoder& encoder, const UnfinishedPackets& unfinished,
                         const std::vector<std::uint8_t>& partialFrame, std::uint64_t packets, std::uint64_t frames,
                         std::uint64_t fileSize) {
    m_encoder = encoder.running();
    m_causal = unfinished.causalStates();
    m_heldFrames = unfinished.heldFrames();
    m_partialFrame = partialFrame;
    m_packets = packets;
    m_frames = frames;
    m_fileSize = fileSize;
    // Lowered flags make PutBack ignore the copies an earlier write left in the vectors.
    m_samplesKept = m_unfinishedKept = m_tableWritten = false;
}

void CafWriteUndo::KeepBeforeBatch(const UnfinishedPackets& unfinished) {
    if (!m_samplesKept) {
        const std::vector<std::int16_t>& samples = unfinished.heldSamples();
        // The count is from Begin, so frames taken since are left out: 10 held stereo frames give
        // 20 samples.
        m_heldSamples.assign(samples.begin(),
                             samples.begin() + std::ptrdiff_t(std::size_t(m_heldFrames) * unfinished.channels()));
        m_samplesKept = true;
    }
    KeepUnfinishedFrom(unfinished, 0);
}

void CafWriteUndo::KeepUnfinishedFrom(const UnfinishedPackets& unfinished, std::size_t from) {
    if (m_unfinishedKept) return;
    const std::vector<std::uint8_t>& bytes = unfinished.bytes();
    // When `from` equals the length, the copy is empty and putting back only cuts the extension
    // off.
    const std::size_t start = std::min(from, bytes.size());
    m_unfinished.assign(bytes.begin() + std::ptrdiff_t(start), bytes.end());
    m_from = start;
    m_unfinishedKept = true;
}

void CafWriteUndo::PutBack(ima4::Encoder* encoder, UnfinishedPackets* unfinished,
                           std::vector<std::uint8_t>* partialFrame, std::uint64_t* packets,
                           std::uint64_t* frames) const {
    encoder->Restore(m_encoder);
    unfinished->PutBack(m_heldFrames, m_causal);
    if (m_samplesKept) unfinished->PutBackSamples(m_heldSamples);
    // This follows the resize in PutBack, which zero-fills whatever a finished batch had cleared.
    if (m_unfinishedKept) unfinished->PutBackBytes(m_from, m_unfinished);
    *partialFrame = m_partialFrame;
    *packets = m_packets;
    *frames = m_frames;
}

bool CafWriteUndo::PutBackFile(OutputFile* file, std::uint64_t unfinishedOffset,
                               const UnfinishedPackets& unfinished) const {
    bool undone = file->TruncateTo(m_fileSize) == 0;
    const std::vector<std::uint8_t>& bytes = unfinished.bytes();
    if (m_unfinishedKept && m_from < bytes.size()) {
        // The call stands before `undone` so that it is tried even after a failed truncation.
        undone = file->Overwrite(unfinishedOffset + m_from, bytes.data() + m_from, bytes.size() - m_from) == 0 && undone;
    }
    return undone;
}

}  // namespace platform
