/*
 * Turns the inputs and options into conversion jobs with absolute output paths, creating nothing
 * on disk. NameJobs takes its -d directory ready-made, in the form PlannedDirectory returns, and
 * an empty one makes it fail once an input needs it. Jobs are gathered input by input, and
 * compared with one another only when the list is complete.
 */
#include "tools/qoraconv/commands/JobNaming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/qoraconv/files/Directories.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/OutputWriter.h"

std::string PlannedDirectory(const std::string& directory, std::string* error) {
    struct stat status;
    // errno is read only after stat has failed. Just a missing path goes on below; for the rest
    // AbsoluteDirectory gives the path or the error.
    if (stat(directory.c_str(), &status) == 0 || errno != ENOENT) return AbsoluteDirectory(directory, error);
    if (directory[0] == '/') return directory;
    char working[PATH_MAX];
    if (!getcwd(working, sizeof working)) {
        *error = "the current directory cannot be told (" + std::string(std::strerror(errno)) + ")";
        return {};
    }
    // Joined as text, with no dots resolved: "../out" from /home/u becomes /home/u/../out.
    return JoinPath(working, directory);
}

bool NameJobs(const ConvertOptions& options, const OutputKind& kind, bool stream, const std::string& outputDirectory,
              NamedJobs* named, std::string* error) {
    *named = NamedJobs{};
    for (const std::string& input : options.inputs) {
        // No named file is written here, so -n is not consulted.
        if (kind.discard || stream) {
            named->jobs.push_back({input, kind.discard ? std::string() : kStandardOutput, kind, options.bits,
                                   options.floating, true, {}});
            continue;
        }
        std::string target = options.output;
        if (target.empty()) {
            const std::string directory = options.directory.empty() ? DirectoryPart(input) : outputDirectory;
            // Only the last extension goes, and kind.extension must bring its own dot:
            // in/take.1.wav with ".caf" becomes in/take.1.caf.
            target = JoinPath(directory, WithoutExtension(BaseName(input)) + kind.extension);
        }
        // A directory still to be made (-d) has no real path yet, and no files.
        const std::string directory =
            options.output.empty() && !options.directory.empty() ? outputDirectory
                                                                 : AbsoluteDirectory(DirectoryPart(target), error);
        if (directory.empty()) return false;
        ConversionJob job{input, JoinPath(directory, BaseName(target)), kind, options.bits, options.floating,
                          !options.noClobber, {}};
        // Any file of the output: an SD2 resource fork alone is one too.
        const std::vector<std::string> files = OutputFiles(job.output, job.kind);
        const auto existing = std::find_if(files.begin(), files.end(), [](const std::string& file) {
            struct stat status;
            // lstat, so that a symbolic link pointing nowhere still counts as existing.
            return lstat(file.c_str(), &status) == 0;
        });
        if (options.noClobber && existing != files.end()) {
            named->skipped.push_back(*existing);
            continue;
        }
        named->jobs.push_back(job);
    }
    // Conflicts do not make the result false: the caller has to look at them.
    named->conflicts = BatchConflicts(named->jobs);
    return true;
}
