#include "tools/qoraconv/writing/PartialOutputs.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/qoraconv/files/FileIdentity.h"

namespace {

// Never destroyed: the signal thread may use them while the process exits.
// The mutex guards these lists and counts alone: no file-system or plug-in
// call is ever made while it is held, so no job waits on another's files.
std::mutex& Lock() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}
// Signalled when the last create or finish under way has noted what it did.
std::condition_variable& Settled() {
    static std::condition_variable* const settled = new std::condition_variable;
    return *settled;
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
int g_underWay = 0;       // creates and finishes running, under Lock()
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
    // Held to the end once every create and finish under way has noted what
    // it made: none can start after, and what they made is removed.
    g_stopRequested = true;
    std::unique_lock<std::mutex> lock(Lock());
    g_stopping = true;
    Settled().wait(lock, [] { return g_underWay == 0; });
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

namespace {

// Counts a create or finish as under way: false when the process is stopping.
bool Start() {
    const std::lock_guard<std::mutex> lock(Lock());
    if (g_stopping) return false;
    ++g_underWay;
    return true;
}

// Ends what Start began, with the lock held by `lock`; once the process is
// stopping, waits for the signal thread to end it.
void Settle(std::unique_lock<std::mutex>& lock) {
    --g_underWay;
    Settled().notify_all();
    if (g_stopping) AwaitTheEnd(lock);
}

}  // namespace

bool BeginOutput(const std::function<std::vector<std::string>()>& create) {
    if (!Start()) return false;
    const std::vector<std::string> files = create();
    // Noted before the signal thread may go on, so that a signal either
    // comes before the files exist or removes them.
    std::vector<PartialFile> made;
    for (const std::string& file : files) made.push_back({file, NameIdentityOf(file)});
    std::unique_lock<std::mutex> lock(Lock());
    Partial().insert(Partial().end(), made.begin(), made.end());
    Settle(lock);
    return !files.empty();
}

void EndOutput(const std::vector<std::string>& files, const std::function<void()>& finish) {
    if (!Start()) {
        std::unique_lock<std::mutex> lock(Lock());
        AwaitTheEnd(lock);  // still counted as partial: removed
    }
    finish();
    std::unique_lock<std::mutex> lock(Lock());
    if (!g_stopping) Forget(files);
    Settle(lock);
}

bool StopRequested() { return g_stopRequested.load(); }
