#include "platform/codec/Ima4Codec.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace ima4 {

namespace {

// How many later samples each nibble choice looks at, continuing with the
// nearest nibble for each. One is worth about half a decibel on music;
// each further one gains less and costs as much.
constexpr unsigned kLookahead = 1;
// How many samples a candidate starting state is tried on.
constexpr unsigned kStartTrialSamples = 8;

constexpr std::int32_t kLowestHeaderPredictor = -32768;
constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// The decoder's difference for each step index and nibble magnitude, and the
// sums of neighbouring differences: twice the point where the nearest
// reconstruction changes from one magnitude to the next.
struct Tables {
    std::int32_t difference[kMaxStepIndex + 1][8];
    std::int32_t boundary[kMaxStepIndex + 1][8];
    std::int32_t nextIndex[kMaxStepIndex + 1][8];
    // 4 / step in 16.16 fixed point, rounded up: distance * reciprocal >> 16
    // is the quarter-step interval the distance falls in.
    std::int32_t reciprocal[kMaxStepIndex + 1];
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
            tables.difference[index][magnitude] = difference;
        }
        for (unsigned magnitude = 0; magnitude < 7; ++magnitude) {
            tables.boundary[index][magnitude] =
                tables.difference[index][magnitude] + tables.difference[index][magnitude + 1];
        }
        tables.boundary[index][7] = 0x7FFFFFFF;  // nothing lies beyond the largest
        tables.reciprocal[index] = (4 * 65536 + step - 1) / step;
        for (unsigned magnitude = 0; magnitude < 8; ++magnitude) {
            const std::int32_t next = index + kIndexTable[magnitude];
            tables.nextIndex[index][magnitude] = next < 0 ? 0 : next > kMaxStepIndex ? kMaxStepIndex : next;
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// The header keeps the predictor's top nine bits.
std::int32_t HeaderPredictor(std::int32_t predictor) { return predictor & ~0x7F; }

std::int64_t Square(std::int32_t value) { return std::int64_t(value) * value; }

// The encoder's inner loops run on data no branch predictor can guess, so
// they are written as arithmetic and conditional moves.

// All ones when `condition` holds, else zero.
inline std::int32_t Mask(bool condition) { return -std::int32_t(condition); }

inline std::int32_t Clip16(std::int32_t value) { return std::min(std::max(value, -32768), 32767); }

// ExpandNibble by table.
inline std::int32_t Apply(ChannelState& state, unsigned nibble) {
    const std::int32_t difference = kTables.difference[state.stepIndex][nibble & 7];
    const std::int32_t negative = Mask((nibble & 8) != 0);
    const std::int32_t predictor = Clip16(state.predictor + ((difference ^ negative) - negative));
    state.stepIndex = kTables.nextIndex[state.stepIndex][nibble & 7];
    state.predictor = predictor;
    return predictor;
}

// The magnitude whose reconstruction lies nearest `distance` (>= 0).
inline unsigned NearestMagnitude(std::int32_t stepIndex, std::int32_t distance) {
    // The quarter-step interval by one multiplication, then one correction
    // where the integer reconstruction levels put the nearest a magnitude
    // lower. (It can be one too low, rarely; the lookahead weighs the next
    // magnitude up as well.)
    const std::int64_t interval = (std::int64_t(distance) * kTables.reciprocal[stepIndex]) >> 16;
    unsigned magnitude = unsigned(std::min<std::int64_t>(interval, 7));
    magnitude -= unsigned(magnitude > 0 && 2 * distance <= kTables.boundary[stepIndex][magnitude - 1]);
    return magnitude;
}

inline unsigned NearestNibble(const ChannelState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    const std::int32_t negative = delta >> 31;
    return (unsigned(negative) & 8) | NearestMagnitude(state.stepIndex, (delta ^ negative) - negative);
}

// The squared error of encoding `count` samples with the nearest nibble each.
std::int64_t NearestError(ChannelState state, const std::int16_t* samples, unsigned count) {
    std::int64_t error = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::int32_t sample = samples[i];
        error += Square(sample - Apply(state, NearestNibble(state, sample)));
    }
    return error;
}

// Whether a decoder that carries its running state over and one that
// restarts from the header start this packet from the same state.
bool DecodersAgree(const ChannelState& running, std::int32_t headerPredictor, std::int32_t headerStepIndex) {
    if (headerStepIndex != running.stepIndex) return true;  // both take the header
    const std::int32_t distance = std::abs(headerPredictor - running.predictor);
    return distance > 127 || distance == 0;  // both take the header, or the same value
}

// The step index whose step is nearest the packet's first sample-to-sample
// changes: where a packet starts a louder passage, the running step index is
// far too small.
std::int32_t StepIndexForChanges(const ChannelState& running, const std::int16_t* samples) {
    std::int32_t largest = std::abs(samples[0] - running.predictor);
    for (unsigned i = 1; i < 4; ++i) largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    // Usually near the running index: walk from there.
    std::int32_t index = running.stepIndex;
    while (index < kMaxStepIndex && kStepTable[index] < largest) ++index;
    while (index > 0 && kStepTable[index - 1] >= largest) --index;
    return index;
}

// The starting state for a packet: of those on which both kinds of decoder
// agree, the one that encodes the first samples best. Tried: the step
// indexes next to the running one, with the two header predictors around
// the running predictor; and the step indexes next to one fitted to the
// first changes, with the two header predictors around the first sample.
ChannelState ChooseStart(const ChannelState& running, const std::int16_t* samples) {
    ChannelState best = running;  // replaced: a neighbouring step index always agrees
    std::int64_t bestError = -1;
    auto tryAround = [&](std::int32_t centreIndex, std::int32_t near) {
        const std::int32_t below = HeaderPredictor(near);
        const std::int32_t predictors[2] = {below, below + 128 <= kHighestHeaderPredictor ? below + 128 : below};
        const std::int32_t lowest = std::max(centreIndex - 1, 0), highest = std::min(centreIndex + 1, kMaxStepIndex);
        for (std::int32_t stepIndex = lowest; stepIndex <= highest; ++stepIndex) {
            for (std::int32_t predictor : predictors) {
                if (!DecodersAgree(running, predictor, stepIndex)) continue;
                const ChannelState start{predictor, stepIndex};
                const std::int64_t error = NearestError(start, samples, kStartTrialSamples);
                if (bestError < 0 || error < bestError) {
                    bestError = error;
                    best = start;
                }
            }
        }
    };
    tryAround(running.stepIndex, running.predictor);
    const std::int32_t fitted = StepIndexForChanges(running, samples);
    if (std::abs(fitted - running.stepIndex) > 1) tryAround(fitted, samples[0]);
    return best;
}

// Chooses one nibble for `sample` from `state` and applies it: the nearest
// one or the next nearest, whichever leads to the smaller error over the
// `ahead` samples after it. Written without branches on the data, which no
// predictor could guess.
inline unsigned EncodeSample(ChannelState& state, std::int32_t sample, const std::int16_t* next, unsigned ahead) {
    const std::int32_t delta = sample - state.predictor;
    const std::int32_t negative = delta >> 31;
    const unsigned sign = unsigned(negative) & 8;
    const std::int32_t distance = (delta ^ negative) - negative;
    const unsigned nearest = NearestMagnitude(state.stepIndex, distance);
    // The other side of the distance: one magnitude up (the largest stays),
    // or one down, or from the smallest the smallest step the other way.
    const bool beyond = distance > kTables.difference[state.stepIndex][nearest];
    const unsigned up = sign | (nearest + unsigned(nearest < 7));
    const unsigned down = nearest > 0 ? sign | (nearest - 1) : (sign ^ 8);
    const unsigned second = beyond ? up : down;
    const unsigned first = sign | nearest;

    ChannelState firstState = state, secondState = state;
    const std::int32_t firstMiss = sample - Apply(firstState, first);
    const std::int32_t secondMiss = sample - Apply(secondState, second);
    std::int64_t firstError = Square(firstMiss), secondError = Square(secondMiss);
    ChannelState firstAhead = firstState, secondAhead = secondState;
    for (unsigned i = 0; i < ahead; ++i) {
        const std::int32_t later = next[i];
        firstError += Square(later - Apply(firstAhead, NearestNibble(firstAhead, later)));
        secondError += Square(later - Apply(secondAhead, NearestNibble(secondAhead, later)));
    }
    const std::int32_t takeSecond = Mask(secondError < firstError);
    state.predictor = (secondState.predictor & takeSecond) | (firstState.predictor & ~takeSecond);
    state.stepIndex = (secondState.stepIndex & takeSecond) | (firstState.stepIndex & ~takeSecond);
    return (second & unsigned(takeSecond)) | (first & ~unsigned(takeSecond));
}

}  // namespace

