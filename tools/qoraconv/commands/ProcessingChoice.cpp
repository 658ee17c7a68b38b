#include "tools/qoraconv/commands/ProcessingChoice.h"

namespace {

// `text` parsed into `time`; false with the usage error in `error`.
bool TakeTime(const std::optional<std::string>& text, const char* option, std::optional<TimePoint>* time,
              std::string* error) {
    if (!text) return true;
    std::string reason;
    *time = ParseTimePoint(*text, &reason);
    if (!*time) *error = std::string(option) + ": " + reason;
    return time->has_value();
}

}  // namespace

std::optional<ProcessingRequest> ChooseProcessing(const ProcessingOptions& options, std::string* error) {
    ProcessingRequest request;
    request.rate = options.rate;
    if (options.channels) request.channels = unsigned(*options.channels);
    request.dither = options.dither;
    if (!TakeTime(options.start, "--start", &request.start, error) ||
        !TakeTime(options.duration, "--duration", &request.duration, error)) {
        return std::nullopt;
    }
    return request;
}
