// The processing options as given on the command line, checked and parsed
// into what a conversion carries out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/ProcessingOptions.h"
#include "tools/qoraconv/processing/ProcessingRequest.h"

// Null, with the usage error in `error`, for a time that is none.
std::optional<ProcessingRequest> ChooseProcessing(const ProcessingOptions& options, std::string* error);

// Every input that is a file checked against the channel count asked for,
// before any output is written: one without a mix into it is said on
// standard error. False when any was. A FIFO or device is read once, by
// its conversion, and is left to it.
bool CheckMixes(const std::vector<std::string>& inputs, const ProcessingRequest& request);
