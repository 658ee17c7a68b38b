// What a conversion does to the audio between reading and writing: a new
// rate, a channel count, a part of the input, and dither when narrowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ProcessingOptions {
    std::optional<std::int32_t> rate;       // -r: the output's rate in hertz
    std::optional<std::uint32_t> channels;  // -c: the output's channel count
    std::optional<std::string> start, duration;  // as given: seconds, or [[hh:]mm:]ss[.frac]
    bool dither = true;                     // --no-dither: narrowing rounds instead
};
