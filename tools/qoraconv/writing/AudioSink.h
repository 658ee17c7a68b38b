// Where a conversion's audio goes: a file written through the plug-in (CAF,
// SD2), or any file libsndfile writes (WAV, FLAC, AIFF, ...), which is how
// qoraconv reads back what the plug-in wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/qoraconv/host/PluginHost.h"

// What an output name or --format stands for.
struct OutputKind {
    const FileFormat* plugin = nullptr;  // the plug-in writes it ...
    int sndfileFormat = 0;               // ... or libsndfile, in this major format (with its codec for MP3 and Opus)
    std::string extension;               // with its dot, lower case
    bool discard = false;                // neither: decoded, converted and dropped (--format null)
};

struct AudioShape {
    std::int32_t rate;
    unsigned channels, bits;
    // 32-bit floating point, full scale 1.0, little-endian, in place of
    // integer PCM: for libsndfile's formats that hold it.
    bool floating = false;
    // The user asked for this sample size (-b): written in it or not at all,
    // never quietly in another.
    bool bitsAsked = false;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The host's PCM (see AudioSource), whole frames.
    virtual bool Write(std::vector<std::uint8_t>& pcm) = 0;
    // True when the file is complete (read back, where the writer reports
    // nothing itself).
    virtual bool Close() = 0;
    // Closes a file that is not to stay; it is left for the caller to remove.
    virtual void Abandon() { Close(); }
};

// By a short name ("caf", "wav") or an extension with its dot, either case;
// false for neither.
bool FindOutputKind(const PluginHost& plugin, const std::string& nameOrExtension, OutputKind* kind);

// Whether libsndfile codes this output itself (MP3, Opus): it is given
// floating point, and has no sample size to choose.
bool IsCodedKind(const OutputKind& kind);

// The files an output of this kind consists of: SD2 adds its "._" sidecar.
std::vector<std::string> OutputFiles(const std::string& path, const OutputKind& kind);

// Whether libsndfile writes this major format as a stream, start to end
// without seeking back, and the result reads back whole.
bool StreamableFormat(int majorFormat);

// Whether every write to `fd` goes to the file's end (O_APPEND, ">>"): a
// regular file where libsndfile cannot go back to complete a header, so it
// is written to as to a pipe.
bool AppendsOnly(int fd);

// A new file at `path`, which nothing holds yet; null when it cannot be
// created (the plug-in: the caller finds out why; libsndfile: its reason in
// `error`, or the system's in errno with `error` empty).
std::unique_ptr<AudioSink> CreatePluginSink(const FileFormat& format, const std::string& path, const AudioShape& shape);
std::unique_ptr<AudioSink> CreateSndfileSink(int majorFormat, const std::string& path, const AudioShape& shape,
                                             std::string* error);
// The audio written to the open descriptor `fd`, which stays open.
std::unique_ptr<AudioSink> CreateStreamSink(int majorFormat, int fd, const AudioShape& shape, std::string* error);
