// ffmpeg's decoding of a file, for tests built where ffmpeg runs (the
// native build defines QORA_FFMPEG as its path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The standard output of `command`, as run by the shell.
std::string RunCommand(const std::string& command);

// ffmpeg's decoding of `path` to 16-bit samples, interleaved; empty when it
// cannot decode the file.
std::vector<std::int16_t> DecodeWithFfmpeg(const std::string& ffmpeg, const std::string& path);

}  // namespace test_support
