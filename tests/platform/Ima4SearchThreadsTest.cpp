// The encoder's search on the library's threads: the bytes are those of the
// calling thread alone, however many threads share a batch, however many
// encoders ask for them at once, and in a process forked from one whose
// threads were busy. Run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/Ima4Codec.h"
#include "tests/support/Child.h"
#include "tests/support/Sine.h"

using namespace platform::ima4;
using Samples = std::vector<std::int16_t>;

namespace {

constexpr std::size_t kPackets = 300;

// Music-like tones, loud noise bursts and near silence by turns, so that
// the parts of a batch cost unlike amounts and finish out of order.
Samples Mixed(unsigned channels) {
    std::mt19937 random(channels);
    Samples source(64 * kPackets * channels);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const std::size_t frame = i / channels;
        const unsigned channel = unsigned(i % channels);
        double value = 9000 * test_support::Sine(frame * 0.013 * (channel + 1)) + 3000 * test_support::Sine(frame * 0.41);
        if ((frame / 900 + channel) % 3 == 1) value = double(std::int16_t(random()));
        if ((frame / 1300) % 4 == 3) value = double(int(random() % 5) - 2);
        source[i] = std::int16_t(std::max(-32768.0, std::min(32767.0, std::floor(value + 0.5))));
    }
    return source;
}

std::vector<std::uint8_t> Encode(const Samples& source, unsigned channels, std::size_t packetsPerCall, unsigned workers) {
    Encoder encoder(channels, workers);
    std::vector<std::uint8_t> out(kPackets * encoder.PacketBytes());
    for (std::size_t p = 0; p < kPackets; p += packetsPerCall) {
        encoder.EncodePackets(&source[p * 64 * channels], std::min(packetsPerCall, kPackets - p),
                              &out[p * encoder.PacketBytes()]);
    }
    return out;
}

}  // namespace

// Batches too small to share, of one part more than the threads, and of
// many parts; several encoders at once, so that some batches find the
// threads taken and search alone.
TEST(Ima4SearchThreads, BytesAreThoseOfOneThreadWhoeverSharesTheBatch) {
    for (unsigned channels : {1u, 2u, 6u}) {
        const Samples source = Mixed(channels);
        for (std::size_t packetsPerCall : {1u, 9u, 300u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << packetsPerCall << " packets per call");
            const std::vector<std::uint8_t> alone = Encode(source, channels, packetsPerCall, 1);
            EXPECT_TRUE(Encode(source, channels, packetsPerCall, 2) == alone);
            EXPECT_TRUE(Encode(source, channels, packetsPerCall, kMostSearchWorkers) == alone);
            std::vector<std::vector<std::uint8_t>> together(4);
            std::vector<std::thread> encoders;
            for (auto& out : together) {
                encoders.emplace_back([&] { out = Encode(source, channels, packetsPerCall, kMostSearchWorkers); });
            }
            for (std::thread& encoder : encoders) encoder.join();
            for (const auto& out : together) EXPECT_TRUE(out == alone);
        }
    }
}

// A process forked while another thread's batch has the threads searches
// alone, writes the same bytes, and ends without waiting for threads it
// does not have.
TEST(Ima4SearchThreads, AForkedProcessSearchesAloneAndEnds) {
    const Samples source = Mixed(2);
    const std::vector<std::uint8_t> alone = Encode(source, 2, kPackets, 1);
    // The sanitizers' allocator and thread registry, unlike the C library's,
    // are not made ready for a fork: a child forked while another thread
    // allocates or starts a thread can wait for ever on their locks. So the
    // forks come once every thread is past that: the library's threads
    // started, and the busy thread's encoder grown to its batches.
    Encode(source, 2, kPackets, kMostSearchWorkers);
    // Everything the busy thread allocates hangs off this thread's stack,
    // which the child has (a std::thread's state, or an encoder of the busy
    // thread's own, would be memory the child's leak check finds lost).
    struct Busy {
        const Samples* source;
        Encoder encoder{2, kMostSearchWorkers};
        std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kPackets * encoder.PacketBytes());
        std::atomic<bool> stop{false};
        std::atomic<unsigned> rounds{0};
        static void* Run(void* self) {
            Busy& busy = *static_cast<Busy*>(self);
            while (!busy.stop.load()) {
                busy.encoder.EncodePackets(busy.source->data(), kPackets, busy.out.data());
                busy.rounds.fetch_add(1);
            }
            return nullptr;
        }
    } busy;
    busy.source = &source;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &Busy::Run, &busy), 0);
    while (busy.rounds.load() < 2) sched_yield();
    for (int fork = 0; fork < 5; ++fork) {
        const int status = test_support::InChild([&] {
            alarm(120);  // a child that waits for ever fails instead
            const bool same = Encode(source, 2, kPackets, kMostSearchWorkers) == alone;
            std::exit(same ? 0 : 1);  // the library's threads are put away at exit
            return 1;
        });
        EXPECT_EQ(status, 0) << "fork " << fork;
    }
    busy.stop.store(true);
    pthread_join(thread, nullptr);
}

// The library's threads block the signals a host handles, so that one sent
// to the process reaches the host's threads, never a search's.
TEST(Ima4SearchThreads, SignalsSentToTheProcessNeverReachTheLibrarysThreads) {
    Encode(Mixed(2), 2, kPackets, kMostSearchWorkers);
    const std::string self = std::to_string(gettid());
    unsigned others = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line) && line.rfind("SigBlk:", 0) != 0) {
        }
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGALRM}) {
            EXPECT_TRUE(blocked >> (signal - 1) & 1) << "thread " << task.path().filename() << ", signal " << signal;
        }
        ++others;
    }
    EXPECT_GT(others, 0u) << "no thread of the library's to look at";
}
