// convert's outputs named, one job an input: -o's name, or the input's name
// with the format's extension in -d's directory or beside the input; the
// outputs -n keeps skipped, and the batch's conflicts found, all before
// anything is made.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/commands/ConvertCommand.h"

// Where -d's outputs go: `directory` made absolute, whether it exists yet
// or is still to be made; empty, with the reason in `error`, when it cannot be.
std::string PlannedDirectory(const std::string& directory, std::string* error);

struct NamedJobs {
    std::vector<ConversionJob> jobs;     // what is to be converted
    std::vector<std::string> skipped;    // outputs that exist, kept by -n
    std::vector<std::string> conflicts;  // one sentence each; nothing may be written when any
};

// The jobs of `options.inputs` as `kind` into `outputDirectory` (absolute,
// for -d), to standard output when `stream`; false, with the reason in
// `error`, when an output's directory cannot be reached.
bool NameJobs(const ConvertOptions& options, const OutputKind& kind, bool stream, const std::string& outputDirectory,
              NamedJobs* named, std::string* error);
