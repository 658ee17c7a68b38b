// The threads the encoder's search runs on besides the caller's: chains are
// independent searches, so a batch splits into parts that idle threads take
// as they come, each of chains alike in the step index that fits them (the
// lanes' grouping). The threads are the library's, started at the first batch
// large enough to share, each with its own working memory; between batches
// they sleep, and they end with the process (the library stays loaded once
// it is, and a host may close a file while the process exits).
// A batch returns only once every part of it is searched, so nothing of the
// library runs once a call has answered, and the bytes are those of one
// thread whatever the split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
namespace ima4 {

struct Chain;
namespace search {
struct Trellis;
}

constexpr unsigned kMostSearchWorkers = 16;

// The processors this process may run on (its affinity, not the machine's
// count: a container held to two gets two), at most kMostSearchWorkers, at
// least 1. QORA_ENCODER_THREADS=N sets it for the benchmarks (1: the
// search on the calling thread alone). The same on every call.
unsigned SearchWorkers();

// Room for putting a batch's chains in order, kept by the caller from batch
// to batch: a batch allocates nothing of its own, so a process forked while
// one is searched loses nothing of it with the thread.
struct ChainOrder {
    std::vector<std::size_t> chains;
    std::vector<std::uint8_t> fitted;
};

// SearchChains (Ima4Chains.h) over `count` chains on up to `workers`
// threads, the calling one with `trellis` among them; `order` grown to
// `count` where it is smaller (std::bad_alloc, before anything is searched,
// where it cannot be). Alone where the batch
// is too small to share, where another batch has the threads, or where no
// thread can be started; always in a process forked from one that had them.
void SearchChainsInParallel(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                            search::Trellis& trellis, unsigned workers, ChainOrder& order);

}  // namespace ima4
}  // namespace platform
