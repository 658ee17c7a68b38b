// One input converted to one output file through the plug-in.
#pragma once

#include <cstdint>
#include <string>

#include "tools/PluginHost.h"
#include "tools/Progress.h"

struct ConversionJob {
    std::string input;
    std::string output;  // absolute
    const FileFormat* format;
};

struct ConversionOutcome {
    bool ok = false;
    std::string error;  // a sentence naming the file and the reason
    std::uint64_t frames = 0;
    double audioSeconds = 0;
};

// Reads `job.input` with libsndfile and writes it through the plug-in:
// integer PCM keeps its width, anything else is written as 24-bit. A failed
// conversion removes what it had written.
ConversionOutcome Convert(const ConversionJob& job, Progress& progress);

// The files a conversion to `path` writes: SD2 adds its "._" sidecar.
void RemoveOutput(const std::string& path, const FileFormat& format);
