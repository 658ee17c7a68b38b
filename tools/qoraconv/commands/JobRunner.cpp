/*
 * Runs the jobs on several threads that draw indexes from one shared counter, and times the whole
 * batch.
 */
#include "tools/qoraconv/commands/JobRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

BatchOutcome RunJobs(const std::vector<ConversionJob>& jobs, unsigned threads, Progress& progress) {
    BatchOutcome batch;
    // Sized before any thread starts: each worker then writes only elements whose index it drew,
    // so no lock is needed.
    batch.outcomes.resize(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (std::size_t i; (i = next++) < jobs.size();) batch.outcomes[i] = Convert(jobs[i], progress);
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: four threads mean three in the pool.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    batch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return batch;
}
