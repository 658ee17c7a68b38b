#include "platform/codec/SearchThreads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {

namespace {

// A part is one group of vector lanes, of chains next to one another in
// the order of their fitted step indexes: lanes search the union of their
// chains' states, and a batch cut into parts in the file's order would
// group chains that lie far apart and cost twice the search. A batch is
// shared from two parts on (waking a thread costs some 0.02 ms, a part's
// search some 0.05 ms).
constexpr std::size_t kChainsPerPart = 8;
constexpr std::size_t kLeastChainsToShare = 2 * kChainsPerPart;


unsigned AskWorkers() {
    if (const char* set = std::getenv("QORA_ENCODER_THREADS")) {
        char* end = nullptr;
        const long workers = std::strtol(set, &end, 10);
        if (end != set && *end == '\0' && workers >= 1) {
            return workers < long(kMostSearchWorkers) ? unsigned(workers) : kMostSearchWorkers;
        }
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int count = CPU_COUNT(&allowed);
    return count < 1 ? 1 : unsigned(count) < kMostSearchWorkers ? unsigned(count) : kMostSearchWorkers;
}

// One batch: its parts go to whichever thread asks next.
struct Batch {
    const std::int16_t* samples;
    unsigned stride;
    Chain* chains;
    std::size_t count;
    const std::size_t* order;   // the chains by fitted step index, each index's in the file's order
    unsigned helpersWanted;     // threads besides the caller's
    std::atomic<std::size_t> nextPart{0};

    void SearchParts(search::Trellis& trellis) {
        for (;;) {
            const std::size_t first = nextPart.fetch_add(1, std::memory_order_relaxed) * kChainsPerPart;
            if (first >= count) return;
            const std::size_t size = count - first < kChainsPerPart ? count - first : kChainsPerPart;
            Chain part[kChainsPerPart];
            for (std::size_t k = 0; k < size; ++k) part[k] = chains[order[first + k]];
            SearchChains(samples, stride, part, size, trellis);
            for (std::size_t k = 0; k < size; ++k) chains[order[first + k]] = part[k];
        }
    }
};

// The pool is never destroyed: a host may close a file while the process
// exits, from another thread or from its own static destructor after ours
// would have run, and the library stays loaded once it is. Its threads are
// detached and end with the process; a forked process never touches it.
class Pool;
std::atomic<Pool*> g_pool{nullptr};  // for the fork handler; set once and never freed

class Pool {
public:
    Pool() noexcept {
        g_pool.store(this);
        // A forked process has none of the threads, and may find the pool's
        // locks held by threads it lacks. Where the handler cannot be had,
        // there are no threads.
        m_forkSafe = pthread_atfork(nullptr, nullptr, &Pool::AfterForkInChild) == 0;
    }

    // Searches `batch` with the calling thread and up to its helpersWanted
    // threads; false, having searched nothing, where it cannot share.
    bool Search(Batch& batch, search::Trellis& trellis) {
        if (!m_forkSafe || m_forked.load()) return false;
        std::unique_lock<std::mutex> one(m_batchMutex, std::try_to_lock);
        if (!one.owns_lock()) return false;  // another encoder's batch has them
        StartUpTo(batch.helpersWanted);
        if (m_started == 0) return false;
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_batch = &batch;
            ++m_batchNumber;
        }
        m_wake.notify_all();
        batch.SearchParts(trellis);
        std::unique_lock<std::mutex> hold(m_mutex);
        m_batch = nullptr;  // no thread joins it from now on
        m_done.wait(hold, [this] { return m_helping == 0; });
        return true;
    }

private:
    struct Start {
        Pool* pool;
        search::Trellis* trellis;
    };

    // Under m_batchMutex. A thread that cannot be had, or its memory,
    // leaves the batches to those there are. The threads block every
    // signal: the host's own threads take those sent to the process.
    void StartUpTo(unsigned helpers) {
        sigset_t all, before;
        sigfillset(&all);
        pthread_attr_t detached;
        if (pthread_attr_init(&detached) != 0) return;
        pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
        if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return (void)pthread_attr_destroy(&detached);
        pthread_t thread;
        while (m_started < helpers && m_started < kMostSearchWorkers - 1) {
            std::unique_ptr<search::Trellis>& trellis = m_trellises[m_started];
            if (!trellis) trellis.reset(new (std::nothrow) search::Trellis());
            if (!trellis) break;
            m_starts[m_started] = Start{this, trellis.get()};
            if (pthread_create(&thread, &detached, &Pool::Serve, &m_starts[m_started]) != 0) break;
            ++m_started;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        pthread_attr_destroy(&detached);
    }

    static void* Serve(void* start) {
        const Start& mine = *static_cast<const Start*>(start);
        mine.pool->ServeBatches(*mine.trellis);
        return nullptr;
    }

    void ServeBatches(search::Trellis& trellis) {
        std::uint64_t served = 0;
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            m_wake.wait(hold, [&] {
                return m_batch != nullptr && m_batchNumber != served && m_helping < m_batch->helpersWanted;
            });
            Batch& batch = *m_batch;
            served = m_batchNumber;
            ++m_helping;
            hold.unlock();
            batch.SearchParts(trellis);
            hold.lock();
            if (--m_helping == 0) m_done.notify_all();
        }
    }

    static void AfterForkInChild();

    std::mutex m_batchMutex;  // held by the batch that has the threads
    std::mutex m_mutex;       // guards what follows
    std::condition_variable m_wake, m_done;
    Batch* m_batch = nullptr;
    std::uint64_t m_batchNumber = 0;  // so that a thread serves each batch once
    unsigned m_helping = 0;
    bool m_forkSafe = false;
    std::atomic<bool> m_forked{false};
    unsigned m_started = 0;  // under m_batchMutex
    Start m_starts[kMostSearchWorkers - 1];
    std::unique_ptr<search::Trellis> m_trellises[kMostSearchWorkers - 1];
};

void Pool::AfterForkInChild() {
    if (Pool* pool = g_pool.load()) pool->m_forked.store(true);
}

Pool* SharedPool() {
    static Pool* const pool = new (std::nothrow) Pool();  // under the runtime's guard
    return pool;
}

}  // namespace

