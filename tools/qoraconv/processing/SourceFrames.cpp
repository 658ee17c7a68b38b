/*
 * Turns the PCM bytes of an AudioSource into the doubles that later stages pull through Read. Each
 * call refills one reused byte buffer, adds the frames to the caller's SourceProgress and rebuilds
 * the samples from their bytes. The source is held by reference, so it must outlive the stage just
 * as the progress must.
 */
#include "tools/qoraconv/processing/SourceFrames.h"

#include <cstring>

namespace {

class SourceFrames : public FrameStage {
public:
    SourceFrames(AudioSource& source, SourceProgress* progress) : m_source(source), m_progress(*progress) {
        rate = source.rate;
        channels = source.channels;
        expectedFrames = source.declaredFrames;
    }

    std::int64_t Read(std::size_t frames, std::vector<double>* samples) override {
        const std::int64_t read = m_source.Read(frames, &m_pcm);
        if (read <= 0) {
            // Only a read of 0 marks the end; an error, -1, leaves `ended` false.
            m_progress.ended = read == 0;
            samples->clear();
            return read;
        }
        m_progress.frames += std::uint64_t(read);
        const unsigned bytes = m_source.floating ? 4 : m_source.bits / 8;
        const std::size_t count = m_pcm.size() / bytes;
        samples->resize(count);
        const std::uint8_t* in = m_pcm.data();
        for (std::size_t i = 0; i < count; ++i, in += bytes) {
            std::uint32_t word = 0;
            // The bytes fill the word from the top: a 16-bit sample shifts by 16 and 24, so 0x8000
            // becomes 0x80000000, or -1.0 after the division.
            for (unsigned b = 0; b < bytes; ++b) word |= std::uint32_t(in[b]) << (8 * (4 - bytes + b));
            if (m_source.floating) {
                float value;
                std::memcpy(&value, &word, 4);
                (*samples)[i] = value;
            } else {
                (*samples)[i] = double(std::int32_t(word)) / 2147483648.0;  // left-justified: one scale for every width
            }
        }
        return read;
    }

private:
    AudioSource& m_source;
    SourceProgress& m_progress;
    std::vector<std::uint8_t> m_pcm;
};

}  // namespace

std::unique_ptr<FrameStage> ReadSourceFrames(AudioSource& source, SourceProgress* progress) {
    return std::make_unique<SourceFrames>(source, progress);
}
