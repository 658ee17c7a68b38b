// The encoder's inner loop: 64 samples of one channel of one packet (a
// chain) from a given starting state. Chains are independent, so many run
// side by side; the vector paths run four or eight at once and make exactly
// the choices the scalar path makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec/Ima4Codec.h"

namespace platform {
namespace ima4 {

struct Chain {
    std::size_t firstSample;   // in the interleaved samples; then every `stride`th
    ChannelState before;       // what decoders hold before the packet, where known; else a step index of -1
    ChannelState start;
    ChannelState beforeLast;   // before the 64th sample
    ChannelState end;          // after it
    std::uint8_t nibbles[32];  // the earlier sample of each pair in the low nibble
};

// Sets each chain's `start` from its own samples: the header predictor
// nearest the first sample, with the step index whose step fits the
// packet's largest change or one of those around the one that fits its
// first changes, each tried on the packet's first 24 samples with rough
// nearest nibbles; the best of them, or where decoders following `before`
// would not agree on it, the best with another step index.
void ChooseStartsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// Encodes each chain from its `start`; sets `nibbles`, `beforeLast` and `end`.
// `samples` must be readable for one sample beyond the last chain's last.
void EncodeChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// Both: starts chosen, then encoded from them.
inline void StartAndEncodeChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    ChooseStartsScalar(samples, stride, chains, count);
    EncodeChainsScalar(samples, stride, chains, count);
}

// The vector paths: each runs only where its `...Runs()` says so, and does
// what the scalar namesakes do, lane for lane, for any number of chains
// (fewer than the lanes too). Elsewhere they fall back to the scalar path.
bool Avx2Runs();  // x86-64 and 32-bit x86 with AVX2: eight chains at a time
void EncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);
void StartAndEncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);
bool Sse41Runs();  // x86 with SSE4.1: four at a time
void EncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);
void StartAndEncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// The fastest of a path's three namesakes that this processor runs.
using ChainsPath = void (*)(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);
inline ChainsPath Fastest(ChainsPath avx2, ChainsPath sse41, ChainsPath scalar) {
    return Avx2Runs() ? avx2 : Sse41Runs() ? sse41 : scalar;
}
inline void StartAndEncodeChains(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    Fastest(StartAndEncodeChainsAvx2, StartAndEncodeChainsSse41, StartAndEncodeChainsScalar)(samples, stride, chains, count);
}

}  // namespace ima4
}  // namespace platform