unsigned SearchWorkers() {
    static const unsigned workers = AskWorkers();  // under the runtime's guard
    return workers;
}

void SearchChainsInParallel(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                            search::Trellis& trellis, unsigned workers, ChainOrder& order) {
    if (count < kLeastChainsToShare) return SearchChains(samples, stride, chains, count, trellis);
    if (order.chains.size() < count) order.chains.resize(count);
    if (order.fitted.size() < count) order.fitted.resize(count);
    // Counted out by index: the chains of each index keep the file's order.
    std::uint8_t* fitted = order.fitted.data();
    std::size_t next[kMaxStepIndex + 2] = {};
    for (std::size_t k = 0; k < count; ++k) {
        fitted[k] = std::uint8_t(search::FittedStepIndexOfChain(samples, stride, chains[k]));
        ++next[fitted[k] + 1];
    }
    for (std::int32_t index = 1; index <= kMaxStepIndex; ++index) next[index] += next[index - 1];
    for (std::size_t k = 0; k < count; ++k) order.chains[next[fitted[k]]++] = k;
    const std::size_t parts = (count + kChainsPerPart - 1) / kChainsPerPart;
    const unsigned helpers = workers > 1 ? unsigned(parts - 1 < workers - 1 ? parts - 1 : workers - 1) : 0;
    Batch batch{samples, stride, chains, count, order.chains.data(), helpers};
    Pool* pool = helpers > 0 ? SharedPool() : nullptr;
    if (pool && pool->Search(batch, trellis)) return;
    batch.SearchParts(trellis);  // alone
}

}  // namespace ima4
}  // namespace platform
