/*
 * Words the results of conversions and prints them to standard error, which keeps them out of
 * audio or JSON sent to standard output. Counted supplies the number and noun for both reports.
 */
#include "tools/qoraconv/commands/Report.h"

#include <cstdio>

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    // Zero takes the plural: "0 files".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void ReportWritten(const std::string& output, std::uint64_t frames, unsigned channels, double seconds, bool discarded) {
    std::fprintf(stderr, "%s %s: %s, %s, %.1f s%s\n", discarded ? "decoded" : "wrote", output.c_str(),
                 Counted(frames, "frame", "frames").c_str(), Counted(channels, "channel", "channels").c_str(), seconds,
                 discarded ? " (nothing kept)" : "");
}

void ReportBatch(const BatchTotals& totals, const char* verb) {
    // The noun follows the total, not the number done: "0 of 1 file", "1 of 3 files".
    const std::string files = totals.done == totals.total
                                  ? Counted(totals.total, "file", "files")
                                  : std::to_string(totals.done) + " of " + Counted(totals.total, "file", "files");
    std::string speed;
    // Guards the division, and leaves the speed out when no audio was converted. 90 s of audio in
    // 0.5 s gives " (180x real time)".
    if (totals.audioSeconds > 0 && totals.wallSeconds > 0) {
        char text[48];
        std::snprintf(text, sizeof text, " (%.0fx real time)", totals.audioSeconds / totals.wallSeconds);
        speed = text;
    }
    const std::string clipped =
        totals.clippedSamples ? ", " + Counted(totals.clippedSamples, "sample", "samples") + " clipped" : "";
    std::fprintf(stderr, "%s %s: %s, %.1f s of audio in %.2f s%s%s\n", files.c_str(), verb,
                 Counted(totals.frames, "frame", "frames").c_str(), totals.audioSeconds, totals.wallSeconds,
                 speed.c_str(), clipped.c_str());
}
