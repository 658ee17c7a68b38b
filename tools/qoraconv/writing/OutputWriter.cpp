/*
 * Carries one output from creation to its final name, or to removal. Create has a sink write under
 * working names and registers those names through BeginOutput; Write passes PCM to the sink;
 * Finish closes it inside EndOutput and, if nothing failed, has PutInPlace move the files. The
 * identities recorded at creation decide later whether a name still holds this writer's file.
 * Standard output takes a shorter path with no working files, no registration and no move. Finish
 * has to run once per writer, and the destructor runs it with a failure when the caller did not.
 */
#include "tools/qoraconv/writing/OutputWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fileio/Replacement.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/LinkWarning.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/PartialOutputs.h"
#include "tools/qoraconv/writing/WorkingNames.h"

namespace {
std::atomic<int> g_standardOutput{STDOUT_FILENO};
}  // namespace

int StandardOutput() { return g_standardOutput.load(); }
void KeepStandardOutput(int fd) { g_standardOutput = fd; }

std::optional<FileIdentity> StandardOutputIdentity() {
    struct stat status;
    if (fstat(StandardOutput(), &status) != 0) return std::nullopt;
    return FileIdentity::Of(status);
}

OutputWriter::OutputWriter(const std::string& path, const OutputKind& kind, Progress& progress, bool replace)
    : m_path(path), m_progress(progress), m_replace(replace), m_files(path == kStandardOutput ? std::vector<std::string>{}
                                                                          : OutputFiles(path, kind)) {}

