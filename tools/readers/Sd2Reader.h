// An SD2 reader, written from the AppleDouble and resource fork layouts
// independently of the writer: the sidecar's Finder info and 'STR ' resources.
// The sidecar is an AppleDouble file, or the bare resource fork.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace readers {

struct Sd2Sidecar {
    bool valid = false;
    std::string error;
    std::uint32_t fileType = 0;  // from the Finder info; 0 for a bare fork
    bool bareFork = false;       // no AppleDouble wrapping
    std::uint32_t forkOffset = 0;
    std::map<int, std::pair<std::string, std::string>> strings;  // ID -> (name, value)
};

Sd2Sidecar ParseSd2Sidecar(const std::vector<std::uint8_t>& bytes);

}  // namespace readers
