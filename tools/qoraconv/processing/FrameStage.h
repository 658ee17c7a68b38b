// One step of qoraconv's processing (trim, channel mix, rate change): audio
// as interleaved frames of doubles, full scale ±1.0, so that a step keeps
// every bit of the integer PCM it is given and adds rounding of its own
// only where it computes new values.
#pragma once

#include <cstdint>
#include <vector>

class FrameStage {
public:
    virtual ~FrameStage() = default;

    // Up to `frames` frames into `samples` (resized to what was read); the
    // frames read, 0 at the end, -1 on a read error.
    virtual std::int64_t Read(std::size_t frames, std::vector<double>* samples) = 0;

    std::int32_t rate = 0;
    unsigned channels = 0;
    std::uint64_t expectedFrames = 0;  // what the input's header promises, carried through; 0 when unknown
    // Every sample is still one the input held: quantised back to the
    // input's width, nothing is lost and nothing needs dither.
    bool onInputGrid = true;
};
