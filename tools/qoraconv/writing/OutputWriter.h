// One output made, written and finished, for every command that writes one:
// the output directory locked (DirectoryLock) while the file is created and
// while it is finished, which file the create made noted under each name, a
// failed create explained, and on failure only our own files removed (a
// libsndfile output is written beside its name and put there when whole). A
// file another program has put under one of the names meanwhile stays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/files/FileIdentity.h"
#include "tools/qoraconv/writing/AudioSink.h"

class OutputWriter {
public:
    // Null, with a sentence naming the file and the reason in `error`, when
    // the output cannot be created.
    static std::unique_ptr<OutputWriter> Create(const std::string& path, const OutputKind& kind,
                                                const AudioShape& shape, Progress& progress, std::string* error);
    // An output that was never finished (an exception on the way) is removed.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The host's PCM, whole frames; false with the sentence in `error`.
    bool Write(std::vector<std::uint8_t>& pcm, std::string* error);

    // Completes the output, or removes it when `failure` is given. The
    // error sentence; empty when the output is complete and stays.
    std::string Finish(std::string failure);

private:
    OutputWriter(const std::string& path, const OutputKind& kind, Progress& progress);
    void RemoveOurs() const;

    const std::string m_path;
    Progress& m_progress;
    const std::vector<std::string> m_files;
    // Where the files are until they are finished (a libsndfile output's
    // working file, else m_files), and what the create made under each.
    std::vector<std::string> m_made;
    std::vector<std::optional<FileIdentity>> m_ours;
    std::unique_ptr<AudioSink> m_sink;
    bool m_finished = false;
};
