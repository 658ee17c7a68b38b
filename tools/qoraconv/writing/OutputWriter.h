// One output made, written and finished, for every command that writes one.
// The output is written under a working name of qoraconv's own beside it
// (WorkingNames) and renamed into place once it is whole and read back, the
// SD2 resource fork first: the file at the output's name is the old one
// until then, whatever stops the conversion. The output directory is locked
// (DirectoryLock) while the file is created and while it is finished; on
// failure only our own files are removed, and a file another program has
// put under one of the names meanwhile stays. The output "-" is standard
// output, written as a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/files/FileIdentity.h"
#include "tools/qoraconv/writing/AudioSink.h"

// The output name that stands for standard output.
inline const std::string kStandardOutput = "-";

// The descriptor of the process's standard output as it was started: the
// plug-in's lines may have been sent elsewhere since (KeepStandardOutput),
// and a stream goes where the user asked.
int StandardOutput();
void KeepStandardOutput(int fd);

// The file StandardOutput() is open on; none when the system will not say.
std::optional<FileIdentity> StandardOutputIdentity();

class OutputWriter {
public:
    // Null, with a sentence naming the file and the reason in `error`, when
    // the output cannot be created. Without `replace` (--no-clobber), a file
    // that another program has put at the output's name meanwhile stays,
    // and this output is not put in place.
    static std::unique_ptr<OutputWriter> Create(const std::string& path, const OutputKind& kind,
                                                const AudioShape& shape, Progress& progress, std::string* error,
                                                bool replace = true);
    // An output that was never finished (an exception on the way) is removed.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The host's PCM, whole frames; false with the sentence in `error`.
    bool Write(std::vector<std::uint8_t>& pcm, std::string* error);

    // Completes the output and puts it in place, or removes it when
    // `failure` is given. The error sentence; empty when the output is
    // complete and in place.
    std::string Finish(std::string failure);

    // What the user is to be told of an output put in place (other hard
    // links of the file it replaced, which keep the earlier audio).
    const std::vector<std::string>& warnings() const { return m_warnings; }

private:
    OutputWriter(const std::string& path, const OutputKind& kind, Progress& progress, bool replace);
    static std::unique_ptr<OutputWriter> CreateStream(const OutputKind& kind, const AudioShape& shape,
                                                      Progress& progress, std::string* error);
    std::string FinishStream(std::string failure);
    void RemoveOurs() const;
    std::string PutInPlace();

    const std::string m_path;
    Progress& m_progress;
    const bool m_replace;
    const std::vector<std::string> m_files;  // the output's names
    // The working names, one for each of m_files, and the file the create
    // made under each.
    std::vector<std::string> m_made;
    std::vector<std::optional<FileIdentity>> m_ours;
    std::unique_ptr<AudioSink> m_sink;
    int m_held = -1;  // the working file, held locked until it is in place or removed
    bool m_finished = false;
    std::vector<std::string> m_warnings;
};
