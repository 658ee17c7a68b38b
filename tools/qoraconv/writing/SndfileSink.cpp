// Output through libsndfile, in the source's width where the format holds
// it, else the nearest it does: to a new file, or as a stream to an open
// descriptor (standard output).
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/AudioSink.h"

namespace {

// A WAV file as a stream into a pipe, which libsndfile refuses: it is given
// a file it may seek in, whose header is held back until the audio begins
// and then sent with the sizes that say "to the end of the stream"
// (0xFFFFFFFF, as readers of streamed WAV take them); the sizes it writes
// over the header at the end are dropped.
class WavStream {
public:
    explicit WavStream(int fd) : m_fd(fd) {}

    static SF_VIRTUAL_IO Calls() {
        SF_VIRTUAL_IO calls;
        calls.get_filelen = [](void* self) { return static_cast<WavStream*>(self)->m_length; };
        calls.seek = [](sf_count_t offset, int whence, void* self) {
            WavStream& stream = *static_cast<WavStream*>(self);
            stream.m_position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? stream.m_position + offset
                                                                               : stream.m_length + offset;
            return stream.m_position;
        };
        calls.read = [](void*, sf_count_t, void*) { return sf_count_t(0); };
        calls.write = [](const void* bytes, sf_count_t count, void* self) {
            return static_cast<WavStream*>(self)->Put(static_cast<const std::uint8_t*>(bytes), count);
        };
        calls.tell = [](void* self) { return static_cast<WavStream*>(self)->m_position; };
        return calls;
    }

    // What libsndfile writes from here on is audio, after the header; or,
    // before it closes, what it writes over the header.
    void AudioBegins() { m_audio = true; }
    // The header goes now, when no audio has taken it along.
    void SendHead() {
        if (m_sent == 0) {
            MarkOpenEnded();
            Send(m_head.data(), m_head.size());
        }
    }
    bool failed() const { return m_failed; }

private:
    sf_count_t Put(const std::uint8_t* bytes, sf_count_t count) {
        // The header, held back: libsndfile rewrites it while it opens and
        // again before the first audio.
        if (!m_audio || (m_sent == 0 && m_position < sf_count_t(m_head.size()))) {
            const std::size_t end = std::size_t(m_position + count);
            if (m_head.size() < end) m_head.resize(end);
            std::memcpy(m_head.data() + m_position, bytes, std::size_t(count));
        } else if (m_position >= m_sent) {
            SendHead();
            if (m_failed || !Send(bytes, std::size_t(count))) return 0;
        }  // else the final sizes over the header, which has gone: dropped
        m_position += count;
        m_length = std::max(m_length, m_position);
        return count;
    }

    // The RIFF size and the data chunk's size, little-endian 32-bit fields.
    void MarkOpenEnded() {
        const auto open = [&](std::size_t at) {
            if (at + 4 <= m_head.size()) std::memset(m_head.data() + at, 0xFF, 4);
        };
        open(4);
        for (std::size_t at = 12; at + 8 <= m_head.size();) {
            const std::uint32_t size = std::uint32_t(m_head[at + 4]) | std::uint32_t(m_head[at + 5]) << 8 |
                                       std::uint32_t(m_head[at + 6]) << 16 | std::uint32_t(m_head[at + 7]) << 24;
            if (std::memcmp(m_head.data() + at, "data", 4) == 0) {
                open(at + 4);
                break;
            }
            at += 8 + std::size_t(size) + (size & 1);
        }
    }

    bool Send(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t done = 0; done < count;) {
            const ssize_t written = write(m_fd, bytes + done, count - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                m_failed = true;
                return false;
            }
            done += std::size_t(written);
        }
        m_sent += sf_count_t(count);
        return true;
    }

    const int m_fd;
    std::vector<std::uint8_t> m_head;
    sf_count_t m_position = 0, m_length = 0, m_sent = 0;
    bool m_audio = false, m_failed = false;
};

class SndfileSink : public AudioSink {
public:
    // `ownedFd` is closed with the file; -1 for a descriptor that stays open.
    SndfileSink(SNDFILE* file, int ownedFd, const AudioShape& shape, std::unique_ptr<WavStream> stream = nullptr)
        : m_file(file), m_fd(ownedFd), m_shape(shape), m_stream(std::move(stream)) {}
    ~SndfileSink() override { Abandon(); }

    bool Write(std::vector<std::uint8_t>& pcm) override {
        if (m_stream) m_stream->AudioBegins();
        if (m_shape.floating) {
            m_floats.resize(pcm.size() / 4);
            for (std::size_t i = 0; i < m_floats.size(); ++i) {
                std::uint32_t word = 0;
                for (unsigned b = 0; b < 4; ++b) word |= std::uint32_t(pcm[4 * i + b]) << (8 * b);
                std::memcpy(&m_floats[i], &word, 4);
            }
            const sf_count_t frames = sf_count_t(m_floats.size() / m_shape.channels);
            return sf_writef_float(m_file, m_floats.data(), frames) == frames;
        }
        // libsndfile scales from full-scale 32-bit integers to what it stores.
        const unsigned bytes = m_shape.bits / 8;
        m_samples.resize(pcm.size() / bytes);
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            std::uint32_t value = 0;
            for (unsigned b = 0; b < bytes; ++b) value |= std::uint32_t(pcm[i * bytes + b]) << (8 * (4 - bytes + b));
            m_samples[i] = int(value);
        }
        const sf_count_t frames = sf_count_t(m_samples.size() / m_shape.channels);
        return sf_writef_int(m_file, m_samples.data(), frames) == frames;
    }

    bool Close() override {
        if (m_stream) {  // a file of no audio still has its header sent
            m_stream->AudioBegins();
            m_stream->SendHead();
        }
        const bool ok = sf_error(m_file) == SF_ERR_NO_ERROR;
        const bool closed = sf_close(m_file) == 0 && (m_fd < 0 || close(m_fd) == 0);
        m_file = nullptr;
        m_fd = -1;
        return ok && closed && !(m_stream && m_stream->failed());
    }

    void Abandon() override {
        if (m_file) sf_close(m_file);
        if (m_fd >= 0) close(m_fd);
        m_file = nullptr;
        m_fd = -1;
    }

