// Output through libsndfile, in the source's width where the format holds
// it, else the nearest it does.
#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/writing/AudioSink.h"

namespace {

class SndfileSink : public AudioSink {
public:
    SndfileSink(SNDFILE* file, int fd, const AudioShape& shape, std::string working, std::string path)
        : m_file(file), m_fd(fd), m_shape(shape), m_working(std::move(working)), m_path(std::move(path)) {}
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
        const bool closed = sf_close(m_file) == 0 && close(m_fd) == 0;
        m_file = nullptr;
        m_fd = -1;
        if (!ok || !closed || rename(m_working.c_str(), m_path.c_str()) != 0) return false;
        m_working.clear();
        return true;
    }

    void Abandon() override {
        if (m_file) sf_close(m_file);
        if (m_fd >= 0) close(m_fd);
        m_file = nullptr;
        m_fd = -1;
    }

    std::string WorkingFile() const override { return m_working; }

private:
    SNDFILE* m_file;
    int m_fd;  // libsndfile's, closed by us: a failed close is a failed write
    const AudioShape m_shape;
    std::string m_working;  // empty once the file is at m_path
    const std::string m_path;
    std::vector<int> m_samples;
};

// A new file of a name of its own beside `path`, made by this call alone;
// -1 with errno set when it cannot be made. The mode is the usual one for
// a new file, as the process's umask leaves it.
int CreateBeside(const std::string& path, std::string* working) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string directory = DirectoryPart(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
        *working = JoinPath(directory, std::string(".qoraconv-") + suffix);
        const int fd = open(working->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int PcmSubtype(unsigned bits) {
    return bits == 8 ? SF_FORMAT_PCM_S8 : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
}

}  // namespace

std::unique_ptr<AudioSink> CreateSndfileSink(int majorFormat, const std::string& path, const AudioShape& shape,
                                             std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = shape.rate;
    info.channels = int(shape.channels);
    // 8-bit WAV is unsigned; formats without integer PCM take float or Vorbis.
    const int candidates[] = {PcmSubtype(shape.bits), shape.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_24,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS};
    for (int subtype : candidates) {
        info.format = majorFormat | subtype;
        if (sf_format_check(&info)) break;
        info.format = 0;
    }
    if (info.format == 0) {
        *error = "libsndfile cannot store " + std::to_string(shape.channels) + " channels of " +
                 std::to_string(shape.bits) + "-bit audio at " + std::to_string(shape.rate) + " Hz in this format";
        return nullptr;
    }
    std::string working;
    const int fd = CreateBeside(path, &working);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        *error = sf_strerror(nullptr);
        close(fd);
        unlink(working.c_str());
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, fd, shape, working, path);
}
