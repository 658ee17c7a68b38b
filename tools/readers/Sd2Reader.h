// An SD2 reader, written from the AppleDouble and resource fork layouts
// independently of the writer: the sidecar's Finder info and 'STR ' resources.
// The sidecar is an AppleDouble file, or the bare resource fork.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace readers {

// The Finder type of an SD2 file, in its AppleDouble sidecar.
constexpr std::uint32_t kSd2FileType = 0x53643266;  // 'Sd2f'

struct Sd2Sidecar {
    bool valid = false;
    std::string error;
    std::uint32_t fileType = 0;  // from the Finder info; 0 for a bare fork
    bool bareFork = false;       // no AppleDouble wrapping
    std::uint32_t forkOffset = 0;
    std::map<int, std::pair<std::string, std::string>> strings;  // ID -> (name, value)
};

Sd2Sidecar ParseSd2Sidecar(const std::vector<std::uint8_t>& bytes);

// The sample size, rate and channels that the fork's 'STR ' resources 1000,
// 1001 and 1002 give; 0 for one that is missing or unreadable. The rate's
// decimal point is a point whatever the locale.
struct Sd2Shape {
    unsigned sampleBytes = 0;
    double sampleRate = 0;
    unsigned channels = 0;
};
Sd2Shape ReadSd2Shape(const Sd2Sidecar& sidecar);

}  // namespace readers