private:
    SNDFILE* m_file;
    int m_fd;  // libsndfile's, closed by us: a failed close is a failed write
    const AudioShape m_shape;
    std::unique_ptr<WavStream> m_stream;  // a WAV file into a pipe
    std::vector<int> m_samples;
    std::vector<float> m_floats;
};

int PcmSubtype(unsigned bits) {
    return bits == 8 ? SF_FORMAT_PCM_S8 : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
}

// The format libsndfile stores this shape in; false, with the sentence in
// `error`, when it has none.
bool ChooseFormat(int majorFormat, const AudioShape& shape, SF_INFO* info, std::string* error) {
    std::memset(info, 0, sizeof *info);
    info->samplerate = shape.rate;
    info->channels = int(shape.channels);
    if (majorFormat & SF_FORMAT_SUBMASK) {  // coded: MP3, Opus
        info->format = majorFormat;
        // Their encoders take only these rates, which sf_format_check does
        // not know: said here, with the option that gives one.
        const bool opus = (majorFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
        const std::vector<std::int32_t> rates =
            opus ? std::vector<std::int32_t>{8000, 12000, 16000, 24000, 48000}
                 : std::vector<std::int32_t>{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(rates.begin(), rates.end(), shape.rate) == rates.end()) {
            *error = std::string(opus ? "Opus" : "MP3") + " is coded at " + (opus ? "8, 12, 16, 24 or 48 kHz" :
                     "8, 11.025, 12, 16, 22.05, 24, 32, 44.1 or 48 kHz") + ", not " + std::to_string(shape.rate) +
                     " Hz: ask for one with -r";
            return false;
        }
        if (sf_format_check(info)) return true;
        *error = "libsndfile codes no " + std::to_string(shape.channels) + " channels at " + std::to_string(shape.rate) +
                 " Hz in this format";
        return false;
    }
    if (shape.floating) {
        info->format = majorFormat | SF_FORMAT_FLOAT;
        if (sf_format_check(info)) return true;
        *error = "libsndfile stores no " + std::to_string(shape.channels) + " channels of floating point at " +
                 std::to_string(shape.rate) + " Hz in this format";
        return false;
    }
    // 8-bit WAV is unsigned. A size the user asked for is its own PCM and
    // nothing else; otherwise formats without integer PCM take float or Vorbis.
    if (shape.bitsAsked) {
        for (int subtype : {PcmSubtype(shape.bits), shape.bits == 8 ? SF_FORMAT_PCM_U8 : PcmSubtype(shape.bits)}) {
            info->format = majorFormat | subtype;
            if (sf_format_check(info)) return true;
        }
        *error = "libsndfile stores no " + std::to_string(shape.channels) + " channels of " +
                 std::to_string(shape.bits) + "-bit integer PCM at " + std::to_string(shape.rate) +
                 " Hz in this format: ask -b for another size, or another format";
        return false;
    }
    const int candidates[] = {PcmSubtype(shape.bits), shape.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_24,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS};
    for (int subtype : candidates) {
        info->format = majorFormat | subtype;
        if (sf_format_check(info)) return true;
    }
    *error = "libsndfile cannot store " + std::to_string(shape.channels) + " channels of " +
             std::to_string(shape.bits) + "-bit audio at " + std::to_string(shape.rate) + " Hz in this format";
    return false;
}

}  // namespace

bool StreamableFormat(int majorFormat) {
    // libsndfile refuses W64 on a pipe, and writes AIFF there as a header
    // without its audio; WAV is streamed by WavStream.
    switch (majorFormat & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_AU:
        case SF_FORMAT_RAW:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
            return true;
        default:
            return false;
    }
}

bool AppendsOnly(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND);
}

std::unique_ptr<AudioSink> CreateSndfileSink(int majorFormat, const std::string& path, const AudioShape& shape,
                                             std::string* error) {
    SF_INFO info;
    if (!ChooseFormat(majorFormat, shape, &info, error)) return nullptr;
    // Made as the library makes its files: held as its writer's before any
    // other program can see it, with the usual mode the umask leaves.
    const int directory = open(DirectoryPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return nullptr;  // the system's reason in errno, `error` left empty
    int fd = -1;
    platform::FileIdentity identity;
    const int created = platform::CreateHeldFile(directory, BaseName(path), &fd, &identity);
    close(directory);
    if (created != 0) {
        errno = created;
        return nullptr;
    }
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        *error = sf_strerror(nullptr);
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, fd, shape);
}

std::unique_ptr<AudioSink> CreateStreamSink(int majorFormat, int fd, const AudioShape& shape, std::string* error) {
    SF_INFO info;
    if (!ChooseFormat(majorFormat, shape, &info, error)) return nullptr;
    struct stat status;
    if (majorFormat == SF_FORMAT_WAV && ((fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) || AppendsOnly(fd))) {
        auto stream = std::make_unique<WavStream>(fd);
        SF_VIRTUAL_IO calls = WavStream::Calls();
        SNDFILE* file = sf_open_virtual(&calls, SFM_WRITE, &info, stream.get());
        if (!file) {
            *error = sf_strerror(nullptr);
            return nullptr;
        }
        return std::make_unique<SndfileSink>(file, -1, shape, std::move(stream));
    }
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        *error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, -1, shape);
}
