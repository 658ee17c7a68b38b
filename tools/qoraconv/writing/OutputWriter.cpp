#include "tools/qoraconv/writing/OutputWriter.h"

#include <unistd.h>

#include <cerrno>

#include "tools/qoraconv/writing/DirectoryLock.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/PartialOutputs.h"

OutputWriter::OutputWriter(const std::string& path, const OutputKind& kind, Progress& progress)
    : m_path(path), m_progress(progress), m_files(OutputFiles(path, kind)) {}

std::unique_ptr<OutputWriter> OutputWriter::Create(const std::string& path, const OutputKind& kind,
                                                   const AudioShape& shape, Progress& progress, std::string* error) {
    const std::string cannotWrite = "cannot write '" + path + "': ";
    const std::string obstacle = CreateObstacle(path, kind);
    if (!obstacle.empty()) {
        *error = cannotWrite + obstacle;
        return nullptr;
    }
    std::unique_ptr<OutputWriter> writer(new OutputWriter(path, kind, progress));
    std::vector<std::optional<FileIdentity>> before;  // what stood under the names
    std::string sinkError;
    bool lostAtOnce = false;
    const bool created = BeginOutput([&]() -> std::vector<std::string> {
        const DirectoryLock lock(path);
        if (lock.Abandoned()) return {};
        before = NameIdentitiesOf(writer->m_files);
        progress.Aside([&] {
            writer->m_sink = kind.plugin ? CreatePluginSink(*kind.plugin, path, shape)
                                         : CreateSndfileSink(kind.sndfileFormat, path, shape, &sinkError);
        });
        if (!writer->m_sink) return {};
        const std::string working = writer->m_sink->WorkingFile();
        writer->m_made = working.empty() ? writer->m_files : std::vector<std::string>{working};
        writer->m_ours = NameIdentitiesOf(writer->m_made);
        if (writer->m_ours.front()) return writer->m_made;
        // Another program took the name the moment it was made: the sink is
        // closed here, never later, and what it left that is ours removed.
        progress.Aside([&] {
            writer->m_sink->Abandon();
            writer->m_sink.reset();
        });
        writer->RemoveOurs();
        lostAtOnce = true;
        return {};
    });
    if (!created) {
        writer->m_finished = true;
        *error = cannotWrite + (lostAtOnce  ? "another program is writing the same file"
                                : kind.plugin ? CreateFailureReason(path, kind, shape, before)
                                              : sinkError);
        return nullptr;
    }
    return writer;
}

OutputWriter::~OutputWriter() {
    if (!m_finished && m_sink) Finish("'" + m_path + "' was not finished");
}

bool OutputWriter::Write(std::vector<std::uint8_t>& pcm, std::string* error) {
    errno = 0;
    if (m_sink->Write(pcm)) return true;
    *error = "writing '" + m_path + "' failed: " + WriteFailureReason(m_path, errno);
    return false;
}

std::string OutputWriter::Finish(std::string failure) {
    m_finished = true;
    EndOutput(m_made, [&] {
        const DirectoryLock lock(m_path);
        if (lock.Abandoned()) return;
        std::string at;  // where the file is now
        m_progress.Aside([&] {
            errno = 0;
            if (!failure.empty()) {
                m_sink->Abandon();
            } else if (!m_sink->Close()) {
                failure = "finishing '" + m_path + "' failed: " + WriteFailureReason(m_path, errno);
            }
            at = m_sink->WorkingFile();
            m_sink.reset();
        });
        if (at.empty()) at = m_path;
        // Another program that replaced the file keeps it: ours is gone anyway.
        if (m_ours.empty() || NameIdentityOf(at) != m_ours.front()) {
            failure = "'" + m_path + "' was replaced by another program while it was written";
        } else if (!failure.empty()) {
            RemoveOurs();
        }
    });
    return failure;
}

void OutputWriter::RemoveOurs() const {
    for (std::size_t i = 0; i < m_made.size() && i < m_ours.size(); ++i) {
        if (m_ours[i] && NameIdentityOf(m_made[i]) == m_ours[i]) unlink(m_made[i].c_str());
    }
}
