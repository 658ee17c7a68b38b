// Inputs read with libsndfile. Integer PCM keeps its width and its exact
// samples; everything else (floating point, coded audio) is read as
// full-scale doubles and written as 24-bit, overs saturated and counted.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/qoraconv/reading/AudioSource.h"
#include "tools/qoraconv/reading/HeaderChecks.h"
#include "tools/qoraconv/reading/SampleSizes.h"

namespace {

// The width is fixed at compile time, so that the loop over every sample
// unrolls.
template <unsigned bytes, typename Sample>
void PackLittleEndian(const Sample* samples, std::size_t count, std::uint8_t* out) {
    // Integer samples come left-justified in their type, so the wanted bytes are the top ones:
    // three bytes out of a 32-bit int drop the low 8 bits, two out of a short drop none.
    constexpr unsigned unused = 8 * unsigned(sizeof(Sample)) - 8 * bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Made unsigned before it is widened, so that the shift brings in zeros and not copies of
        // the sign. A 24-bit sample 0x123456 arrives as 0x12345600, is shifted to 0x123456 and
        // goes out as 56 34 12.
        const std::uint32_t value = std::uint32_t(std::make_unsigned_t<Sample>(samples[i])) >> unused;
        for (unsigned b = 0; b < bytes; ++b) *out++ = std::uint8_t(value >> (8 * b));
    }
}

// Owns the open handle and closes it. The constructor settles how samples are read, and
// ReadFloating may change that once, before the first Read: afterwards the output would go from
// three bytes a sample to four in mid-stream.
class SndfileSource : public AudioSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info) : m_file(file) {
        rate = info.samplerate;
        channels = unsigned(info.channels);
        const unsigned integerBits = IntegerBits(info.format);
        m_integer = integerBits != 0;
        bits = m_integer ? integerBits : 24;
        // Zero stands for a length not known; libsndfile gives SF_COUNT_MAX when it cannot tell,
        // which must not pass for a real count.
        declaredFrames = info.frames > 0 && info.frames != SF_COUNT_MAX ? std::uint64_t(info.frames) : 0;
        lengthExact = declaredFrames > 0 && SndfileLengthExact(info.format);
    }
    ~SndfileSource() override { sf_close(m_file); }

    bool ReadFloating() override {
        // Integer sources decline and stay PCM in their own width.
        if (m_integer) return false;
        floating = true;
        bits = 32;
        return true;
    }

    // Returns the frames read, 0 at the end and -1 on failure, with `pcm` sized to just what was
    // read. The sample buffers are members so that their memory is kept from one call to the next.
    std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) override {
        const std::size_t samples = frames * channels;
        sf_count_t read;
        // Sources that are not integer have 24 or 32 bits here, so 16 always means integer PCM.
        if (bits == 16) {
            // libsndfile hands 16-bit samples over as they are.
            m_narrow.resize(samples);
            read = sf_readf_short(m_file, m_narrow.data(), sf_count_t(frames));
            // A negative count is taken as 0, since as a size it would become enormous.
            pcm->resize(std::size_t(std::max<sf_count_t>(read, 0)) * channels * 2);
            PackLittleEndian<2>(m_narrow.data(), pcm->size() / 2, pcm->data());
        } else if (m_integer) {
            m_wide.resize(samples);
            read = sf_readf_int(m_file, m_wide.data(), sf_count_t(frames));
            const std::size_t count = std::size_t(std::max<sf_count_t>(read, 0)) * channels;
            pcm->resize(count * (bits / 8));
            // The bytes packed here must agree with the bits / 8 that `pcm` was sized by.
            // Eight-bit samples come out signed, even from a WAV that stores them unsigned.
            switch (bits) {
                case 8:
                    PackLittleEndian<1>(m_wide.data(), count, pcm->data());
                    break;
                case 24:
                    PackLittleEndian<3>(m_wide.data(), count, pcm->data());
                    break;
                default:
                    PackLittleEndian<4>(m_wide.data(), count, pcm->data());
                    break;
            }
        } else if (floating) {
            m_float.resize(samples);
            read = sf_readf_float(m_file, m_float.data(), sf_count_t(frames));
            const std::size_t count = std::size_t(std::max<sf_count_t>(read, 0)) * channels;
            pcm->resize(count * 4);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t word;
                // Copies the bit pattern, not the value: 1.0 is 0x3F800000 and goes out as 00 00
                // 80 3F on a host of either byte order.
                std::memcpy(&word, &m_float[i], 4);
                for (unsigned b = 0; b < 4; ++b) (*pcm)[4 * i + b] = std::uint8_t(word >> (8 * b));
            }
        } else {
            m_real.resize(samples);
            read = sf_readf_double(m_file, m_real.data(), sf_count_t(frames));
            const std::size_t count = std::size_t(std::max<sf_count_t>(read, 0)) * channels;
            // The integer buffer is free to use here, because a source that reads doubles never
            // reads integers. The shift up by 8 below is undone by the packing: -1 becomes
            // 0xFFFFFF00 and goes out as FF FF FF.
            m_wide.resize(count);
            // Left-justified, as libsndfile's integers are.
            for (std::size_t i = 0; i < count; ++i) m_wide[i] = int(std::uint32_t(To24Bits(m_real[i])) << 8);
            pcm->resize(count * 3);
            PackLittleEndian<3>(m_wide.data(), count, pcm->data());
        }
        // No frames can mean the end or an error, and sf_error tells which. A short read above
        // zero is passed on as it is.
        if (read < 0 || (read == 0 && sf_error(m_file) != SF_ERR_NO_ERROR)) return -1;
        return read;
    }

