// qoraconv convert: the output chosen, every input checked, the outputs
// named and the batch checked before anything is made, the jobs run in
// parallel (one plug-in handle a thread), and what was done summed up.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/commands/ProcessingOptions.h"
#include "tools/qoraconv/host/PluginHost.h"

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output;     // -o: one input only
    std::string directory;  // -d
    std::string format;     // --format; else from the output's extension
    unsigned jobs = 0;      // 0: one per core
    unsigned bits = 0;      // -b: the output's sample size; 0: the input's
    bool floating = false;  // -b float
    bool quiet = false;
    bool noClobber = false;  // -n: an existing output is skipped
    ProcessingOptions processing;
};

// 0 when every file was converted (or skipped), 1 when any failed, 2 for a
// usage error, kClosedPipeStatus when standard output's reader went away.
int ConvertFiles(const PluginHost& plugin, const ConvertOptions& options);
