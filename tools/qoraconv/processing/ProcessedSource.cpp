#include "tools/qoraconv/processing/ProcessedSource.h"

#include "tools/qoraconv/processing/ChannelMix.h"
#include "tools/qoraconv/processing/PcmQuantiser.h"
#include "tools/qoraconv/processing/Resampler.h"
#include "tools/qoraconv/processing/SourceFrames.h"
#include "tools/qoraconv/processing/Trim.h"

namespace {

class ProcessedSource : public AudioSource {
public:
    // `progress` is the first stage's, read from `source`.
    ProcessedSource(std::unique_ptr<AudioSource> source, std::unique_ptr<SourceProgress> progress,
                    std::unique_ptr<FrameStage> last, const OutputSamples& output, bool dither)
        : m_source(std::move(source)),
          m_progress(std::move(progress)),
          m_last(std::move(last)),
          m_quantiser(output.bits, output.floating, dither) {
        floating = output.floating;
        bits = output.floating ? 32 : output.bits;
        rate = m_last->rate;
        channels = m_last->channels;
        declaredFrames = m_last->expectedFrames;
        lengthExact = m_source->lengthExact;
        cutShort = m_source->cutShort;
        clippedSamples = m_source->clippedSamples;
    }

    std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) override {
        const std::int64_t read = m_last->Read(frames, &m_samples);
        if (read <= 0) {
            pcm->clear();
        } else {
            m_quantiser.ToPcm(m_samples, pcm);
            m_given += std::uint64_t(read);
        }
        if (read == 0) {
            // The input's header against what it held, in the input's own
            // frames; the output's count is what was made of them.
            if (m_progress->ended && m_progress->frames < m_source->declaredFrames) cutShort = true;
            declaredFrames = m_given;
        }
        clippedSamples = m_source->clippedSamples + m_quantiser.clippedSamples();
        return read;
    }

private:
    std::unique_ptr<AudioSource> m_source;
    std::unique_ptr<SourceProgress> m_progress;
    std::unique_ptr<FrameStage> m_last;  // reads m_source through every stage
    PcmQuantiser m_quantiser;
    std::vector<double> m_samples;
    std::uint64_t m_given = 0;
};

}  // namespace

std::unique_ptr<AudioSource> Process(std::unique_ptr<AudioSource> source, const ProcessingRequest& request,
                                     const OutputSamples& output, std::string* error) {
    const bool trims = (request.start && request.start->FramesAt(source->rate) > 0) || request.duration;
    const bool mixes = request.channels && *request.channels != source->channels;
    const bool resamples = request.rate && *request.rate != source->rate;
    const bool narrows = !output.floating && (source->floating || output.bits < source->bits);
    if (!trims && !mixes && !resamples && !narrows) return source;

    std::optional<MixMatrix> matrix;
    if (mixes && !(matrix = MixFor(source->channels, *request.channels, error))) return nullptr;
    // New values (a mix of channels, a new rate) are worked out from the
    // samples as stored, not from the reader's 24-bit rounding of them.
    if (resamples || (matrix && !matrix->copies)) source->ReadFloating();

    auto progress = std::make_unique<SourceProgress>();
    std::unique_ptr<FrameStage> stage = ReadSourceFrames(*source, progress.get());
    stage->onInputGrid = !source->floating;
    if (trims) {
        const std::uint64_t start = request.start ? request.start->FramesAt(source->rate) : 0;
        std::optional<std::uint64_t> count;
        if (request.duration) count = request.duration->FramesAt(source->rate);
        stage = Trim(std::move(stage), start, count);
    }
    if (matrix) stage = Mix(std::move(stage), *matrix);
    if (resamples && !(stage = Resample(std::move(stage), *request.rate, error))) return nullptr;

    // Dither wherever the output holds fewer bits than the samples worked
    // on: new values, or the input's own at a narrower width.
    const bool dither = request.dither && !output.floating && (!stage->onInputGrid || output.bits < source->bits);
    return std::make_unique<ProcessedSource>(std::move(source), std::move(progress), std::move(stage), output, dither);
}
