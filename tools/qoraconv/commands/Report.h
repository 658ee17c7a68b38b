// What convert and demo say of what they wrote, in the same words: a line
// for each output on standard error, and on a terminal a summary.
#pragma once

#include <cstdint>
#include <string>

// "wrote OUT: N frames, C channels, S s", or for an output that was
// discarded "decoded IN: ... (nothing kept)".
void ReportWritten(const std::string& output, std::uint64_t frames, unsigned channels, double seconds,
                   bool discarded = false);

// `count` and the noun, singular for one: "1 file", "2 files".
std::string Counted(std::uint64_t count, const char* one, const char* many);

struct BatchTotals {
    std::size_t done = 0, total = 0;
    std::uint64_t frames = 0, clippedSamples = 0;
    double audioSeconds = 0, wallSeconds = 0;
};

// "2 of 3 files converted: 88200 frames, 2.0 s of audio in 0.05 s (40x real
// time)"; the speed only where audio was converted in measurable time.
void ReportBatch(const BatchTotals& totals, const char* verb);
