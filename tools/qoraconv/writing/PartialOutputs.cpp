#include "tools/qoraconv/writing/PartialOutputs.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/qoraconv/files/FileIdentity.h"

namespace {

// Never destroyed: the signal thread may use them while the process exits.
std::mutex& Lock() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// A name we created, and the file we created under it: another program may
// have put a file of its own there since, which is not ours to remove.
struct PartialFile {
    std::string name;
    std::optional<FileIdentity> identity;  // none: the name held nothing after the create
};

std::vector<PartialFile>& Partial() {
    static std::vector<PartialFile>* const files = new std::vector<PartialFile>;
    return *files;
}

bool g_stopping = false;  // under Lock()
// Set before the signal thread takes Lock(), so that a create or finish
// waiting for another process's lock gives up and lets it have Lock().
std::atomic<bool> g_stopRequested{false};

// Lets the signal thread have Lock() and waits for it to end the process.
[[noreturn]] void AwaitTheEnd(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The stop signals this process takes; one ignored when the process started
// (a background job, nohup) stays ignored.
sigset_t StopSignals() {
    static const sigset_t set = [] {
        sigset_t taken;
        sigemptyset(&taken);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current;
            if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&taken, signal);
        }
        return taken;
    }();
    return set;
}

void Forget(const std::vector<std::string>& files) {
    std::vector<PartialFile>& partial = Partial();
    for (const std::string& file : files) {
        const auto found =
            std::find_if(partial.begin(), partial.end(), [&](const PartialFile& entry) { return entry.name == file; });
        if (found != partial.end()) partial.erase(found);
    }
}

[[noreturn]] void RemovePartialAndStop(int signal) {
    // Held to the end: no create or close can run between the removal and
    // the process's end.
    g_stopRequested = true;
    Lock().lock();
    g_stopping = true;
    for (const PartialFile& file : Partial()) RemoveIfStill(file.name, file.identity);
    if (!Partial().empty()) std::fprintf(stderr, "qoraconv: interrupted; the unfinished outputs are removed\n");
    std::fflush(stderr);
    // Ends the process the way the signal would have, so the caller sees 128+N.
    ::signal(signal, SIG_DFL);
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void InstallSignalHandling() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        RemovePartialAndStop(signal);
    }).detach();
}

bool BeginOutput(const std::function<std::vector<std::string>()>& create) {
    std::unique_lock<std::mutex> lock(Lock());
    if (g_stopping) return false;
    // The signal thread waits for the lock, so nothing can be removed between
    // the create and the noting of what it made.
    const std::vector<std::string> files = create();
    const bool created = !files.empty();
    for (const std::string& file : files) Partial().push_back({file, NameIdentityOf(file)});
    if (StopRequested()) AwaitTheEnd(lock);
    return created;
}

void EndOutput(const std::vector<std::string>& files, const std::function<void()>& finish) {
    std::unique_lock<std::mutex> lock(Lock());
    finish();
    if (StopRequested()) AwaitTheEnd(lock);  // still counted as partial: removed
    Forget(files);
}

bool StopRequested() { return g_stopRequested.load(); }
