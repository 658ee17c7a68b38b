#include "tools/qoraconv/commands/ConvertCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/commands/ProcessingChoice.h"
#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/files/Directories.h"
#include "tools/qoraconv/files/FileIdentity.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/OutputWriter.h"

namespace {

// Whether `path` leads to the file that is this process's standard output.
bool IsStandardOutput(const std::string& path) {
    const std::optional<FileIdentity> named = IdentityOf(path);
    return named && named == StandardOutputIdentity();
}

int UsageFailure(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    return 2;
}

}  // namespace

int ConvertFiles(const PluginHost& plugin, const ConvertOptions& options) {
    if (options.inputs.empty()) return UsageFailure("convert needs at least one input");
    if (!options.output.empty() && !options.directory.empty()) {
        return UsageFailure("-o names the output and -d the directory of outputs named after their inputs: give one");
    }
    if (!options.output.empty() && options.inputs.size() > 1) {
        return UsageFailure("-o names one output: use -d DIR for several inputs");
    }
    // Standard output, by "-" or by any name that leads to it (/dev/stdout):
    // written as a stream, never replaced.
    const bool stream = options.output == kStandardOutput || IsStandardOutput(options.output);

    OutputKind kind;
    if (!options.format.empty()) {
        if (!FindOutputKind(plugin, options.format, &kind)) {
            return UsageFailure("no format '" + options.format + "': caf and sd2 through the plug-in, or one libsndfile writes (wav, flac, aiff, ...)");
        }
        OutputKind named;
        if (!options.output.empty() && FindOutputKind(plugin, Extension(options.output), &named) &&
            named.extension != kind.extension) {
            return UsageFailure("'" + options.output + "' has the extension of another format than --format " +
                                options.format);
        }
    } else if (!options.output.empty() && !stream) {
        if (!FindOutputKind(plugin, Extension(options.output), &kind)) {
            return UsageFailure("cannot tell the format of '" + options.output + "' from its extension: use --format");
        }
    } else {
        return UsageFailure(stream ? "say which format to write to standard output: --format au|flac|wav|..."
                                   : "say which format to write: --format caf|sd2|wav|..., or -o with its extension");
    }

    if ((options.bits || options.floating) && IsCodedKind(kind)) {
        return UsageFailure("-b: " + kind.extension.substr(1) +
                            " is coded audio, made from floating point, with no sample size to choose: leave -b out");
    }
    std::string processingError;
    const std::optional<ProcessingRequest> processing = ChooseProcessing(options.processing, &processingError);
    if (!processing) return UsageFailure(processingError);
    if (options.floating && kind.plugin) {
        return UsageFailure("-b float: the plug-in writes " + kind.extension.substr(1) + " from integer PCM only");
    }
    // A directory named for the outputs is made when missing, as demo's is;
    // the directory of an -o name, or of an input, must exist.
    std::string outputDirectory;
    if (!options.directory.empty()) {
        std::string error;
        outputDirectory = MakeDirectories(options.directory, &error);
        if (outputDirectory.empty()) {
            std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
            return 1;
        }
    }
    // Every job named and checked before anything is written.
    std::vector<ConversionJob> jobs;
    for (const std::string& input : options.inputs) {
        if (stream) {
            jobs.push_back({input, kStandardOutput, kind, options.bits, options.floating, true, *processing});
            continue;
        }
        std::string target = options.output;
        if (target.empty()) {
            const std::string directory = options.directory.empty() ? DirectoryPart(input) : outputDirectory;
            target = directory + "/" + WithoutExtension(BaseName(input)) + kind.extension;
        }
        std::string error;
        const std::string directory = AbsoluteDirectory(DirectoryPart(target), &error);
        if (directory.empty()) {
            std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
            return 1;
        }
        ConversionJob job{input, JoinPath(directory, BaseName(target)), kind, options.bits, options.floating,
                          !options.noClobber, *processing};
        // Any file of the output: an SD2 resource fork alone is one too.
        const std::vector<std::string> files = OutputFiles(job.output, job.kind);
        const auto existing = std::find_if(files.begin(), files.end(), [](const std::string& file) {
            struct stat status;
            return lstat(file.c_str(), &status) == 0;
        });
        if (options.noClobber && existing != files.end()) {
            if (!options.quiet) std::fprintf(stderr, "qoraconv: '%s' exists: skipped\n", existing->c_str());
            continue;
        }
        jobs.push_back(job);
    }
    const std::vector<std::string> conflicts = BatchConflicts(jobs);
    for (const std::string& conflict : conflicts) std::fprintf(stderr, "qoraconv: %s\n", conflict.c_str());
    if (!conflicts.empty()) {
        std::fprintf(stderr, "qoraconv: nothing was written\n");
        return 1;
    }
    if (jobs.empty()) return 0;

    Progress progress(!options.quiet && isatty(STDERR_FILENO));
    std::vector<ConversionOutcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (std::size_t i; (i = next++) < jobs.size();) outcomes[i] = Convert(jobs[i], progress);
    };
    unsigned threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    int failures = 0;
    std::uint64_t frames = 0, clipped = 0;
    double audioSeconds = 0;
    for (const ConversionOutcome& outcome : outcomes) {
        if (!outcome.ok) {
            std::fprintf(stderr, "qoraconv: %s\n", outcome.error.c_str());
            ++failures;
        }
        if (!options.quiet) {
            for (const std::string& warning : outcome.warnings) std::fprintf(stderr, "qoraconv: warning: %s\n", warning.c_str());
        }
        frames += outcome.frames;
        clipped += outcome.clippedSamples;
        audioSeconds += outcome.audioSeconds;
    }
    if (progress.enabled()) {
        std::fprintf(stderr, "%zu of %zu files converted: %llu frames, %.1f s of audio in %.2f s (%.0fx real time)%s\n",
                     jobs.size() - std::size_t(failures), jobs.size(), static_cast<unsigned long long>(frames),
                     audioSeconds, elapsed, elapsed > 0 ? audioSeconds / elapsed : 0.0,
                     clipped ? (", " + std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped").c_str()
                             : "");
    }
    return failures == 0 ? 0 : 1;
}
