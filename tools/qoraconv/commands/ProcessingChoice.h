// The processing options as given on the command line, checked and parsed
// into what a conversion carries out.
#pragma once

#include <optional>
#include <string>

#include "tools/qoraconv/commands/ProcessingOptions.h"
#include "tools/qoraconv/processing/ProcessingRequest.h"

// Null, with the usage error in `error`, for a time that is none.
std::optional<ProcessingRequest> ChooseProcessing(const ProcessingOptions& options, std::string* error);
