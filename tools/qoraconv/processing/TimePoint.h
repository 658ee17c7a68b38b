// A time given on the command line (--start, --duration): seconds, or
// [[hh:]mm:]ss, either with a fraction of up to nine digits; kept as whole
// seconds and nanoseconds so that the frame it names is exact at any rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TimePoint {
    std::uint64_t seconds = 0;      // below 2^32, so that seconds × rate fits 64 bits
    std::uint32_t nanoseconds = 0;  // below 10^9

    // The frame at this time at `rate` frames a second: the nearest, a half
    // rounded up.
    std::uint64_t FramesAt(std::int32_t rate) const;
};

// Null, with the reason in `error`, for text that is no such time.
std::optional<TimePoint> ParseTimePoint(const std::string& text, std::string* error);
