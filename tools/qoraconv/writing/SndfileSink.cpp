// Output through libsndfile, in the source's width where the format holds
// it, else the nearest it does: to a new file, or as a stream to an open
// descriptor (standard output).
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/qoraconv/writing/AudioSink.h"

namespace {

class SndfileSink : public AudioSink {
public:
    // `ownedFd` is closed with the file; -1 for a descriptor that stays open.
    SndfileSink(SNDFILE* file, int ownedFd, const AudioShape& shape) : m_file(file), m_fd(ownedFd), m_shape(shape) {}
    ~SndfileSink() override { Abandon(); }

    bool Write(std::vector<std::uint8_t>& pcm) override {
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
        const bool ok = sf_error(m_file) == SF_ERR_NO_ERROR;
        const bool closed = sf_close(m_file) == 0 && (m_fd < 0 || close(m_fd) == 0);
        m_file = nullptr;
        m_fd = -1;
        return ok && closed;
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
    std::vector<int> m_samples;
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
    // 8-bit WAV is unsigned; formats without integer PCM take float or Vorbis.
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
    // libsndfile refuses WAV and W64 on a pipe, and writes AIFF there as a
    // header without its audio.
    switch (majorFormat) {
        case SF_FORMAT_AU:
        case SF_FORMAT_RAW:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<AudioSink> CreateSndfileSink(int majorFormat, const std::string& path, const AudioShape& shape,
                                             std::string* error) {
    SF_INFO info;
    if (!ChooseFormat(majorFormat, shape, &info, error)) return nullptr;
    // The mode is the usual one for a new file, as the process's umask leaves it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;  // the system's reason in errno, `error` left empty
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
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        *error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, -1, shape);
}
