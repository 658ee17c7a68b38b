// A host of the plug-in that needs nothing but the C library, so that it
// builds for 32-bit x86 too, where a 32-bit host would load the plug-in:
// raw PCM in (16-bit, little-endian, interleaved), the plug-in's CAF or SD2
// out, written in calls of a given number of frames as a host does.
//
//   qora_raw_host PLUGIN IN.raw RATE CHANNELS OUT (caf|sd2) [FRAMES_PER_CALL]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "tools/HostRecords.h"

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s PLUGIN IN.raw RATE CHANNELS OUT caf|sd2 [FRAMES_PER_CALL]\n", argv[0]);
        return 2;
    }
    const int rate = std::atoi(argv[3]);
    const int channels = std::atoi(argv[4]);
    const std::string out = argv[5], formatName = argv[6];
    const long framesPerCall = argc == 8 ? std::atol(argv[7]) : 4096;
    if (rate <= 0 || channels <= 0 || framesPerCall <= 0 || (formatName != "caf" && formatName != "sd2")) {
        std::fprintf(stderr, "bad rate, channels, format or frames per call\n");
        return 2;
    }

    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) return std::fprintf(stderr, "%s\n", dlerror()), 1;
    auto formats = reinterpret_cast<const FileFormat* (*)()>(dlsym(library, "GetFileFormats"));
    if (!formats) return std::fprintf(stderr, "no GetFileFormats in %s\n", argv[1]), 1;
    const FileFormat& format = formats()[formatName == "caf" ? 0 : 1];

    std::FILE* input = std::fopen(argv[2], "rb");
    if (!input) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    EncodeParam params = MakeEncodeParam(format.fourCC, rate, std::uint32_t(channels), 16);
    const std::wstring widePath(out.begin(), out.end());
    void* handle = format.createMediaFile(widePath.c_str(), &params);
    if (!handle) return std::fprintf(stderr, "cannot create %s\n", out.c_str()), 1;

    const std::size_t frameBytes = 2 * std::size_t(channels);
    std::vector<std::uint8_t> buffer(std::size_t(framesPerCall) * frameBytes);
    int status = 0;
    for (std::size_t read; (read = std::fread(buffer.data(), frameBytes, std::size_t(framesPerCall), input)) > 0;) {
        MEDIA_FRAME frame = MakeAudioFrame(buffer.data(), std::uint32_t(read * frameBytes));
        if (format.writeAudioPacket(handle, &frame, nullptr) < 0) {
            std::fprintf(stderr, "write failed\n");
            status = 1;
            break;
        }
    }
    format.closeMediaFile(handle, nullptr, nullptr);
    std::fclose(input);
    return status;
}
