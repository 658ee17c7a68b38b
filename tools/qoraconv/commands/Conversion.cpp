#include "tools/qoraconv/commands/Conversion.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "platform/containers/CafBatches.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/processing/ProcessedSource.h"
#include "tools/qoraconv/reading/AudioSource.h"
#include "tools/qoraconv/writing/OutputWriter.h"

namespace {

constexpr std::size_t kLeastFramesPerWrite = 16384;

// Frames handed to the output at a time: to the plug-in's CAF writer, whole
// batches of its search, so that no frame waits in the file for the next
// call and is encoded twice.
std::size_t FramesPerWrite(const ConversionJob& job, unsigned channels) {
    if (!job.kind.plugin || job.kind.plugin->fourCC != QORA_FOURCC_CAF || channels == 0) return kLeastFramesPerWrite;
    const std::size_t batch = platform::CafBatchFrames(channels);
    return (kLeastFramesPerWrite + batch - 1) / batch * batch;
}

// The host's little-endian signed PCM from `from` to `to` bits a sample,
// wider by zeros below: exact. A narrower width is the processing's, which
// dithers.
void Widen(std::vector<std::uint8_t>* pcm, unsigned from, unsigned to) {
    const std::size_t inBytes = from / 8, outBytes = to / 8, count = pcm->size() / inBytes;
    std::vector<std::uint8_t> out(count * outBytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < inBytes; ++b) bits |= std::uint32_t((*pcm)[i * inBytes + b]) << (8 * b);
        // Left-justified in 32 bits, then as many of the top bytes as `to` holds.
        bits <<= 32 - from;
        for (std::size_t b = 0; b < outBytes; ++b) out[i * outBytes + b] = std::uint8_t(bits >> (8 * (4 - outBytes + b)));
    }
    pcm->swap(out);
}

// Integer PCM of `from` bits as 32-bit floating point, full scale 1.0:
// exact up to 24 bits.
void ToFloating(std::vector<std::uint8_t>* pcm, unsigned from) {
    const std::size_t inBytes = from / 8, count = pcm->size() / inBytes;
    std::vector<std::uint8_t> out(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < inBytes; ++b) bits |= std::uint32_t((*pcm)[i * inBytes + b]) << (8 * b);
        // With the sample aligned to the top of 32 bits, one divisor serves all widths: 16-bit
        // 16384 becomes 0x40000000 and then 0.5. Dividing in double leaves a single rounding, in
        // the conversion to float.
        const float value = float(double(std::int32_t(bits << (32 - from))) / 2147483648.0);
        std::uint32_t word;
        std::memcpy(&word, &value, 4);
        for (unsigned b = 0; b < 4; ++b) out[4 * i + b] = std::uint8_t(word >> (8 * b));
    }
    pcm->swap(out);
}

ConversionOutcome ConvertOrThrow(const ConversionJob& job, Progress& progress) {
    ConversionOutcome outcome;
    std::string error;
    std::unique_ptr<AudioSource> source = OpenSource(job.input, &error);
    if (!source) {
        outcome.error = "cannot read input '" + job.input + "': " + error;
        return outcome;
    }
    // MP3 and Opus are coded from floating point: nothing to round first.
    const bool floating = job.floating || IsCodedKind(job.kind);
    unsigned bits = floating ? 32 : job.bits ? job.bits : source->bits;
    // The plug-in's IMA encoder codes 16-bit samples: a wider input is
    // brought to 16 bits here, where it is dithered.
    if (job.kind.plugin && job.kind.plugin->fourCC == QORA_FOURCC_CAF) bits = std::min(bits, 16u);
    if (floating) source->ReadFloating();
    source = Process(std::move(source), job.processing, OutputSamples{bits, floating}, &error);
    if (!source) {
        outcome.error = "cannot convert '" + job.input + "': " + error;
        return outcome;
    }
    const AudioShape shape{source->rate, source->channels, bits, floating, job.bits != 0};
    // A discarded output has no writer: the audio is read and converted all
    // the same, so that what would fail a conversion fails this one.
    std::unique_ptr<OutputWriter> output;
    if (!job.kind.discard) {
        output = OutputWriter::Create(job.output, job.kind, shape, progress, &error, job.replace);
        if (!output) {
            outcome.error = error;
            return outcome;
        }
    }
    outcome.rate = shape.rate;
    outcome.channels = shape.channels;

    const int slot = progress.Add(BaseName(job.input), source->declaredFrames, source->rate);
    const std::size_t framesPerWrite = FramesPerWrite(job, shape.channels);
    std::vector<std::uint8_t> pcm;
    std::string failure;
    while (failure.empty()) {
        const std::int64_t read = source->Read(framesPerWrite, &pcm);
        if (read < 0) failure = "reading '" + job.input + "' failed";
        if (read <= 0) break;
        if (shape.floating && !source->floating) {
            ToFloating(&pcm, source->bits);
        } else if (shape.bits > source->bits) {
            Widen(&pcm, source->bits, shape.bits);
        }
        if (output && !output->Write(pcm, &failure)) break;
        outcome.frames += std::uint64_t(read);
        progress.Update(slot, outcome.frames);
    }
    progress.Remove(slot);
    if (output) failure = output->Finish(failure);
    if (!failure.empty()) {
        outcome.error = failure;
        return outcome;
    }
    if (output) outcome.warnings = output->warnings();

    if (!source->lengthExact) {
        // The header's frame count is an estimate: no promise to break.
    } else if (source->declaredFrames > outcome.frames) {
        outcome.warnings.push_back("'" + job.input + "' is cut short: it ends after " + std::to_string(outcome.frames) +
                                   " of the " + std::to_string(source->declaredFrames) + " frames its header promises");
    } else if (source->cutShort) {
        outcome.warnings.push_back("'" + job.input + "' is cut short: its header promises more audio than it holds; " +
                                   std::to_string(outcome.frames) + " frames were converted");
    }
    if (source->clippedSamples > 0) {
        const bool one = source->clippedSamples == 1;
        outcome.warnings.push_back(std::to_string(source->clippedSamples) + (one ? " sample" : " samples") + " of '" +
                                   job.input + (one ? "' lay beyond full scale and was clipped"
                                                    : "' lay beyond full scale and were clipped"));
    }
    outcome.clippedSamples = source->clippedSamples;
    outcome.ok = true;
    outcome.audioSeconds = source->rate > 0 ? double(outcome.frames) / source->rate : 0.0;
    return outcome;
}

}  // namespace

// bad_alloc is caught ahead of std::exception, its base class, which would otherwise take it and
// lose the plain message.
ConversionOutcome Convert(const ConversionJob& job, Progress& progress) {
    // Out of memory (a file that claims more than fits): this file fails,
    // its output removed on the way out, and the batch goes on.
    try {
        return ConvertOrThrow(job, progress);
    } catch (const std::bad_alloc&) {
        ConversionOutcome outcome;
        outcome.error = "converting '" + job.input + "' failed: out of memory";
        return outcome;
    } catch (const std::exception& exception) {
        ConversionOutcome outcome;
        outcome.error = "converting '" + job.input + "' failed: " + exception.what();
        return outcome;
    }
}
