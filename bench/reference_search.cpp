// A slow, wide search of IMA 4:1 ADPCM packets, the yardstick the shipped
// encoder's search is measured against, never shipped: for every channel
// of every packet, the best few paths of every step index (by squared
// error so far, distinct predictors), each extended by all sixteen
// nibbles, from every header on which decoders agree given the packet
// before (packets are searched in order, so the rule is met exactly).
// Writes what every decoder decodes from its packets.
//
//   qora_reference_search CHANNELS IN.raw OUT.raw    s16le, interleaved
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "platform/codec/Ima4Quantizer.h"

namespace {

using platform::ima4::ChannelState;
using platform::ima4::ExpandNibble;
using platform::ima4::kFramesPerPacket;
using platform::ima4::kMaxStepIndex;

constexpr int kStates = kMaxStepIndex + 1;
constexpr int kPerIndex = 4;  // paths kept at each step index
constexpr int kSlots = kStates * kPerIndex;

struct Path {
    std::int64_t error;
    std::int32_t predictor;
    std::int32_t parent;  // slot before, or for the first sample the start's step index, +kStates for the upper header
    std::uint8_t nibble;
};

// Keeps `candidate` among the best kPerIndex of `paths` (sorted, error
// ascending), one per predictor.
void Offer(Path* paths, const Path& candidate) {
    for (int k = 0; k < kPerIndex; ++k) {
        if (paths[k].predictor == candidate.predictor && paths[k].error <= candidate.error) return;
    }
    int at = kPerIndex;
    while (at > 0 && paths[at - 1].error > candidate.error) --at;
    if (at == kPerIndex) return;
    // A worse path of the same predictor goes.
    int same = kPerIndex - 1;
    for (int k = at; k < kPerIndex; ++k) {
        if (paths[k].predictor == candidate.predictor) {
            same = k;
            break;
        }
    }
    for (int k = same; k > at; --k) paths[k] = paths[k - 1];
    paths[at] = candidate;
}

// Searches one packet of one channel; returns the state after it and
// writes the decoded samples.
ChannelState SearchPacket(const std::int32_t* in, const ChannelState& before, std::int16_t* decoded) {
    static std::vector<Path> trace((kFramesPerPacket) * kSlots);
    const Path dead{INT64_MAX, 0, -1, 0};
    std::vector<Path> now(kSlots, dead), next(kSlots, dead);
    const std::int32_t lower = in[0] & ~0x7F;
    for (int index = 0; index < kStates; ++index) {
        for (int upper = 0; upper < 2; ++upper) {
            const ChannelState start{lower + 128 * upper, index};
            if (start.predictor > platform::ima4::quantizer::kHighestHeaderPredictor) continue;
            if (!platform::ima4::quantizer::DecodersAgree(before, start)) continue;
            for (unsigned nibble = 0; nibble < 16; ++nibble) {
                ChannelState state = start;
                const std::int64_t e = in[0] - ExpandNibble(state, nibble);
                Offer(&next[state.stepIndex * kPerIndex], Path{e * e, state.predictor, index + kStates * upper, std::uint8_t(nibble)});
            }
        }
    }
    for (int s = 0; s < kSlots; ++s) trace[s] = next[s];
    for (unsigned t = 1; t < kFramesPerPacket; ++t) {
        now.swap(next);
        std::fill(next.begin(), next.end(), dead);
        for (int slot = 0; slot < kSlots; ++slot) {
            const Path& path = now[slot];
            if (path.parent < 0) continue;
            for (unsigned nibble = 0; nibble < 16; ++nibble) {
                ChannelState state{path.predictor, slot / kPerIndex};
                const std::int64_t e = in[t] - ExpandNibble(state, nibble);
                Offer(&next[state.stepIndex * kPerIndex], Path{path.error + e * e, state.predictor, slot, std::uint8_t(nibble)});
            }
        }
        for (int s = 0; s < kSlots; ++s) trace[t * kSlots + s] = next[s];
    }
    int best = 0;
    for (int s = 1; s < kSlots; ++s) best = next[s].error < next[best].error ? s : best;
    const ChannelState end{next[best].predictor, best / kPerIndex};
    unsigned nibbles[kFramesPerPacket];
    int slot = best;
    for (unsigned t = kFramesPerPacket; t-- > 0;) {
        nibbles[t] = trace[t * kSlots + slot].nibble;
        slot = trace[t * kSlots + slot].parent;
    }
    ChannelState state{lower + 128 * (slot / kStates), slot % kStates};
    for (unsigned t = 0; t < kFramesPerPacket; ++t) decoded[t] = std::int16_t(ExpandNibble(state, nibbles[t]));
    return end;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qora_reference_search CHANNELS IN.raw OUT.raw\n");
        return 2;
    }
    const unsigned channels = unsigned(std::atoi(argv[1]));
    FILE* in = std::fopen(argv[2], "rb");
    if (!in || channels == 0) return 1;
    std::vector<std::int16_t> samples;
    std::int16_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 2, 4096, in)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(in);
    const std::size_t packets = samples.size() / channels / kFramesPerPacket;  // the part packet is left out
    std::vector<std::int16_t> decoded(samples.size(), 0);
    std::vector<ChannelState> running(channels, ChannelState{0, 0});
    std::int32_t packet[kFramesPerPacket];
    std::int16_t out[kFramesPerPacket];
    for (std::size_t p = 0; p < packets; ++p) {
        for (unsigned c = 0; c < channels; ++c) {
            const std::size_t first = p * kFramesPerPacket * channels + c;
            for (unsigned t = 0; t < kFramesPerPacket; ++t) packet[t] = samples[first + t * channels];
            running[c] = SearchPacket(packet, running[c], out);  // the first against what decoders hold before it
            for (unsigned t = 0; t < kFramesPerPacket; ++t) decoded[first + t * channels] = out[t];
        }
    }
    decoded.resize(packets * kFramesPerPacket * channels);
    FILE* output = std::fopen(argv[3], "wb");
    if (!output || std::fwrite(decoded.data(), 2, decoded.size(), output) != decoded.size() || std::fclose(output) != 0) return 1;
    return 0;
}
