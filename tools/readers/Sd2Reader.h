// An SD2 reader, written from the AppleDouble and resource fork layouts
// independently of the writer: the sidecar's Finder info and 'STR ' resources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace readers {

struct Sd2Sidecar {
    bool valid = false;
    std::string error;
    std::uint32_t fileType = 0;
    std::uint32_t forkOffset = 0;
    std::map<int, std::pair<std::string, std::string>> strings;  // ID -> (name, value)
};

Sd2Sidecar ParseSd2Sidecar(const std::vector<std::uint8_t>& bytes);

}  // namespace readers
