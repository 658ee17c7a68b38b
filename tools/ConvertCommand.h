// qoraconv convert: several inputs, their output names, and conversion in
// parallel, one plug-in handle per thread.
#pragma once

#include <string>
#include <vector>

#include "tools/PluginHost.h"

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output;     // -o: one input only
    std::string directory;  // -d
    std::string format;     // --format caf|sd2; else from the output's extension
    unsigned jobs = 0;      // 0: one per core
    bool quiet = false;
};

int ConvertFiles(const PluginHost& plugin, const ConvertOptions& options);
