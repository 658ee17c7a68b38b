// The last stage: doubles back to the host's PCM (little-endian signed
// integers of `bits` bits), with triangular dither or rounded to the
// nearest step, full scale saturated and each saturated sample counted; or
// as 32-bit floating point, which holds every value and needs neither.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/qoraconv/processing/TpdfDither.h"

class PcmQuantiser {
public:
    // `bits` 8 to 32 for integers; `floating` for 32-bit floating point.
    PcmQuantiser(unsigned bits, bool floating, bool dither) : m_bits(bits), m_floating(floating), m_dither(dither) {}

    void ToPcm(const std::vector<double>& samples, std::vector<std::uint8_t>* pcm);

    std::uint64_t clippedSamples() const { return m_clipped; }

private:
    const unsigned m_bits;
    const bool m_floating, m_dither;
    TpdfDither m_noise;
    std::uint64_t m_clipped = 0;
};
