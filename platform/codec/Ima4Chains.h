// The encoder's inner loop: 64 samples of one channel of one packet (a
// chain), searched with a pruned trellis from a few headers fitted to its
// own samples. Chains are independent, so many run side by side; the vector
// paths run four or eight at once and make exactly the choices the scalar
// path makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {

struct Chain {
    std::size_t firstSample;   // in the interleaved samples; then every `stride`th
    ChannelState before;       // what decoders hold before the packet, where known; else a step index of -1
    ChannelState start;        // the header: one on which all decoders following `before` agree
    ChannelState beforeLast;   // before the 64th sample
    ChannelState end;          // after it
    std::uint8_t nibbles[32];  // the earlier sample of each pair in the low nibble
};

// Chooses each chain's header and nibbles: the cheapest path, in squared
// error in the decoder's own arithmetic, of those the trellis keeps.
void EncodeChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// The vector paths: each runs only where its `...Runs()` says so, and does
// what the scalar path does, lane for lane; fewer chains than its lanes
// still take it. Elsewhere they fall back to the scalar path.
bool Avx2Runs();  // x86-64 and 32-bit x86 with AVX2: eight chains at a time
void EncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);
bool Sse41Runs();  // x86 with SSE4.1: four at a time
void EncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// The fastest path this processor runs.
inline void EncodeChains(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    if (Avx2Runs()) {
        EncodeChainsAvx2(samples, stride, chains, count);
    } else if (Sse41Runs()) {
        EncodeChainsSse41(samples, stride, chains, count);
    } else {
        EncodeChainsScalar(samples, stride, chains, count);
    }
}

}  // namespace ima4
}  // namespace platform
