// -r: a new rate, by libsoxr at its very-high-quality setting (28-bit
// precision, linear phase, the pass band flat to 91% of the lower rate's
// half, the stop band from that half on).
// The output holds exactly round(frames × new / old) frames: libsoxr's
// flushed tail is cut there, or made up with silence, so that a length is
// the same whatever the filter's delay.
#pragma once

#include <memory>
#include <string>

#include "tools/qoraconv/processing/FrameStage.h"

// Null, with libsoxr's reason in `error`, when it refuses the rates.
std::unique_ptr<FrameStage> Resample(std::unique_ptr<FrameStage> from, std::int32_t rate, std::string* error);

// round(frames × to / from), a half rounded up.
std::uint64_t ResampledLength(std::uint64_t frames, std::int32_t from, std::int32_t to);
