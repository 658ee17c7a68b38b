// Inputs for the processing tests: a source of given integer PCM, as a
// reader hands it over, and a stage generating a tone in double precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/qoraconv/processing/FrameStage.h"
#include "tools/qoraconv/reading/AudioSource.h"

// `samples` (interleaved, each within `bits` bits) as the host's PCM.
class MemorySource : public AudioSource {
public:
    MemorySource(std::vector<std::int32_t> samples, unsigned sampleBits, unsigned channelCount, std::int32_t sampleRate)
        : m_samples(std::move(samples)) {
        bits = sampleBits;
        channels = channelCount;
        rate = sampleRate;
        declaredFrames = m_samples.size() / channels;
    }

    std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) override {
        const std::size_t count = std::min(frames * channels, m_samples.size() - m_at);
        const unsigned bytes = bits / 8;
        pcm->resize(count * bytes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t word = std::uint32_t(m_samples[m_at + i]);
            for (unsigned b = 0; b < bytes; ++b) (*pcm)[i * bytes + b] = std::uint8_t(word >> (8 * b));
        }
        m_at += count;
        return std::int64_t(count / channels);
    }

private:
    std::vector<std::int32_t> m_samples;
    std::size_t m_at = 0;
};

// The host's little-endian PCM of `bits` bits back to its values.
inline std::vector<std::int32_t> PcmValues(const std::vector<std::uint8_t>& pcm, unsigned bits) {
    const unsigned bytes = bits / 8;
    std::vector<std::int32_t> values(pcm.size() / bytes);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        for (unsigned b = 0; b < bytes; ++b) word |= std::uint32_t(pcm[i * bytes + b]) << (8 * (4 - bytes + b));
        values[i] = std::int32_t(word) >> (32 - bits);
    }
    return values;
}

// Everything a source gives, read `chunk` frames at a time.
inline std::vector<std::int32_t> ReadAll(AudioSource& source, std::size_t chunk = 4096) {
    std::vector<std::int32_t> all;
    std::vector<std::uint8_t> pcm;
    while (source.Read(chunk, &pcm) > 0) {
        const std::vector<std::int32_t> values = PcmValues(pcm, source.bits);
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

// Everything a stage gives, read `chunk` frames at a time.
inline std::vector<double> ReadAll(FrameStage& stage, std::size_t chunk = 4096) {
    std::vector<double> all, samples;
    while (stage.Read(chunk, &samples) > 0) all.insert(all.end(), samples.begin(), samples.end());
    return all;
}

// `frames` frames of a sine of `hertz` at `amplitude`, the same in every channel.
class ToneStage : public FrameStage {
public:
    ToneStage(double hertz, double amplitude, std::int32_t sampleRate, std::uint64_t frames, unsigned channelCount = 1)
        : m_step(2 * M_PI * hertz / sampleRate), m_amplitude(amplitude), m_left(frames) {
        rate = sampleRate;
        channels = channelCount;
        expectedFrames = frames;
        onInputGrid = false;
    }

    std::int64_t Read(std::size_t frames, std::vector<double>* samples) override {
        const std::size_t count = std::size_t(std::min<std::uint64_t>(frames, m_left));
        samples->resize(count * channels);
        for (std::size_t i = 0; i < count; ++i, ++m_at) {
            for (unsigned c = 0; c < channels; ++c)
                (*samples)[i * channels + c] = m_amplitude * std::sin(m_step * double(m_at));
        }
        m_left -= count;
        return std::int64_t(count);
    }

private:
    const double m_step, m_amplitude;
    std::uint64_t m_left, m_at = 0;
};

// The amplitude of the component at `hertz` in `samples` (one channel),
// through a 4-term Blackman-Harris window, whose side lobes lie 92 dB down:
// a tone elsewhere leaks into the measure no more than that.
inline double ToneAmplitude(const std::vector<double>& samples, double hertz, std::int32_t rate) {
    const std::size_t n = samples.size();
    double re = 0, im = 0, weight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * M_PI * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        const double phase = 2 * M_PI * hertz * double(i) / rate;
        re += w * samples[i] * std::cos(phase);
        im -= w * samples[i] * std::sin(phase);
        weight += w;
    }
    return 2 * std::hypot(re, im) / weight;
}

inline double Decibels(double ratio) { return 20 * std::log10(ratio); }
