// What one write of a CAF file changes, kept from its start so that a write
// that fails, or is refused memory, can be put back, in memory and in the
// file. A member of the writer, used write after write, so that a small
// write allocates nothing. Between writes every held frame is in the
// unfinished packets, so the held frames alone say how many of them are
// encoded and how long they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "platform/containers/UnfinishedPackets.h"
#include "platform/fileio/FileIO.h"

namespace platform {

class CafWriteUndo {
public:
    // At the start of a write: what any write changes.
    void Begin(const ima4::Encoder& encoder, const UnfinishedPackets& unfinished,
               const std::vector<std::uint8_t>& partialFrame, std::uint64_t packets, std::uint64_t frames,
               std::uint64_t fileSize);
    // Before a batch is encoded over them: the held samples and all of the
    // unfinished packets.
    void KeepBeforeBatch(const UnfinishedPackets& unfinished);
    // Before the unfinished packets change from byte `from` on: a batch
    // changes them from the start, the causal extension at its end, which
    // no change follows, so only the first call of a write keeps them.
    void KeepUnfinishedFrom(const UnfinishedPackets& unfinished, std::size_t from);
    // Before the write brings the packet table up to date.
    void MarkTableWritten() { m_tableWritten = true; }

    // Puts back in memory what the write changed.
    void PutBack(ima4::Encoder* encoder, UnfinishedPackets* unfinished, std::vector<std::uint8_t>* partialFrame,
                 std::uint64_t* packets, std::uint64_t* frames) const;
    // Then in the file, where the put-back unfinished packets start at
    // `unfinishedOffset`: cut back to its size and what was written over
    // within it put back; false where that failed. The packet table, if
    // written, is the writer's to write again.
    bool PutBackFile(OutputFile* file, std::uint64_t unfinishedOffset, const UnfinishedPackets& unfinished) const;
    bool tableWritten() const { return m_tableWritten; }

private:
    std::vector<ima4::ChannelState> m_encoder, m_causal;
    unsigned m_heldFrames = 0;
    std::vector<std::uint8_t> m_partialFrame;
    std::uint64_t m_packets = 0, m_frames = 0, m_fileSize = 0;
    // Taken before the write first changes them, and marked kept only once
    // the copy is whole: a copy that ran out of memory must not be put back.
    bool m_samplesKept = false, m_unfinishedKept = false;
    std::vector<std::int16_t> m_heldSamples;
    std::size_t m_from = 0;
    std::vector<std::uint8_t> m_unfinished;  // from `m_from` on
    bool m_tableWritten = false;
};

}  // namespace platform
