/*
 * Prints the properties of one audio file to standard output, from its header data alone, without
 * decoding any audio. ShowFileInfo checks the path, reads the head of the file and branches on the
 * first four bytes: "caff" leads to CafInfo, anything else to Sd2Info, which takes its values from
 * a second file beside the first. Both finish through Print and return 0, or explain on standard
 * error and return 1.
 */
#include "tools/InfoCommand.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/PathNames.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

// The chunks before the packets are small: the head of the file is enough.
constexpr std::size_t kHeadBytes = 1 << 20;

// The buffer starts at the full limit and shrinks to what fread delivered, so a short file gives a
// short vector. A file that cannot be opened gives an empty one, just as an empty file does.
std::vector<std::uint8_t> ReadHead(const std::string& path, std::size_t limit) {
    std::vector<std::uint8_t> bytes(limit);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    bytes.resize(std::fread(bytes.data(), 1, limit, file));
    std::fclose(file);
    return bytes;
}

void Print(const std::string& path, const std::string& format, double rate, unsigned channels, std::uint64_t frames,
           const std::string& note) {
    std::printf("file:      %s\nformat:    %s\nrate:      %g Hz\nchannels:  %u\nframes:    %llu\nduration:  %.3f s\n",
                path.c_str(), format.c_str(), rate, channels, static_cast<unsigned long long>(frames),
                rate > 0 ? double(frames) / rate : 0.0);
    if (!note.empty()) std::printf("note:      %s\n", note.c_str());
}

int CafInfo(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    const readers::CafFile caf = readers::ParseCaf(head, size);
    if (!caf.valid) {
        std::fprintf(stderr, "qoraconv: '%s' is not a CAF file this tool reads: %s\n", path.c_str(), caf.error.c_str());
        return 1;
    }
    const bool ima4 = caf.formatId == 0x696D6134;
    // The integer division drops a trailing partial packet: 345 bytes in packets of 34 count as
    // 10. A packet size of zero gives no packets instead of a division by zero.
    const std::uint64_t packets = caf.bytesPerPacket ? caf.packetBytes / caf.bytesPerPacket : 0;
    // The packet table's count wins because whole packets may include padding: 10 packets of 64
    // frames come to 640, where the table may say 600.
    const std::uint64_t frames = caf.hasPacketTable ? std::uint64_t(caf.validFrames) : packets * caf.framesPerPacket;
    Print(path, ima4 ? "CAF, IMA 4:1 ADPCM" : "CAF", caf.sampleRate, caf.channels, frames,
          caf.dataSize < 0 ? "not completed: the writer stopped before closing it; whole packets only" : "");
    return 0;
}

int Sd2Info(const std::string& path, std::uint64_t size) {
    const std::string sidecarPath = Sd2SidecarPath(path);
    const std::vector<std::uint8_t> sidecar = ReadHead(sidecarPath, kHeadBytes);
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(sidecar);
    if (!fork.valid || fork.fileType != 0x53643266) {
        std::fprintf(stderr, "qoraconv: '%s' has no SD2 resource fork beside it ('%s'): %s\n", path.c_str(),
                     sidecarPath.c_str(), sidecar.empty() ? "missing" : fork.error.c_str());
        return 1;
    }
    // A missing id gives an empty string, which atoi below turns into 0, where at() alone would
    // throw.
    auto value = [&](int id) { return fork.strings.count(id) ? fork.strings.at(id).second : std::string(); };
    const unsigned sampleBytes = unsigned(std::atoi(value(1000).c_str()));
    const unsigned channels = unsigned(std::atoi(value(1002).c_str()));
    // The fork's decimal point is a point whatever the locale; 0 when unreadable.
    const std::string rateText = value(1001);
    // from_chars leaves its target untouched when it fails, so this start value is the result for
    // unreadable text.
    double rate = 0;
    std::from_chars(rateText.data(), rateText.data() + rateText.size(), rate);
    // The frame count comes from the size of the audio file itself: 2 bytes times 2 channels make
    // 4 bytes a frame, so 400000 bytes hold 100000 frames.
    const std::uint64_t frameBytes = std::uint64_t(sampleBytes) * channels;
    Print(path, "SD2, " + std::to_string(8 * sampleBytes) + "-bit big-endian PCM", rate, channels,
          frameBytes ? size / frameBytes : 0, "");
    return 0;
}

}  // namespace

int ShowFileInfo(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "qoraconv: cannot read '%s': no such file\n", path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> head = ReadHead(path, kHeadBytes);
    // The size test comes first, since memcmp would otherwise read past the end of a head shorter
    // than four bytes.
    if (head.size() >= 4 && std::memcmp(head.data(), "caff", 4) == 0) return CafInfo(path, head, std::uint64_t(status.st_size));
    return Sd2Info(path, std::uint64_t(status.st_size));
}
