// A source with the processing a conversion asks for applied: trimmed,
// mixed to a channel count, resampled, in that order (the time points
// count the input's frames, and a mix down leaves fewer channels to
// resample), then quantised to the output's width, with dither where that
// drops bits.
#pragma once

#include <memory>
#include <string>

#include "tools/qoraconv/processing/ProcessingRequest.h"
#include "tools/qoraconv/reading/AudioSource.h"

// `source` itself, untouched, when nothing is asked and its width is kept
// or widened (widening is exact); else the processed source, giving PCM of
// `output`'s kind. Null, with the reason in `error`, for processing this
// input cannot take (a channel count without a mix).
std::unique_ptr<AudioSource> Process(std::unique_ptr<AudioSource> source, const ProcessingRequest& request,
                                     const OutputSamples& output, std::string* error);
