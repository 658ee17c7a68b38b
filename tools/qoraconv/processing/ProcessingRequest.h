// What a conversion is asked to do to the audio on its way, checked and
// parsed: nothing, by default.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/qoraconv/processing/TimePoint.h"

struct ProcessingRequest {
    std::optional<std::int32_t> rate;   // -r
    std::optional<unsigned> channels;   // -c
    std::optional<TimePoint> start;     // --start
    std::optional<TimePoint> duration;  // --duration
    bool dither = true;                 // --no-dither: round instead
};

// The output's samples: integers of `bits` bits, or 32-bit floating point.
struct OutputSamples {
    unsigned bits = 16;
    bool floating = false;
};
