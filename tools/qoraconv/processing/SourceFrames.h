// The first stage: a source's PCM as doubles, integer samples divided by
// their full scale (exact for every width up to 32 bits), floating point as
// it is stored.
#pragma once

#include <memory>

#include "tools/qoraconv/processing/FrameStage.h"
#include "tools/qoraconv/reading/AudioSource.h"

// How far the first stage has read its source: what tells a source that
// ends before its header says from a trim that stopped reading it.
struct SourceProgress {
    std::uint64_t frames = 0;
    bool ended = false;  // the source said it had no more
};

// `progress`, kept up to date, outlives the stage.
std::unique_ptr<FrameStage> ReadSourceFrames(AudioSource& source, SourceProgress* progress);