private:
    // Rounds first and compares afterwards, so a value that rounds to full scale is no over. 0.5
    // gives 4194304, 1.0 gives 8388607 uncounted, 1.5 gives 8388607 counted, and -1.0 fits exactly
    // as -8388608.
    std::int32_t To24Bits(double value) {
        constexpr double kFullScale = 8388608.0;
        const double scaled = std::nearbyint(value * kFullScale);
        // Tested before the limits: NaN fails every comparison and would reach the integer
        // conversion, which is undefined for it. It becomes silence and counts as clipped.
        if (std::isnan(scaled)) {
            ++clippedSamples;
            return 0;
        }
        if (scaled > kFullScale - 1) {
            if (scaled > kFullScale) ++clippedSamples;  // +1.0 itself is the top code, not an over
            return std::int32_t(kFullScale - 1);
        }
        if (scaled < -kFullScale) {
            ++clippedSamples;
            return std::int32_t(-kFullScale);
        }
        return std::int32_t(scaled);
    }

    SNDFILE* m_file;
    bool m_integer = true;
    std::vector<short> m_narrow;
    std::vector<int> m_wide;
    std::vector<double> m_real;
    std::vector<float> m_float;
};

// libsndfile quietly counts the frames a cut-off file still holds; its log
// says when a chunk claimed more ("data : 16000 (should be 9956)").
bool HeaderClaimsMore(SNDFILE* file) {
    // Zero-filled, and one byte longer than libsndfile is told, so the text is always terminated.
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()) - 1);
    const std::string text(log.data());
    for (std::size_t line = 0; line < text.size();) {
        // A last line without a newline ends at the end of the text, where find gives npos.
        const std::size_t end = std::min(text.find('\n', line), text.size());
        const std::string current = text.substr(line, end - line);
        // Only lines that start with the audio chunk's name count (SSND is AIFF's); a wrong size
        // noted for another chunk does not mean missing samples.
        if ((current.rfind("data", 0) == 0 || current.rfind("SSND", 0) == 0) && current.find("should be") != std::string::npos) {
            return true;
        }
        if (current.find("> file length") != std::string::npos) return true;
        line = end + 1;
    }
    return false;
}

}  // namespace

bool SndfileLengthExact(int format) {
    // The mask drops the codec and byte order, so the container alone decides.
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_SD2:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<AudioSource> OpenSndfileSource(const std::string& path, std::string* error) {
    SF_INFO info;
    // libsndfile wants the format field zero when it opens a file to read.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = std::string("it is no audio that libsndfile reads (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    // libsndfile takes a rate and a channel count from any header; what it
    // took is checked before a conversion counts on it.
    if (info.samplerate <= 0 || info.channels <= 0 || unsigned(info.channels) > kMaxChannels) {
        // No SndfileSource owns the handle yet, so it is closed by hand.
        sf_close(file);
        *error = info.samplerate <= 0 ? "its header gives a rate of " + std::to_string(info.samplerate) + " Hz"
                                      : ChannelsProblem(std::uint64_t(std::max(info.channels, 0)));
        return nullptr;
    }
    // Floating point comes as it is stored: full scale is 1.0.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // From here the source closes the handle; `file` is only borrowed for the log below.
    auto source = std::make_unique<SndfileSource>(file, info);
    source->cutShort = HeaderClaimsMore(file);
    return source;
}

std::unique_ptr<AudioSource> OpenSource(const std::string& path, std::string* error) {
    bool recognised = false;
    std::unique_ptr<AudioSource> source = OpenReadBackSource(path, &recognised, error);
    // The flag decides, not the pointer: a recognised file that gave no source ends here with null
    // and is not tried with libsndfile.
    if (recognised) return source;
    return OpenSndfileSource(path, error);
}
