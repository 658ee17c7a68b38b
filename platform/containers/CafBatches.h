// How many packets a CAF file's writer encodes with the encoder's search at
// once: as many as make up 64 Ki samples, at least one. A batch that large
// keeps the search's threads busy, and costs a small write no more per
// frame than a large one. Frames wait in the file, encoded by cheap causal
// choices, until their batch is whole; a host whose writes hold whole
// batches (qoraconv) leaves none waiting, and so has none of them encoded
// twice.
#pragma once

#include <cstddef>

#include "platform/codec/Ima4Codec.h"

namespace platform {

constexpr std::size_t kCafBatchSamples = 65536;

inline unsigned CafBatchPackets(unsigned channels) {
    const std::size_t packets = kCafBatchSamples / ima4::kFramesPerPacket / channels;  // divided, never multiplied
    return packets > 0 ? unsigned(packets) : 1;
}

inline std::size_t CafBatchFrames(unsigned channels) {
    return std::size_t(CafBatchPackets(channels)) * ima4::kFramesPerPacket;
}

}  // namespace platform
