/*
 * Turns samples into little-endian bytes, as floats or as scaled, optionally dithered, rounded and
 * clamped integers, adding to a running count of clipped samples across calls.
 */
#include "tools/qoraconv/processing/PcmQuantiser.h"

#include <cmath>
#include <cstring>

void PcmQuantiser::ToPcm(const std::vector<double>& samples, std::vector<std::uint8_t>* pcm) {
    if (m_floating) {
        pcm->resize(samples.size() * 4);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const float value = float(samples[i]);
            std::uint32_t word;
            std::memcpy(&word, &value, 4);
            for (unsigned b = 0; b < 4; ++b) (*pcm)[4 * i + b] = std::uint8_t(word >> (8 * b));
        }
        return;
    }
    const unsigned bytes = m_bits / 8;
    // For 16 bits, fullScale is 32768 and top 32767: the negative side reaches one step further.
    const double fullScale = std::ldexp(1.0, int(m_bits) - 1), top = fullScale - 1;
    pcm->resize(samples.size() * bytes);
    std::uint8_t* out = pcm->data();
    for (double sample : samples) {
        double value = sample * fullScale;
        if (m_dither) value += m_noise.Next();
        value = std::floor(value + 0.5);
        // Tested first, because NaN fails both comparisons below and would reach the integer cast,
        // where its result is undefined.
        if (std::isnan(value)) {
            value = 0;
            ++m_clipped;
        } else if (value > top) {
            // Full scale +1.0 itself is the top step, not an over.
            if (sample > 1.0) ++m_clipped;
            value = top;
        } else if (value < -fullScale) {
            // Judged by the sample before dither, so noise alone never counts as clipping.
            if (sample < -1.0) ++m_clipped;
            value = -fullScale;
        }
        const std::uint32_t word = std::uint32_t(std::int32_t(std::int64_t(value)));
        for (unsigned b = 0; b < bytes; ++b) *out++ = std::uint8_t(word >> (8 * b));
    }
}
