// What a conversion does to the audio between reading and writing, as the
// command line gives it: a new rate, a channel count, a part of the input,
// and dither when narrowing. ChooseProcessing parses it into what the
// conversion carries out (processing/ProcessingRequest.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ProcessingOptions {
    std::optional<std::int32_t> rate;       // -r: the output's rate in hertz, 1000 to 768000
    std::optional<std::uint32_t> channels;  // -c: the output's channel count, 1 or 2
    std::optional<std::string> start, duration;  // as given: seconds, or [[hh:]mm:]ss[.frac]
    bool dither = true;                     // --no-dither: narrowing rounds instead
};
