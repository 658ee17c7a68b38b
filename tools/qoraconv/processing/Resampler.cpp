#include "tools/qoraconv/processing/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <type_traits>

namespace {

constexpr std::size_t kMaxFramesPerFeed = 8192;
// What one feed may make, in samples: a rate raised many times over, of
// many channels, is fed in smaller pieces rather than given a huge buffer.
constexpr std::size_t kSamplesPerFeedOut = std::size_t(1) << 20;

struct SoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

class ResampleStage : public FrameStage {
public:
    ResampleStage(std::unique_ptr<FrameStage> from, std::int32_t newRate, Soxr resampler)
        : m_from(std::move(from)), m_resampler(std::move(resampler)) {
        rate = newRate;
        channels = m_from->channels;
        expectedFrames = ResampledLength(m_from->expectedFrames, m_from->rate, rate);
        onInputGrid = false;
        const double ratio = double(rate) / m_from->rate;
        m_feed =
            std::clamp<std::size_t>(std::size_t(double(kSamplesPerFeedOut / channels) / ratio), 1, kMaxFramesPerFeed);
        m_out.resize((std::size_t(double(m_feed) * ratio) + 64) * channels);
    }

    std::int64_t Read(std::size_t frames, std::vector<double>* samples) override {
        for (;;) {
            if (std::min<std::uint64_t>(PendingFrames(), Allowed()) >= frames || m_drained) break;
            if (!Pump()) return -1;
        }
        std::size_t count = std::size_t(std::min<std::uint64_t>({frames, PendingFrames(), Allowed()}));
        samples->assign(m_pending.begin() + std::ptrdiff_t(m_taken),
                        m_pending.begin() + std::ptrdiff_t(m_taken + count * channels));
        m_taken += count * channels;
        if (count == 0 && m_drained) {  // the filter's tail fell short of the length: silence
            count = std::size_t(std::min<std::uint64_t>(frames, Allowed()));
            samples->assign(count * channels, 0.0);
        }
        m_emitted += count;
        if (m_taken > (1u << 20)) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_taken));
            m_taken = 0;
        }
        return std::int64_t(count);
    }

private:
    std::uint64_t PendingFrames() const { return (m_pending.size() - m_taken) / channels; }

    // What may go out so far: never beyond the length the input read up to
    // now resamples to, so that the end can still be cut exactly.
    std::uint64_t Allowed() const {
        const std::uint64_t length = m_inputEnded ? ResampledLength(m_inputFrames, m_from->rate, rate)
                                                  : m_inputFrames * std::uint64_t(rate) / std::uint64_t(m_from->rate);
        return length - std::min(length, m_emitted);
    }

    // One more feed of input through the filter, or once the input has
    // ended, one more piece of its tail; false on a failure.
    bool Pump() {
        if (!m_inputEnded) {
            const std::int64_t read = m_from->Read(m_feed, &m_in);
            if (read < 0) return false;
            if (read == 0) {
                m_inputEnded = true;
                return true;
            }
            m_inputFrames += std::uint64_t(read);
            for (std::size_t done = 0; done < std::size_t(read);) {
                std::size_t used = 0, made = 0;
                if (soxr_process(m_resampler.get(), &m_in[done * channels], std::size_t(read) - done, &used,
                                 m_out.data(), m_out.size() / channels, &made)) {
                    return false;
                }
                m_pending.insert(m_pending.end(), m_out.begin(), m_out.begin() + std::ptrdiff_t(made * channels));
                done += used;
            }
            return true;
        }
        std::size_t made = 0;
        if (soxr_process(m_resampler.get(), nullptr, 0, nullptr, m_out.data(), m_out.size() / channels, &made))
            return false;
        m_pending.insert(m_pending.end(), m_out.begin(), m_out.begin() + std::ptrdiff_t(made * channels));
        m_drained = made == 0;
        return true;
    }

    std::unique_ptr<FrameStage> m_from;
    Soxr m_resampler;
    std::size_t m_feed;  // input frames a feed
    std::vector<double> m_in, m_out, m_pending;
    std::size_t m_taken = 0;  // samples of m_pending already given out
    std::uint64_t m_inputFrames = 0, m_emitted = 0;
    bool m_inputEnded = false, m_drained = false;
};

}  // namespace

std::uint64_t ResampledLength(std::uint64_t frames, std::int32_t from, std::int32_t to) {
    const std::uint64_t in = std::uint64_t(from), out = std::uint64_t(to);
    // In two parts, so that no product can wrap: whole multiples of the old
    // rate exactly, the rest rounded.
    return frames / in * out + ((frames % in) * out * 2 + in) / (2 * in);
}

std::unique_ptr<FrameStage> Resample(std::unique_ptr<FrameStage> from, std::int32_t rate, std::string* error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: qoraconv already converts one file on each core.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    Soxr resampler(soxr_create(double(from->rate), double(rate), from->channels, &failure, &io, &quality, &runtime));
    if (!resampler || failure) {
        *error = std::string("libsoxr cannot resample from ") + std::to_string(from->rate) + " to " +
                 std::to_string(rate) + " Hz: " + (failure ? failure : "no reason given");
        return nullptr;
    }
    return std::make_unique<ResampleStage>(std::move(from), rate, std::move(resampler));
}
