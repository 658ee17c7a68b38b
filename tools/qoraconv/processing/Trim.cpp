/*
 * Narrows a stream to a window of frames by pulling from the stage it owns. Reading first uses up
 * m_skip, then hands frames through while m_left lasts; both carry over between calls, so a stage
 * serves one forward pass.
 */
#include "tools/qoraconv/processing/Trim.h"

#include <algorithm>

namespace {

class TrimStage : public FrameStage {
public:
    TrimStage(std::unique_ptr<FrameStage> from, std::uint64_t start, std::optional<std::uint64_t> count)
        : m_from(std::move(from)), m_skip(start), m_left(count) {
        rate = m_from->rate;
        channels = m_from->channels;
        onInputGrid = m_from->onInputGrid;
        if (m_from->expectedFrames > 0) {
            // The inner minimum keeps the unsigned subtraction from wrapping: a start of 500 in
            // 300 frames leaves 0, a start of 100 leaves 200.
            const std::uint64_t after = m_from->expectedFrames - std::min(start, m_from->expectedFrames);
            expectedFrames = count ? std::min(after, *count) : after;
        }
    }

    std::int64_t Read(std::size_t frames, std::vector<double>* samples) override {
        // The frames before the start are read and dropped: every source
        // reads forwards, and a coded one knows a frame's place only so.
        while (m_skip > 0) {
            // `samples` serves as scratch space here, at most 65536 frames at a time, and is
            // therefore cleared if the stream stops before the start.
            const std::int64_t skipped = m_from->Read(std::size_t(std::min<std::uint64_t>(m_skip, 65536)), samples);
            if (skipped <= 0) {
                samples->clear();
                return skipped;
            }
            m_skip -= std::uint64_t(skipped);
        }
        // Returns without asking m_from again, so a count that runs out does not make SourceFrames
        // mark its source as ended.
        if (m_left && *m_left == 0) {
            samples->clear();
            return 0;
        }
        const std::size_t wanted = m_left ? std::size_t(std::min<std::uint64_t>(frames, *m_left)) : frames;
        const std::int64_t read = m_from->Read(wanted, samples);
        if (read > 0 && m_left) *m_left -= std::uint64_t(read);
        return read;
    }

private:
    std::unique_ptr<FrameStage> m_from;
    std::uint64_t m_skip;
    std::optional<std::uint64_t> m_left;
};

}  // namespace

std::unique_ptr<FrameStage> Trim(std::unique_ptr<FrameStage> from, std::uint64_t start,
                                 std::optional<std::uint64_t> count) {
    return std::make_unique<TrimStage>(std::move(from), start, count);
}
