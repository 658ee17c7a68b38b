// Output through libsndfile, in the source's width where the format holds
// it, else the nearest it does.
#include <sndfile.h>

#include <cstring>

#include "tools/AudioSink.h"

namespace {

// Owns the open libsndfile handle. Close reports whether everything reached the file; the
// destructor closes only a handle that Close has not already taken and set to null.
class SndfileSink : public AudioSink {
public:
    SndfileSink(SNDFILE* file, const AudioShape& shape) : m_file(file), m_shape(shape) {}
    ~SndfileSink() override {
        if (m_file) sf_close(m_file);
    }

    bool Write(std::vector<std::uint8_t>& pcm) override {
        // libsndfile scales from full-scale 32-bit integers to what it stores.
        const unsigned bytes = m_shape.bits / 8;
        m_samples.resize(pcm.size() / bytes);
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            std::uint32_t value = 0;
            // The sample's little-endian bytes go to the top of the word: for 16 bits the shifts
            // are 16 and 24, so 0x1234 becomes 0x12340000 and keeps its loudness relative to full
            // scale.
            for (unsigned b = 0; b < bytes; ++b) value |= std::uint32_t(pcm[i * bytes + b]) << (8 * (4 - bytes + b));
            m_samples[i] = int(value);
        }
        const sf_count_t frames = sf_count_t(m_samples.size() / m_shape.channels);
        // libsndfile returns fewer frames than asked when writing fails, for example on a full
        // disk.
        return sf_writef_int(m_file, m_samples.data(), frames) == frames;
    }

    bool Close() override {
        // The error state must be read before sf_close, which frees the handle. The result of
        // closing counts too, since the last data and the header may be written only then.
        const bool ok = sf_error(m_file) == SF_ERR_NO_ERROR;
        const bool closed = sf_close(m_file) == 0;
        m_file = nullptr;
        return ok && closed;
    }

private:
    SNDFILE* m_file;
    const AudioShape m_shape;
    std::vector<int> m_samples;
};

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
    // The first subtype the format accepts wins, so the order is the preference: for 8-bit WAV,
    // PCM_S8 is refused and PCM_U8 taken. Resetting the format to 0 after a refusal makes 0 mean
    // that every candidate failed.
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
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Without a handle to ask, the reason for a failed open is fetched by passing null to
    // sf_strerror.
    if (!file) {
        *error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileSink>(file, shape);
}
