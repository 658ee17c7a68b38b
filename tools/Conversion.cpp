/*
 * Converts one input file to one output: it opens the source, checks the output name, creates the
 * sink, copies PCM block by block, then closes the sink and checks that the name still leads to
 * the same file. Creating and finishing each take a DirectoryLock of their own, while the copying
 * between them runs without one. Trouble after creation is collected in one string, which decides
 * whether the output files are removed and whether the outcome is an error.
 */
#include "tools/Conversion.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

#include "tools/AudioSource.h"
#include "tools/DirectoryLock.h"
#include "tools/OutputChecks.h"
#include "tools/PartialOutputs.h"
#include "tools/PathNames.h"

namespace {

constexpr std::size_t kFramesPerWrite = 16384;

// An inode number is unique only within its device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Each early return leaves ok false and fills in error. After a failure midway, frames still holds
// what had been written up to then.
ConversionOutcome Convert(const ConversionJob& job, Progress& progress) {
    ConversionOutcome outcome;
    std::string error;
    const std::unique_ptr<AudioSource> source = OpenSource(job.input, &error);
    if (!source) {
        outcome.error = "cannot read input '" + job.input + "': " + error;
        return outcome;
    }
    const std::string cannotWrite = "cannot write '" + job.output + "': ";
    const std::string obstacle = CreateObstacle(job.output, job.kind);
    if (!obstacle.empty()) {
        outcome.error = cannotWrite + obstacle;
        return outcome;
    }

    const AudioShape shape{source->rate, source->channels, source->bits};
    const std::vector<std::string> files = OutputFiles(job.output, job.kind);
    std::unique_ptr<AudioSink> sink;
    struct stat createdFile {};  // which file is ours, should another program take the name
    std::vector<std::optional<FileIdentity>> before;  // what stood under the names
    const bool created = BeginOutput(files, [&] {
        const DirectoryLock lock(job.output);
        if (lock.Abandoned()) return false;
        // This has to come before the sink is created, or the new files themselves would be
        // recorded as what stood there before.
        before = NameIdentitiesOf(files);
        progress.Aside([&] {
            sink = job.kind.plugin ? CreatePluginSink(*job.kind.plugin, job.output, shape)
                                   : CreateSndfileSink(job.kind.sndfileFormat, job.output, shape, &error);
        });
        // Without the identity taken here, the check at the end could not tell this file from a
        // replacement.
        return sink != nullptr && stat(job.output.c_str(), &createdFile) == 0;
    });
    if (!created) {
        // Only the sndfile sink is given the error string; for the plug-in the reason is worked
        // out afterwards from the job, the shape and the identities noted earlier.
        outcome.error = cannotWrite + (job.kind.plugin ? CreateFailureReason(job.output, job.kind, shape, before) : error);
        return outcome;
    }

    const int slot = progress.Add(BaseName(job.input), source->declaredFrames, source->rate);
    std::vector<std::uint8_t> pcm;
    std::string failure;
    while (failure.empty()) {
        const std::int64_t read = source->Read(kFramesPerWrite, &pcm);
        // Zero is the normal end of the input and leaves the loop with no failure set; only a
        // negative count is an error.
        if (read < 0) failure = "reading '" + job.input + "' failed";
        if (read <= 0) break;
        // Cleared so that a value left by an earlier call is not reported as the cause of this
        // write's failure.
        errno = 0;
        if (!sink->Write(pcm)) {
            failure = "writing '" + job.output + "' failed: " + WriteFailureReason(job.output, errno);
            break;
        }
        outcome.frames += std::uint64_t(read);
        progress.Update(slot, outcome.frames);
    }
    progress.Remove(slot);

    EndOutput(files, [&] {
        const DirectoryLock lock(job.output);
        if (lock.Abandoned()) return;
        bool complete = false;
        progress.Aside([&] {
            errno = 0;
            // The sink is closed after a failed copy too, but a close error is recorded only when
            // nothing went wrong before, so the first cause is the one reported.
            complete = sink->Close();
            if (failure.empty() && !complete) {
                failure = "finishing '" + job.output + "' failed: " + WriteFailureReason(job.output, errno);
            }
            // Destroyed before the check below, so that nothing its destructor does can follow the
            // stat or the unlink.
            sink.reset();
        });
        // Another program that replaced the file keeps it: ours is gone anyway.
        struct stat now {};
        // A name that has vanished counts as replaced as well. This message overrides an earlier
        // failure, and nothing is unlinked, since the name may now belong to someone else's file.
        if (stat(job.output.c_str(), &now) != 0 || !SameFile(now, createdFile)) {
            failure = "'" + job.output + "' was replaced by another program while it was written";
        } else if (!failure.empty()) {
            for (const std::string& file : files) unlink(file.c_str());
        }
    });
    if (!failure.empty()) {
        outcome.error = failure;
        return outcome;
    }

    // With 1000 frames declared and 400 read, the warning can name both numbers. The cutShort
    // branch serves inputs whose declared count does not show the loss, so at most one of the two
    // warnings appears.
    if (source->declaredFrames > outcome.frames) {
        outcome.warnings.push_back("'" + job.input + "' is cut short: it ends after " + std::to_string(outcome.frames) +
                                   " of the " + std::to_string(source->declaredFrames) + " frames its header promises");
    } else if (source->cutShort) {
        outcome.warnings.push_back("'" + job.input + "' is cut short: its header promises more audio than it holds; " +
                                   std::to_string(outcome.frames) + " frames were converted");
    }
    if (source->clippedSamples > 0) {
        outcome.warnings.push_back(std::to_string(source->clippedSamples) + " samples of '" + job.input +
                                   "' lay beyond full scale and were clipped");
    }
    outcome.clippedSamples = source->clippedSamples;
    outcome.ok = true;
    outcome.audioSeconds = source->rate > 0 ? double(outcome.frames) / source->rate : 0.0;
    return outcome;
}
