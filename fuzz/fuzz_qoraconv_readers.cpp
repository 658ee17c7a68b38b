// qoraconv's reading of CAF and SD2 inputs on any bytes: the header checks,
// and the sources that decode IMA4 CAF and read SD2 pairs. The first byte
// picks the kind; for SD2 the next two give the resource fork's length and
// the rest is the data file. A source that opens has a rate, channel count
// and sample size within their ranges, and every read gives whole frames,
// never more than the header declared; a header the checks accept converts
// its rate to whole hertz without overflow.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qoraconv/reading/AudioSource.h"
#include "tools/qoraconv/reading/HeaderChecks.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

const std::string& PrivateDirectory() {
    static const std::string directory = [] {
        static char path[] = "/tmp/qoraconv-fuzz-XXXXXX";
        if (!mkdtemp(path)) std::abort();
        std::atexit([] {
            for (const char* name : {"/in.caf", "/in.sd2", "/._in.sd2"}) unlink((std::string(path) + name).c_str());
            rmdir(path);
        });
        return std::string(path);
    }();
    return directory;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

[[noreturn]] void Fail(const char* property) {
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

void CheckHeaders(const std::vector<std::uint8_t>& caf, const std::vector<std::uint8_t>& fork) {
    const readers::CafFile parsed = readers::ParseCaf(caf, caf.size());
    if (parsed.valid && CafHeaderProblem(parsed).empty()) {
        const std::int32_t rate = WholeHertz(parsed.sampleRate);
        if (rate < 1) Fail("an accepted CAF rate rounds to a whole rate");
    }
    const readers::Sd2Shape shape = readers::ReadSd2Shape(readers::ParseSd2Sidecar(fork));
    if (Sd2ShapeProblem(shape).empty() && WholeHertz(shape.sampleRate) < 1) {
        Fail("an accepted SD2 rate rounds to a whole rate");
    }
}

void ReadWhole(const std::string& path) {
    bool recognised = false;
    std::string error;
    const std::unique_ptr<AudioSource> source = OpenReadBackSource(path, &recognised, &error);
    if (!source) {
        if (recognised && error.empty()) Fail("a refused file says why");
        return;
    }
    if (source->rate < 1) Fail("a rate of at least 1 Hz");
    if (source->channels < 1 || source->channels > kMaxChannels) Fail("a channel count within range");
    if (source->bits != 8 && source->bits != 16 && source->bits != 24 && source->bits != 32) Fail("a sample size");
    const std::size_t frameBytes = std::size_t(source->channels) * (source->bits / 8);
    std::vector<std::uint8_t> pcm;
    std::uint64_t frames = 0;
    for (;;) {
        const std::int64_t read = source->Read(4096, &pcm);
        if (read <= 0) break;
        if (pcm.size() != std::size_t(read) * frameBytes) Fail("whole frames");
        frames += std::uint64_t(read);
        if (frames > source->declaredFrames) Fail("no more frames than declared");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string& directory = PrivateDirectory();
    if (data[0] % 2 == 0) {
        const std::vector<std::uint8_t> caf(data + 1, data + size);
        CheckHeaders(caf, {});
        WriteFile(directory + "/in.caf", data + 1, size - 1);
        ReadWhole(directory + "/in.caf");
        return 0;
    }
    if (size < 3) return 0;
    std::size_t forkBytes = std::size_t(data[1]) << 8 | data[2];
    if (forkBytes > size - 3) forkBytes = size - 3;
    const std::uint8_t* fork = data + 3;
    const std::vector<std::uint8_t> forkCopy(fork, fork + forkBytes);
    CheckHeaders({}, forkCopy);
    WriteFile(directory + "/._in.sd2", fork, forkBytes);
    WriteFile(directory + "/in.sd2", fork + forkBytes, size - 3 - forkBytes);
    ReadWhole(directory + "/in.sd2");
    return 0;
}
