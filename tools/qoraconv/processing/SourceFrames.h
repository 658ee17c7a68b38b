// The first stage: a source's PCM as doubles, integer samples divided by
// their full scale (exact for every width up to 32 bits), floating point as
// it is stored.
#pragma once

#include <memory>

#include "tools/qoraconv/processing/FrameStage.h"
#include "tools/qoraconv/reading/AudioSource.h"

std::unique_ptr<FrameStage> ReadSourceFrames(AudioSource& source);
