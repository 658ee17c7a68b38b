#include "platform/codec/Ima4Codec.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace ima4 {

namespace {

// How many samples a candidate starting state is tried on.
constexpr unsigned kStartTrialSamples = 8;

constexpr std::int32_t kHighestHeaderPredictor = 32640;  // 0x7F80: the top nine bits of 32767

// Everything the encoder's inner loop needs for one step index, in one row:
// the decoder's difference and next step index for each nibble magnitude,
// the boundaries between magnitudes' reconstructions (doubled), and 4 / step
// in 16.16 fixed point, rounded up.
struct StepRow {
    std::int32_t difference[8];
    std::int32_t nextIndex[8];
    std::int32_t boundary[8];
    std::int32_t boundaryBelow[8];  // boundary[magnitude - 1]; below none for magnitude 0
    std::uint32_t reciprocal;
};

struct Tables {
    StepRow rows[kMaxStepIndex + 1];
};

constexpr Tables MakeTables() {
    Tables tables{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        StepRow& row = tables.rows[index];
        const std::int32_t step = kStepTable[index];
        for (unsigned magnitude = 0; magnitude < 8; ++magnitude) {
            std::int32_t difference = step >> 3;
            if (magnitude & 4) difference += step;
            if (magnitude & 2) difference += step >> 1;
            if (magnitude & 1) difference += step >> 2;
            row.difference[magnitude] = difference;
            const std::int32_t next = index + kIndexTable[magnitude];
            row.nextIndex[magnitude] = next < 0 ? 0 : next > kMaxStepIndex ? kMaxStepIndex : next;
        }
        for (unsigned magnitude = 0; magnitude < 7; ++magnitude) {
            row.boundary[magnitude] = row.difference[magnitude] + row.difference[magnitude + 1];
        }
        row.boundary[7] = 0x7FFFFFFF;  // nothing lies beyond the largest
        row.boundaryBelow[0] = -1;     // a distance is never negative
        for (unsigned magnitude = 1; magnitude < 8; ++magnitude) row.boundaryBelow[magnitude] = row.boundary[magnitude - 1];
        row.reciprocal = std::uint32_t((4 * 65536 + step - 1) / step);
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// The header keeps the predictor's top nine bits.
std::int32_t HeaderPredictor(std::int32_t predictor) { return predictor & ~0x7F; }

// Squares of errors between 16-bit values fit 32 bits unsigned.
inline std::uint32_t Square(std::int32_t value) { return std::uint32_t(value * std::int64_t(value)); }

inline std::int32_t Clip16(std::int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

// ExpandNibble by table; returns the new predictor.
inline std::int32_t Apply(ChannelState& state, unsigned nibble) {
    const StepRow& row = kTables.rows[state.stepIndex];
    const std::int32_t difference = row.difference[nibble & 7];
    const std::int32_t predictor = Clip16((nibble & 8) ? state.predictor - difference : state.predictor + difference);
    state.stepIndex = row.nextIndex[nibble & 7];
    state.predictor = predictor;
    return predictor;
}

// The magnitude whose reconstruction lies nearest `distance` (0 to 65535):
// the quarter-step interval by one multiplication, corrected down where the
// integer reconstruction levels put the nearest one lower. It can be one
// too low, rarely; EncodeSample weighs the next magnitude up as well.
inline unsigned NearestMagnitude(const StepRow& row, std::int32_t distance) {
    const std::uint32_t interval = (std::uint32_t(distance) * row.reciprocal) >> 16;
    const unsigned magnitude = interval > 7 ? 7 : interval;
    return magnitude - unsigned(2 * distance <= row.boundaryBelow[magnitude]);
}

inline unsigned NearestNibble(const ChannelState& state, std::int32_t sample) {
    const std::int32_t delta = sample - state.predictor;
    return delta < 0 ? 8 | NearestMagnitude(kTables.rows[state.stepIndex], -delta)
                     : NearestMagnitude(kTables.rows[state.stepIndex], delta);
}

// The squared error of encoding `count` samples with the nearest nibble each.
std::uint64_t NearestError(ChannelState state, const std::int16_t* samples, unsigned count) {
    std::uint64_t error = 0;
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
    std::uint64_t bestError = ~std::uint64_t(0);
    auto tryAround = [&](std::int32_t centreIndex, std::int32_t near) {
        const std::int32_t below = HeaderPredictor(near);
        const std::int32_t predictors[2] = {below, below + 128 <= kHighestHeaderPredictor ? below + 128 : below};
        const std::int32_t lowest = std::max(centreIndex - 1, 0), highest = std::min(centreIndex + 1, kMaxStepIndex);
        for (std::int32_t stepIndex = lowest; stepIndex <= highest; ++stepIndex) {
            for (std::int32_t predictor : predictors) {
                if (!DecodersAgree(running, predictor, stepIndex)) continue;
                const ChannelState start{predictor, stepIndex};
                const std::uint64_t error = NearestError(start, samples, kStartTrialSamples);
                if (error < bestError) {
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
// one or the next nearest on the other side of the sample, whichever leads
// to the smaller error over this sample and, when `lookahead`, the next one
// encoded with its nearest nibble.
template <bool lookahead>
inline unsigned EncodeSample(ChannelState& state, std::int32_t sample, std::int32_t next) {
    const StepRow& row = kTables.rows[state.stepIndex];
    const std::int32_t delta = sample - state.predictor;
    const unsigned sign = delta < 0 ? 8 : 0;
    const std::int32_t distance = delta < 0 ? -delta : delta;
    const unsigned nearest = NearestMagnitude(row, distance);
    const unsigned up = sign | (nearest < 7 ? nearest + 1 : nearest);
    const unsigned down = nearest > 0 ? sign | (nearest - 1) : (sign ^ 8);  // from the smallest, the other way
    const unsigned first = sign | nearest;
    const unsigned second = distance > row.difference[nearest] ? up : down;

    ChannelState firstState = state, secondState = state;
    std::uint64_t firstError = Square(sample - Apply(firstState, first));
    std::uint64_t secondError = Square(sample - Apply(secondState, second));
    if (lookahead) {
        ChannelState firstAhead = firstState, secondAhead = secondState;
        firstError += Square(next - Apply(firstAhead, NearestNibble(firstAhead, next)));
        secondError += Square(next - Apply(secondAhead, NearestNibble(secondAhead, next)));
    }
    const bool takeSecond = secondError < firstError;
    state = takeSecond ? secondState : firstState;
    return takeSecond ? second : first;
}

}  // namespace

Encoder::Encoder(unsigned channels)
    : m_running(channels, ChannelState{0, 0}),  // what a decoder holds before the first packet
      m_states(channels),
      m_channelSamples(std::size_t(channels) * kFramesPerPacket) {}

namespace {

// Encodes the 64 samples of `count` (1 or 2) channels side by side. The
// channels are independent, so the processor overlaps their chains of
// dependent steps; the states stay in registers. The lookahead stays within
// the packet, as the next one starts afresh.
template <unsigned count>
void EncodeChannels(ChannelState* states, const std::int16_t* const* samples, std::uint8_t* const* out) {
    ChannelState state[count];
    for (unsigned c = 0; c < count; ++c) state[c] = states[c];
    for (unsigned t = 0; t + 2 < kFramesPerPacket; t += 2) {
        for (unsigned c = 0; c < count; ++c) {
            const unsigned low = EncodeSample<true>(state[c], samples[c][t], samples[c][t + 1]);
            const unsigned high = EncodeSample<true>(state[c], samples[c][t + 1], samples[c][t + 2]);
            out[c][2 + t / 2] = std::uint8_t(low | (high << 4));
        }
    }
    constexpr unsigned t = kFramesPerPacket - 2;
    for (unsigned c = 0; c < count; ++c) {
        const unsigned low = EncodeSample<true>(state[c], samples[c][t], samples[c][t + 1]);
        const unsigned high = EncodeSample<false>(state[c], samples[c][t + 1], 0);
        out[c][2 + t / 2] = std::uint8_t(low | (high << 4));
    }
    for (unsigned c = 0; c < count; ++c) states[c] = state[c];
}

}  // namespace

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
    for (unsigned channel = 0; channel < channelCount; channel += 2) {
        const bool pair = channel + 1 < channelCount;
        const std::int16_t* samples[2] = {m_channelSamples.data() + std::size_t(channel) * kFramesPerPacket,
                                          m_channelSamples.data() + std::size_t(channel + pair) * kFramesPerPacket};
        std::uint8_t* out[2] = {packet + std::size_t(channel) * kBytesPerChannelPacket,
                                packet + std::size_t(channel + pair) * kBytesPerChannelPacket};
        if (pair) {
            EncodeChannels<2>(&m_states[channel], samples, out);
        } else {
            EncodeChannels<1>(&m_states[channel], samples, out);
        }
    }
    m_running = m_states;
}

}  // namespace ima4
}  // namespace platform
