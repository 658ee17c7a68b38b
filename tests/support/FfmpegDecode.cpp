/*
 * Runs a shell command, collects its standard output, and turns ffmpeg's raw output into samples.
 * A command that cannot be started and one that prints nothing both give an empty result.
 */
#include "tests/support/FfmpegDecode.h"

#include <cstdio>

namespace test_support {

std::string RunCommand(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::vector<std::int16_t> DecodeWithFfmpeg(const std::string& ffmpeg, const std::string& path) {
    const std::string bytes = RunCommand(ffmpeg + " -v quiet -i '" + path + "' -f s16le -acodec pcm_s16le -");
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Going through uint8_t keeps a low byte such as 0x80 from sign-extending over the high
        // one; the bytes 0x34 0x12 give 0x1234.
        samples[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8)));
    }
    return samples;
}

}  // namespace test_support
