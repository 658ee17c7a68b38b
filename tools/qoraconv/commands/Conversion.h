// One input converted to one output file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/processing/ProcessingRequest.h"
#include "tools/qoraconv/writing/AudioSink.h"

struct ConversionJob {
    std::string input;
    std::string output;  // absolute; kStandardOutput for a stream; empty when discarded
    OutputKind kind;
    unsigned bits = 0;  // the output's sample size; 0: as the input's
    bool floating = false;  // 32-bit floating point instead
    bool replace = true;    // false: a file at the output's name stays (--no-clobber)
    ProcessingRequest processing;
};

struct ConversionOutcome {
    bool ok = false;
    std::string error;                  // a sentence naming the file and the reason
    std::vector<std::string> warnings;  // the file was written, but not all is well with it
    std::uint64_t frames = 0;
    std::int32_t rate = 0;  // of what was written
    unsigned channels = 0;
    std::uint64_t clippedSamples = 0;
    double audioSeconds = 0;
};

// Reads `job.input`, processes it as `job.processing` asks, and writes it
// as `job.kind`: in `job.bits` bits (or as floating point), or else integer
// PCM keeps its width and anything else is written as 24-bit; narrower
// than the samples worked on, with dither unless it is turned off. CAF
// takes at most 16 bits, what its encoder codes; MP3 and Opus take floating
// point. A failed or interrupted conversion leaves the earlier
// output at the name, or nothing where there was none.
ConversionOutcome Convert(const ConversionJob& job, Progress& progress);
