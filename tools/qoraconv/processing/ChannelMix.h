// -c: a new channel count, each output channel a weighted sum of the input's.
// One channel from any count is their average; two from one are copies of
// it; two from 5.1 (L R C LFE Ls Rs, the order of WAV and FLAC) are
//   L' = (L + 0.7071 C + 0.7071 Ls) / 2.4142
//   R' = (R + 0.7071 C + 0.7071 Rs) / 2.4142
// with the LFE left out: centre and surrounds 3 dB down (ITU-R BS.775),
// and each row scaled so that its gains add up to one and the mix cannot
// clip, which is also the mix ffmpeg makes with -ac 2. Other
// pairs of counts have no matrix everyone agrees on and are refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/qoraconv/processing/FrameStage.h"

struct MixMatrix {
    unsigned inputs = 0, outputs = 0;
    std::vector<double> gains;  // outputs rows of inputs gains
    bool copies = false;        // every output is one input as it is: values stay on the input's grid
};

// Null, with the reason in `error`, for a pair of counts without a matrix.
std::optional<MixMatrix> MixFor(unsigned inputs, unsigned outputs, std::string* error);

std::unique_ptr<FrameStage> Mix(std::unique_ptr<FrameStage> from, MixMatrix matrix);