std::unique_ptr<OutputWriter> OutputWriter::Create(const std::string& path, const OutputKind& kind,
                                                   const AudioShape& shape, Progress& progress, std::string* error,
                                                   bool replace) {
    if (path == kStandardOutput) return CreateStream(kind, shape, progress, error);
    const std::string cannotWrite = "cannot write '" + path + "': ";
    const std::string obstacle = CreateObstacle(path, kind);
    if (!obstacle.empty()) {
        *error = cannotWrite + obstacle;
        return nullptr;
    }
    std::unique_ptr<OutputWriter> writer(new OutputWriter(path, kind, progress, replace));
    std::string sinkError, working;
    int createError = 0;
    bool madeNothing = false;
    // The returned names are counted as partial, so a stop signal removes them; an empty list
    // makes BeginOutput return false, which leads to the error branch below. Nothing in here runs
    // when the process is already stopping.
    const bool created = BeginOutput([&]() -> std::vector<std::string> {
        ClearLeftWorkingFiles(DirectoryPart(path));
        working = WorkingNameBeside(path);
        // Set before the sink exists, so that the cleanup after a failed create knows which names
        // to look at. Built by the same call as m_files, so index i means the same file of the
        // output in both.
        writer->m_made = OutputFiles(working, kind);
        progress.Aside([&] {
            // Cleared so that an older error is not reported as the reason for this create.
            errno = 0;
            writer->m_sink = kind.plugin ? CreatePluginSink(*kind.plugin, working, shape)
                                         : CreateSndfileSink(kind.sndfileFormat, working, shape, &sinkError);
            // Saved at once, because the lstat and unlink calls of the cleanup may overwrite
            // errno.
            createError = errno;
        });
        if (!writer->m_sink) {
            // What a failed create left under the working names is ours: no
            // other program uses them.
            for (const std::string& file : writer->m_made) {
                struct stat status;
                // lstat does not follow a symbolic link, so a link or a directory under the name
                // is left alone.
                if (lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(file.c_str());
            }
            return {};
        }
        writer->m_ours = NameIdentitiesOf(writer->m_made);
        // Held while the sink still holds it, so that it is never without a
        // writer's lock until it is in place or removed.
        if (writer->m_ours.front()) writer->m_held = HoldWorkingFile(writer->m_made.front());
        if (writer->m_held >= 0) return writer->m_made;
        // A create that reports success with no file where it was asked
        // for: closed here, never later.
        progress.Aside([&] {
            writer->m_sink->Abandon();
            writer->m_sink.reset();
        });
        writer->RemoveOurs();
        madeNothing = true;
        return {};
    });
    if (!created) {
        // Nothing is registered as partial now, so the destructor must not go through Finish.
        writer->m_finished = true;
        // The plug-in answers only null; the errno its failing call left says
        // a failure of the disk, where there was one, better than a guess.
        const bool diskFailed = createError == EIO || createError == ENOSPC || createError == EDQUOT ||
                                createError == EFBIG || createError == EROFS;
        *error = cannotWrite + (madeNothing                 ? "the plug-in made no file at '" + working + "'"
                                : kind.plugin && !diskFailed ? CreateFailureReason(path, working, kind, shape)
                                : !sinkError.empty()         ? sinkError
                                                             : WriteFailureReason(working, createError));
        return nullptr;
    }
    return writer;
}

std::unique_ptr<OutputWriter> OutputWriter::CreateStream(const OutputKind& kind, const AudioShape& shape,
                                                         Progress& progress, std::string* error) {
    const std::string obstacle = StreamObstacle(kind);
    if (!obstacle.empty()) {
        *error = "cannot write to standard output: " + obstacle;
        return nullptr;
    }
    std::unique_ptr<OutputWriter> writer(new OutputWriter(kStandardOutput, kind, progress, true));
    // The sink writes to the descriptor directly, past stdio's buffer: text still waiting there
    // would otherwise come out in the middle of the audio or after it.
    std::fflush(stdout);
    writer->m_sink = CreateStreamSink(kind.sndfileFormat, StandardOutput(), shape, error);
    if (!writer->m_sink) {
        writer->m_finished = true;
        *error = "cannot write to standard output: " + *error;
        return nullptr;
    }
    return writer;
}

OutputWriter::~OutputWriter() {
    // The failure text makes Finish abandon and remove a file output; the sentence it returns is
    // dropped, as no caller is left to take it.
    if (!m_finished && m_sink) Finish("'" + m_path + "' was not finished");
    if (m_held >= 0) close(m_held);
}

bool OutputWriter::Write(std::vector<std::uint8_t>& pcm, std::string* error) {
    errno = 0;
    if (m_sink->Write(pcm)) return true;
    const bool stream = m_path == kStandardOutput;
    *error = (stream ? std::string("writing to standard output failed: ") : "writing '" + m_path + "' failed: ") +
             WriteFailureReason(stream ? std::string() : m_made.front(), errno);
    return false;
}

std::string OutputWriter::Finish(std::string failure) {
    // Set first, so that the destructor does not finish a second time if something below throws.
    m_finished = true;
    if (m_path == kStandardOutput) return FinishStream(failure);
    // A stop signal that comes during this block waits until it has run, so it never interrupts
    // the move between the two names. The names are forgotten only after the block returns.
    EndOutput(m_made, [&] {
        m_progress.Aside([&] {
            errno = 0;
            if (!failure.empty()) {
                m_sink->Abandon();
            } else if (!m_sink->Close()) {
                failure = "finishing '" + m_path + "' failed: " + WriteFailureReason(m_made.front(), errno);
            }
            m_sink.reset();
        });
        // Compared by identity, not by name alone, and before the move, so that a stranger's file
        // is never renamed to the output's name. This sentence takes the place of an earlier
        // failure.
        if (m_ours.empty() || NameIdentityOf(m_made.front()) != m_ours.front()) {
            // Another program that replaced our working file keeps it.
            failure = "'" + m_path + "' was replaced by another program while it was written";
        } else if (failure.empty()) {
            failure = PutInPlace();
        }
        // Also reached when PutInPlace fails. RemoveOurs checks each name again, so a file that
        // replaced ours stays here too.
        if (!failure.empty()) RemoveOurs();
        // Written, or gone: no longer a file being written.
        close(m_held);
        // The destructor closes any descriptor that is not negative; by then this number could
        // belong to another file.
        m_held = -1;
    });
    return failure;
}

std::string OutputWriter::FinishStream(std::string failure) {
    errno = 0;
    // Closed even when a failure is given, since what has been sent cannot be taken back. The
    // earlier failure is kept over one from the close.
    const bool closed = m_sink->Close();
    m_sink.reset();
    if (failure.empty() && !closed) failure = "writing to standard output failed: " + WriteFailureReason({}, errno);
    return failure;
}

// The resource fork first: putting it in place is the commit, after which
// the data file, whose name is the output's, follows even if this process is
// killed (the next sweep in the directory completes it).
std::string OutputWriter::PutInPlace() {
    const int directory = open(DirectoryPart(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return "cannot replace '" + m_path + "': " + std::strerror(errno);
    std::vector<platform::MadeFile> files;
    // Counts down, so with two files index 1 is pushed first and index 0, the output's own name,
    // last. The test comes before the decrement, which keeps the unsigned index from wrapping at
    // zero.
    for (std::size_t i = m_made.size(); i-- > 0;) files.push_back({BaseName(m_made[i]), BaseName(m_files[i])});
    std::vector<std::uint64_t> otherLinks;
    const int error = platform::MoveIntoPlace(
        directory, files, m_replace ? platform::WhenTaken::Replace : platform::WhenTaken::Refuse, &otherLinks);
    close(directory);
    if (error == 0) {
        for (std::size_t i = 0; i < otherLinks.size(); ++i) {
            // otherLinks follows the order of `files`, which is the reverse of m_files, so the
            // name has to come from `files`.
            const std::string warning = LinkWarning(JoinPath(DirectoryPart(m_path), files[i].name), otherLinks[i]);
            if (!warning.empty()) m_warnings.push_back(warning);
        }
        return {};
    }
    // Only a refused move gets this sentence; EEXIST while replacing falls through to the system's
    // text.
    if (error == EEXIST && !m_replace) {
        return "'" + m_path + "' was made by another program while this was converted; with --no-clobber it stays";
    }
    if (error == EBUSY) return "'" + m_path + "' is being written by another program; it stays as it is";
    return "cannot replace '" + m_path + "': " + std::strerror(error);
}

void OutputWriter::RemoveOurs() const {
    // m_ours is empty until the create has succeeded, so the second bound makes this do nothing
    // before then.
    for (std::size_t i = 0; i < m_made.size() && i < m_ours.size(); ++i) RemoveIfStill(m_made[i], m_ours[i]);
}
