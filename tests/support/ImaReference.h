// IMA 4:1 ADPCM decoding written from the public algorithm, independently of
// the encoder under test, in the two ways decoders handle packet starts:
// restarting from each header, or carrying the running state over when the
// header's step index matches and its predictor lies within 127.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// The decoder's own tables: the quantizer step of each of the 89 step indexes,
// and the index change by a nibble's magnitude (its low three bits).
extern const std::int32_t kReferenceStepTable[89];
extern const std::int32_t kReferenceIndexAdjust[8];

enum class PacketStart { Restart, CarryOver };

// Decodes `packets` packets of `channels` channels; returns interleaved samples.
std::vector<std::int16_t> DecodeIma4(const std::uint8_t* data, std::size_t packets, unsigned channels,
                                     PacketStart start);

// The standard decoder step: one nibble from (predictor, index).
std::int32_t ReferenceExpand(std::int32_t& predictor, std::int32_t& index, unsigned nibble);

// Signal-to-noise ratio of `decoded` against `source`, in decibels, over the
// first `count` samples.
double SnrDb(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& decoded, std::size_t count);

}  // namespace test_support
