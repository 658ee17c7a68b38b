// Triangular dither: the sum of two independent uniform values of one step
// each, so from -1 to +1 step, its peak at 0. Added before rounding to a
// narrower width it makes the rounding error independent of the signal:
// a quiet tone stays a tone under steady noise rather than turning into
// distortion. The generator is seeded with a constant, so that the same
// input always gives the same output.
#pragma once

#include <cstdint>

class TpdfDither {
public:
    explicit TpdfDither(std::uint64_t seed = 0x5DEECE66D) : m_state(seed) {}

    // The next value, in steps of the output: in (-1, 1).
    double Next() { return Uniform() - Uniform(); }

private:
    // splitmix64: small, fast, and the same numbers on every machine.
    std::uint64_t NextBits() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // In [0, 1), from the top 53 bits.
    double Uniform() { return double(NextBits() >> 11) * (1.0 / 9007199254740992.0); }

    std::uint64_t m_state;
};
