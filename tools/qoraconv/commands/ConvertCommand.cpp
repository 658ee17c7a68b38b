/*
 * Turns the options of one convert command into a batch of jobs, runs it and gives the exit
 * status. ConvertFiles goes through stages that can each end the command: ChooseOutput settles the
 * format and whether output is a stream or discarded, then the processing and the inputs are
 * checked, then the jobs are named. Only after that is a directory made and RunJobs called. SumUp
 * pairs each job with its outcome by index, so the two lists must keep the same order. Usage
 * errors return 2, other refusals and failures 1.
 */
#include "tools/qoraconv/commands/ConvertCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/commands/InputChecks.h"
#include "tools/qoraconv/commands/JobNaming.h"
#include "tools/qoraconv/commands/JobRunner.h"
#include "tools/qoraconv/commands/ProcessingChoice.h"
#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/commands/Report.h"
#include "tools/qoraconv/files/ClosedPipe.h"
#include "tools/qoraconv/files/Directories.h"
#include "tools/qoraconv/files/FileIdentity.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/OutputWriter.h"

namespace {

// Whether `path` leads to the file that is this process's standard output.
bool IsStandardOutput(const std::string& path) {
    // The test of `named` comes first because a path without an identity must not count as a
    // match, whatever the other side holds.
    const std::optional<FileIdentity> named = IdentityOf(path);
    return named && named == StandardOutputIdentity();
}

// Returns the usage status itself, so that a caller can say the error and leave in one statement.
int UsageFailure(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    return 2;
}

std::string Lower(std::string text) {
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 0x7F are
    // where char is signed.
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Whether `path` leads to the null device, where nothing written is kept.
bool IsNullDevice(const std::string& path) {
    // Two empty optionals compare equal, so without the test of `named` a path with no identity
    // could pass for the null device.
    const std::optional<FileIdentity> named = IdentityOf(path);
    return named && named == IdentityOf("/dev/null");
}

// What and where convert writes, from -o, -d, -f and -b; 0, or the usage
// error's status after saying it.
int ChooseOutput(const PluginHost& plugin, const ConvertOptions& options, OutputKind* kind, bool* stream) {
    if (options.inputs.empty()) return UsageFailure("convert needs at least one input");
    if (!options.output.empty() && !options.directory.empty()) {
        return UsageFailure("-o names the output and -d the directory of outputs named after their inputs: give one");
    }
    // Either `--format null`, in any letter case, or an -o that leads to the null device discards
    // the output. The second needs no --format.
    const bool discard = Lower(options.format) == "null" || (!options.output.empty() && IsNullDevice(options.output));
    // Several inputs under one -o would all go to the same name; when the output is discarded
    // there is no name to share, so they are allowed.
    if (!discard && !options.output.empty() && options.inputs.size() > 1) {
        return UsageFailure("-o names one output: use -d DIR for several inputs");
    }
    // Since -o together with -d was refused above, a discard that gets here with -d can only come
    // from `--format null`, which is why the message names it.
    if (discard && !options.directory.empty()) return UsageFailure("--format null keeps nothing: give no -d");
    // Standard output, by "-" or by any name that leads to it (/dev/stdout):
    // written as a stream, never replaced.
    *stream = !discard && (options.output == kStandardOutput || IsStandardOutput(options.output));
    // "null" is no format to look up, so it counts as not given and falls to the discard branch
    // below. `-o /dev/null --format wav` still has its format looked up, and so still meets the -b
    // checks.
    const bool formatGiven = !options.format.empty() && Lower(options.format) != "null";
    if (formatGiven) {
        if (!FindOutputKind(plugin, options.format, kind)) {
            return UsageFailure("no format '" + options.format +
                                "': caf and sd2 through the plug-in, one libsndfile writes (wav, flac, aiff, ...), "
                                "or null to keep nothing");
        }
        OutputKind named;
        // An extension that names no known format is let through: `-o out.xyz --format wav`
        // passes, while `-o out.flac --format wav` is refused. Extensions are compared, not names,
        // so two names for one extension agree.
        if (!discard && !options.output.empty() && FindOutputKind(plugin, Extension(options.output), &named) &&
            named.extension != kind->extension) {
            return UsageFailure("'" + options.output + "' has the extension of another format than --format " +
                                options.format);
        }
    } else if (discard) {
        *kind = OutputKind{};
    } else if (!options.output.empty() && !*stream) {
        if (!FindOutputKind(plugin, Extension(options.output), kind)) {
            return UsageFailure("cannot tell the format of '" + options.output + "' from its extension: use --format");
        }
    } else {
        // Reached with a stream or with no -o at all, -d alone included: there is no file name
        // whose extension could tell the format.
        return UsageFailure(*stream ? "say which format to write to standard output: --format au|flac|wav|..."
                                    : "say which format to write: --format caf|sd2|wav|..., or -o with its extension");
    }
    // A set `plugin` pointer marks a kind the plug-in writes. The extension carries its dot, which
    // substr(1) drops for the message.
    if (options.floating && kind->plugin) {
        return UsageFailure("-b float: the plug-in writes " + kind->extension.substr(1) + " from integer PCM only");
    }
    if ((options.bits || options.floating) && IsCodedKind(*kind)) {
        return UsageFailure("-b: " + kind->extension.substr(1) +
                            " is coded audio, made from floating point, with no sample size to choose: leave -b out");
    }
    // Set after the branches above, because the discard branch replaces the whole kind and would
    // clear it.
    kind->discard = discard;
    return 0;
}

// What was written said, the failures and warnings, and on a terminal the
// batch's summary; convert's status.
int SumUp(const std::vector<ConversionJob>& jobs, const BatchOutcome& batch, const ConvertOptions& options,
          bool terminal) {
    int failures = 0;
    BatchTotals totals;
    totals.total = jobs.size();
    totals.wallSeconds = batch.seconds;
    // A pipe whose reader has gone ended the stream as the reader wanted.
    const bool readerGone = ReaderGone(StandardOutput());
    bool closedPipe = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const ConversionOutcome& outcome = batch.outcomes[i];
        if (!outcome.ok) {
            // A stream that failed because its reader left is neither reported nor counted as a
            // failure. With the reader still there, the same job falls through to the error below.
            if (jobs[i].output == kStandardOutput && readerGone) {
                closedPipe = true;
                continue;
            }
            std::fprintf(stderr, "qoraconv: %s\n", outcome.error.c_str());
            ++failures;
            continue;
        }
        // Only converted files add to the totals, so `done` stays below `total` when a job failed.
        ++totals.done;
        totals.frames += outcome.frames;
        totals.clippedSamples += outcome.clippedSamples;
        totals.audioSeconds += outcome.audioSeconds;
        // Quiet leaves out the warnings as well as the line for each file; the failures above are
        // still printed.
        if (options.quiet) continue;
        const std::string& output = jobs[i].output;
        // A discarded output has no name, so the line names the input instead.
        ReportWritten(jobs[i].kind.discard ? jobs[i].input : output == kStandardOutput ? "standard output" : output,
                      outcome.frames, outcome.channels, outcome.audioSeconds, jobs[i].kind.discard);
        for (const std::string& warning : outcome.warnings) {
            std::fprintf(stderr, "qoraconv: warning: %s\n", warning.c_str());
        }
    }
    // Takes precedence over the summary and the ordinary status. A stream comes from -o, which
    // allows one input unless output is discarded, so no other file's result is hidden.
    if (closedPipe) return kClosedPipeStatus;
    if (terminal) ReportBatch(totals, "converted");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int ConvertFiles(const PluginHost& plugin, const ConvertOptions& options) {
    OutputKind kind;
    bool stream = false;
    // Usage is settled before any input is opened, so a wrong option gives 2 even when an input is
    // unreadable too.
    if (const int usage = ChooseOutput(plugin, options, &kind, &stream); usage != 0) return usage;
    std::string processingError;
    const std::optional<ProcessingRequest> processing = ChooseProcessing(options.processing, &processingError);
    if (!processing) return UsageFailure(processingError);
    if (!CheckInputs(options.inputs, !options.output.empty() || !options.directory.empty())) return 1;
    if (!CheckMixes(options.inputs, *processing)) return 1;

    // Named and checked before anything is made: a refused batch leaves no
    // directory behind either.
    std::string error, outputDirectory;
    // A discarded output needs no directory. For the others the path is only worked out here, and
    // an empty result means failure with the reason in `error`.
    if (!options.directory.empty() && !kind.discard) {
        outputDirectory = PlannedDirectory(options.directory, &error);
        if (outputDirectory.empty()) {
            std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
            return 1;
        }
    }
    NamedJobs named;
    if (!NameJobs(options, kind, stream, outputDirectory, &named, &error)) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        return 1;
    }
    // Every conflict is printed before the batch is refused, so they can all be put right at once.
    for (const std::string& conflict : named.conflicts) std::fprintf(stderr, "qoraconv: %s\n", conflict.c_str());
    if (!named.conflicts.empty()) {
        std::fprintf(stderr, "qoraconv: nothing was written\n");
        return 1;
    }
    if (!options.quiet) {
        for (const std::string& file : named.skipped) std::fprintf(stderr, "qoraconv: '%s' exists: skipped\n", file.c_str());
    }
    // With every output skipped there is nothing left to do: that is success, and the directory is
    // not made.
    if (named.jobs.empty()) return 0;
    // A directory named for the outputs is made when missing, as demo's is;
    // its real path may differ from the one planned (a link on the way).
    if (!outputDirectory.empty()) {
        const std::string made = MakeDirectories(options.directory, &error);
        if (made.empty()) {
            std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
            return 1;
        }
        if (made != outputDirectory && !NameJobs(options, kind, stream, made, &named, &error)) {
            std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
            return 1;
        }
    }

    // NameJobs is not given the checked request, so it is copied into the jobs here, once their
    // final list stands.
    for (ConversionJob& job : named.jobs) job.processing = *processing;

    // Messages and progress go to standard error, which leaves standard output free to carry
    // audio. Quiet makes this false, turning off the progress and the summary together.
    const bool terminal = !options.quiet && isatty(STDERR_FILENO);
    Progress progress(terminal);
    const BatchOutcome batch = RunJobs(named.jobs, options.jobs, progress);
    return SumUp(named.jobs, batch, options, terminal);
}
