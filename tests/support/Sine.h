// A sine for generating test signals. The C library's sin under user-mode
// PowerPC emulation executes an instruction the emulator lacks, so the tests
// compute their own: the same values on every build.
#pragma once

#include <cmath>

namespace test_support {

inline double Sine(double radians) {
    const double kPi = 3.14159265358979323846;
    double x = std::fmod(radians, 2 * kPi);
    if (x > kPi) x -= 2 * kPi;
    if (x < -kPi) x += 2 * kPi;
    if (x > kPi / 2) x = kPi - x;  // reflect into [-pi/2, pi/2]
    if (x < -kPi / 2) x = -kPi - x;
    const double x2 = x * x;
    // Taylor series to x^15: error below 1e-11 on [-pi/2, pi/2].
    double term = x, sum = x;
    for (int n = 1; n <= 7; ++n) {
        term *= -x2 / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

}  // namespace test_support
