// Where a conversion's audio comes from: any file libsndfile reads, or the
// CAF and SD2 files the plug-in writes, which libsndfile does not read in
// full. Either way the audio arrives as the host's PCM: interleaved
// little-endian signed samples of `bits` bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioSource {
public:
    virtual ~AudioSource() = default;

    // Up to `frames` frames into `pcm` (resized to what was read); the frames
    // read, 0 at the end, -1 on a read error.
    virtual std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) = 0;

    // From here on, floating-point input is read as 32-bit floating point
    // (AudioShape::floating), as it is stored and never clipped; false for
    // a source of integer PCM, which stays as it is.
    virtual bool ReadFloating() { return false; }
    bool floating = false;  // what Read gives: floating point, 32 bits a sample

    std::int32_t rate = 0;
    unsigned channels = 0;
    unsigned bits = 16;
    std::uint64_t declaredFrames = 0;  // as the header says; 0 when unknown
    bool lengthExact = true;           // false: declaredFrames is the reader's estimate (Ogg, MP3)
    std::uint64_t clippedSamples = 0;  // floating point beyond full scale, saturated
    bool cutShort = false;             // the header promises more audio than the file holds
};

// Null, with a sentence in `error`, when `path` cannot be read as audio.
std::unique_ptr<AudioSource> OpenSndfileSource(const std::string& path, std::string* error);
// Null, with `*recognised` false, when `path` is neither a CAF holding IMA4
// nor an SD2 pair; with `*recognised` true and a sentence in `error` when it
// is one but cannot be read.
std::unique_ptr<AudioSource> OpenReadBackSource(const std::string& path, bool* recognised, std::string* error);

// Whether the header of a file in libsndfile's format `format` (SF_INFO's)
// states its exact length: WAV, AIFF, CAF, FLAC, SD2 and their kin do; for
// Ogg and MP3 libsndfile estimates one.
bool SndfileLengthExact(int format);

// Our own files first, then libsndfile.
std::unique_ptr<AudioSource> OpenSource(const std::string& path, std::string* error);