Encoder::Encoder(unsigned channels)
    : m_running(channels, ChannelState{0, 0}),  // what a decoder holds before the first packet
      m_states(channels),
      m_channelSamples(std::size_t(channels) * kFramesPerPacket) {}

void Encoder::EncodePacket(const std::int16_t* frames, std::uint8_t* packet) {
    const unsigned channelCount = channels();
    for (unsigned channel = 0; channel < channelCount; ++channel) {
        std::int16_t* samples = &m_channelSamples[std::size_t(channel) * kFramesPerPacket];
        for (unsigned t = 0; t < kFramesPerPacket; ++t) samples[t] = frames[t * channelCount + channel];
        m_states[channel] = ChooseStart(m_running[channel], samples);
        const std::uint32_t header =
            (std::uint32_t(m_states[channel].predictor) & 0xFF80) | std::uint32_t(m_states[channel].stepIndex);
        std::uint8_t* out = packet + std::size_t(channel) * kBytesPerChannelPacket;
        out[0] = std::uint8_t(header >> 8);  // big-endian header
        out[1] = std::uint8_t(header);
    }
    // The channels are independent: encoding them side by side lets the
    // processor overlap their chains of dependent steps.
    for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
        // Lookahead stays within the packet: the next one starts afresh.
        const unsigned aheadLow = std::min(kFramesPerPacket - 1 - t, kLookahead);
        const unsigned aheadHigh = std::min(kFramesPerPacket - 2 - t, kLookahead);
        for (unsigned channel = 0; channel < channelCount; ++channel) {
            const std::int16_t* samples = &m_channelSamples[std::size_t(channel) * kFramesPerPacket];
            ChannelState& state = m_states[channel];
            const unsigned low = EncodeSample(state, samples[t], samples + t + 1, aheadLow);
            const unsigned high = EncodeSample(state, samples[t + 1], samples + t + 2, aheadHigh);
            packet[std::size_t(channel) * kBytesPerChannelPacket + 2 + t / 2] = std::uint8_t(low | (high << 4));
        }
    }
    for (unsigned channel = 0; channel < channelCount; ++channel) m_running[channel] = m_states[channel];
}

}  // namespace ima4
}  // namespace platform
