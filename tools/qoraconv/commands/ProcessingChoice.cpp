/*
 * Parses the processing options into a request, and tests the inputs against its channel count.
 * ChooseProcessing looks only at the options, while CheckMixes opens the input files, so the
 * request has to be made first.
 */
#include "tools/qoraconv/commands/ProcessingChoice.h"

#include <sys/stat.h>

#include <cstdio>

#include "tools/qoraconv/processing/ChannelMix.h"
#include "tools/qoraconv/reading/AudioSource.h"

namespace {

// `text` parsed into `time`; false with the usage error in `error`.
bool TakeTime(const std::optional<std::string>& text, const char* option, std::optional<TimePoint>* time,
              std::string* error) {
    // An option not given is no error and leaves the time unset.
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
    // The first bad time ends the parsing, so when both are wrong only --start is reported.
    if (!TakeTime(options.start, "--start", &request.start, error) ||
        !TakeTime(options.duration, "--duration", &request.duration, error)) {
        return std::nullopt;
    }
    return request;
}

bool CheckMixes(const std::vector<std::string>& inputs, const ProcessingRequest& request) {
    if (!request.channels) return true;
    bool ok = true;
    for (const std::string& input : inputs) {
        struct stat status;
        if (stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        std::string error;
        const std::unique_ptr<AudioSource> source = OpenSource(input, &error);
        // A source that already has the wanted count needs no mix.
        if (!source || source->channels == *request.channels) continue;  // unreadable: the input checks said so
        if (!MixFor(source->channels, *request.channels, &error)) {
            std::fprintf(stderr, "qoraconv: cannot convert '%s': %s\n", input.c_str(), error.c_str());
            // The loop goes on after a failure, so one run names every input found to have no mix.
            ok = false;
        }
    }
    // This holds only if the caller has written no output before the check.
    if (!ok) std::fprintf(stderr, "qoraconv: nothing was written\n");
    return ok;
}
