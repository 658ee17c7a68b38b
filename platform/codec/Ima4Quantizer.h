// The encoder's tables and its arithmetic for one sample, all in integers:
// a file's bytes must not depend on the processor that wrote it.
#pragma once

#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {
namespace quantizer {

// For each step index, the decoder's 16 differences in ascending order,
// -d7 .. -d0, +d0 .. +d7, each packed with the step index it leads to as
// (difference << 8) | next index; and the step with 4 / step in 16.16 fixed
// point, rounded, above it.
struct Tables {
    std::int32_t entries[kMaxStepIndex + 1][16];
    std::uint32_t stepAndReciprocal[kMaxStepIndex + 1];  // step | reciprocal << 16
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        const std::int32_t step = kStepTable[index];
        for (unsigned magnitude = 0; magnitude < 8; ++magnitude) {
            std::int32_t difference = step >> 3;
            if (magnitude & 4) difference += step;
            if (magnitude & 2) difference += step >> 1;
            if (magnitude & 1) difference += step >> 2;
            const std::int32_t next = index + kIndexTable[magnitude];
            const std::int32_t nextIndex = next < 0 ? 0 : next > kMaxStepIndex ? kMaxStepIndex : next;
            tables.entries[index][8 + magnitude] = difference * 256 + nextIndex;
            tables.entries[index][7 - magnitude] = -difference * 256 + nextIndex;
        }
        const std::uint32_t reciprocal = std::uint32_t((4 * 65536 + step / 2) / step);
        tables.stepAndReciprocal[index] = std::uint32_t(step) | reciprocal << 16;
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// Where an entry stands in its row decides its nibble.
inline unsigned NibbleAt(unsigned position) { return position < 8 ? 15 - position : position - 8; }

inline std::int32_t DifferenceOf(std::int32_t entry) { return entry >> 8; }  // arithmetic shift: entries are signed
inline std::int32_t NextIndexOf(std::int32_t entry) { return entry & 0xFF; }

inline std::int32_t Clip16(std::int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

// The squared error of a 16-bit sample, exact up to 2^30 (an error of
// 32768) and held there: a path that far off is lost either way, and the
// sum of a state's error so far and one sample's stays below 2^31.
constexpr std::int32_t kLargestSquare = std::int32_t(1) << 30;
inline std::int32_t Square(std::int32_t error) {
    const std::uint32_t magnitude = std::uint32_t(error < 0 ? -error : error);
    return magnitude >= 32768 ? kLargestSquare : std::int32_t(magnitude * magnitude);
}

// A difference of -65535 to 65535 in quarter steps of `stepIndex`, rounded,
// at most 7: the larger of the two magnitudes whose reconstructions lie
// either side of it.
inline unsigned Quarters(std::int32_t delta, std::int32_t stepIndex) {
    const std::uint32_t distance = std::uint32_t(delta < 0 ? -delta : delta);
    const std::uint32_t quarters = (distance * (kTables.stepAndReciprocal[stepIndex] >> 16) + 32768) >> 16;
    return quarters > 7 ? 7 : quarters;
}

// The encoder extends a path by three entries: the two either side of the
// difference and the next one further from zero, kept within the row; the
// middle one first, so that of equals the one on the difference's side wins
// (silence stays zero nibbles).
constexpr unsigned kCandidates = 3;
constexpr unsigned kCandidateOrder[kCandidates] = {1, 0, 2};
inline unsigned WindowStart(bool negative, unsigned quarters) {
    return negative ? (quarters >= 6 ? 0 : 6 - quarters) : (quarters >= 6 ? 16 - kCandidates : 7 + quarters);
}

// Whether a decoder that carries its running state over and one that
// restarts from the header start a packet from the same state; a running
// step index of -1 (not known yet) agrees with every header.
inline bool DecodersAgree(const ChannelState& running, const ChannelState& header) {
    if (header.stepIndex != running.stepIndex) return true;  // both take the header
    const std::int32_t distance = header.predictor > running.predictor ? header.predictor - running.predictor
                                                                       : running.predictor - header.predictor;
    return distance > 127 || distance == 0;  // both take the header, or the same value
}

constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// Of the header predictors either side of a sample (the top nine bits
// below it, or 128 above that when there is room), the nearer one.
inline std::int32_t HeaderPredictorNear(std::int32_t sample) {
    const std::int32_t below = sample & ~0x7F;
    return sample - below < 64 || below + 128 > kHighestHeaderPredictor ? below : below + 128;
}

}  // namespace quantizer
}  // namespace ima4
}  // namespace platform
