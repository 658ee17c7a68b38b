// The encoder's unit of work: 64 samples of one channel of one packet (a
// chain), searched from every start the decoders agree on. Chains are
// independent, so a batch of them is searched in one call.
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
    std::uint64_t error;       // the squared error of the samples the nibbles decode to
};

namespace search {
struct Trellis;
}

// The search (Ima4StateSearch.h): sets each chain's `start` jointly with
// its `nibbles`, and `beforeLast`, `end` and `error`. Its squared error is never
// above that of the standard quantiser's nibbles from the same start.
// `trellis` is its working memory; the second form allocates its own.
void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                        search::Trellis& trellis);
void SearchChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count);

// After the search has set the start and nibbles of up to
// kChainsFinishedTogether chains, the samples of `chains[c]` at `in[c]`:
// the standard quantiser's nibbles instead where they do better, and
// `beforeLast`, `end` and `error`. The vector paths do the same in lanes.
constexpr unsigned kChainsFinishedTogether = 8;
void FinishChains(const std::int32_t* const* in, Chain* const* chains, unsigned count);

// The same search with chains in vector lanes: each runs only where its
// `...Runs()` says so, and writes what the scalar path writes, lane for
// lane, for any number of chains (fewer than the lanes too).
bool Avx2Runs();   // x86-64 and 32-bit x86 with AVX2: eight chains at a time
void SearchChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                      search::Trellis& trellis);
bool Sse41Runs();  // x86 with SSE4.1: four at a time
void SearchChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                       search::Trellis& trellis);

// The fastest path this processor runs: for a few chains (a packet
// searched again, say) the narrower lanes, whose rows cost less.
inline void SearchChains(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                         search::Trellis& trellis) {
    if (Avx2Runs() && (count > 4 || !Sse41Runs())) {
        SearchChainsAvx2(samples, stride, chains, count, trellis);
    } else if (Sse41Runs()) {
        SearchChainsSse41(samples, stride, chains, count, trellis);
    } else {
        SearchChainsScalar(samples, stride, chains, count, trellis);
    }
}

}  // namespace ima4
}  // namespace platform
