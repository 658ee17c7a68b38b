/*
 * Turns the command's options into a list of jobs, runs them on several threads and reports the
 * results. Any mistake in the options, a format or an output directory returns before the first
 * conversion starts. The threads draw job numbers from a shared atomic counter and put each
 * outcome in the slot of its job, so errors are printed in input order whichever thread finishes
 * first. The return value is 2 for unusable options, 1 for a missing directory or a failed
 * conversion, and 0 otherwise.
 */
#include "tools/ConvertCommand.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tools/Conversion.h"
#include "tools/PathNames.h"
#include "tools/Progress.h"
#include "tools/WidePath.h"

namespace {

// The directory made absolute, so the plug-in never sees a relative path;
// empty when it does not exist.
std::string AbsoluteDirectory(const std::string& directory) {
    char resolved[PATH_MAX];
    if (!realpath(directory.empty() ? "." : directory.c_str(), resolved)) return {};
    struct stat status;
    // realpath also succeeds on an ordinary file, so the type has to be checked separately.
    if (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) return {};
    return resolved;
}

}  // namespace

int ConvertFiles(const PluginHost& plugin, const ConvertOptions& options) {
    if (options.inputs.empty()) {
        std::fprintf(stderr, "qoraconv: convert needs at least one input\n");
        return 2;
    }
    // With several inputs, one -o name would give every job the same target.
    if (!options.output.empty() && (options.inputs.size() > 1 || !options.directory.empty())) {
        std::fprintf(stderr, "qoraconv: -o names one output: use -d DIR for several inputs\n");
        return 2;
    }

    // Every job named and checked before anything is written.
    std::vector<ConversionJob> jobs;
    for (const std::string& input : options.inputs) {
        std::string target = options.output;
        const FileFormat* format = nullptr;
        // --format wins over the extension: "-o x.caf --format sd2" writes SD2 data under the name
        // x.caf.
        if (!options.format.empty()) {
            format = plugin.FindByName(options.format);
            if (!format) {
                std::fprintf(stderr, "qoraconv: the plug-in offers no format '%s'\n", options.format.c_str());
                return 2;
            }
        } else if (!target.empty()) {
            format = plugin.FindByExtension(Extension(target));
            if (!format) {
                std::fprintf(stderr, "qoraconv: cannot tell the format of '%s' from its extension: use --format\n",
                             target.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "qoraconv: say which format to write: --format caf|sd2, or -o with its extension\n");
            return 2;
        }
        if (target.empty()) {
            // With "-d out", the input "in/take.wav" becomes "out/take" plus the format's own
            // extension; without -d the output goes to the input's directory.
            const std::string directory = options.directory.empty() ? DirectoryPart(input) : options.directory;
            target = directory + "/" + WithoutExtension(BaseName(input)) + WideToUtf8(format->extension);
        }
        // Only the directory is resolved, because realpath fails on a file that does not exist
        // yet.
        const std::string directory = AbsoluteDirectory(DirectoryPart(target));
        if (directory.empty()) {
            std::fprintf(stderr, "qoraconv: output directory '%s' does not exist\n", DirectoryPart(target).c_str());
            return 1;
        }
        jobs.push_back(ConversionJob{input, directory + "/" + BaseName(target), format});
    }

    Progress progress(!options.quiet && isatty(STDERR_FILENO));
    // Sized before the threads start, so the vector never reallocates while they write to it.
    std::vector<ConversionOutcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    auto worker = [&] {
        // The increment hands out each number once, and a thread ends when its number reaches the
        // job count. Three jobs on two threads leave the counter at 5.
        for (std::size_t i; (i = next++) < jobs.size();) outcomes[i] = Convert(jobs[i], progress);
    };
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
    unsigned threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Three files on eight cores use three threads. The list is not empty here, so at least one
    // remains.
    threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too: for three threads, two are
    // started.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    // The outcomes may be read only after every thread has been joined.
    for (std::thread& thread : pool) thread.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    int failures = 0;
    std::uint64_t frames = 0;
    double audioSeconds = 0;
    for (const ConversionOutcome& outcome : outcomes) {
        if (!outcome.ok) {
            std::fprintf(stderr, "qoraconv: %s\n", outcome.error.c_str());
            ++failures;
        }
        frames += outcome.frames;
        audioSeconds += outcome.audioSeconds;
    }
    // The summary follows the same switch as the progress display, so with --quiet or redirected
    // stderr only errors are printed.
    if (progress.enabled()) {
        std::fprintf(stderr, "%zu of %zu files converted: %llu frames, %.1f s of audio in %.2f s (%.0fx real time)\n",
                     jobs.size() - std::size_t(failures), jobs.size(), static_cast<unsigned long long>(frames),
                     audioSeconds, elapsed, elapsed > 0 ? audioSeconds / elapsed : 0.0);
    }
    return failures == 0 ? 0 : 1;
}
