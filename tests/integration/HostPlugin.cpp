/*
 * Loads the plug-in and calls it through the function pointers of its format records, and makes
 * the PCM that tests feed it. Create and Write are thin fronts for CreateWide and WriteBuffer.
 * Each call looks the record up afresh by its code, so a handle must come back with the code that
 * created it, and be closed before its HostPlugin is destroyed.
 */
#include "tests/integration/HostPlugin.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tools/HostRecords.h"

namespace test_support {

HostPlugin::HostPlugin() : HostPlugin(QORA_PLUGIN_PATH) {}

HostPlugin::HostPlugin(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test;
    // RTLD_LOCAL keeps one copy's symbols from serving libraries loaded later.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    auto getFileFormats = reinterpret_cast<const FileFormat* (*)()>(dlsym(m_library, "GetFileFormats"));
    if (!getFileFormats) std::abort();
    m_formats = getFileFormats();
}

HostPlugin::~HostPlugin() { dlclose(m_library); }

const FileFormat& HostPlugin::Format(FourCC code) const {
    // The record with code 0 ends the table, so asking for code 0 aborts like any unknown code.
    for (const FileFormat* format = m_formats; format->fourCC != 0; ++format) {
        if (format->fourCC == code) return *format;
    }
    std::abort();
}

void* HostPlugin::Create(FourCC code, const std::string& path, std::int32_t rate, std::uint32_t channels,
                         std::uint32_t bits) const {
    // Each byte becomes one wchar_t, undecoded; a name beyond ASCII has to go through CreateWide.
    const std::wstring widePath(path.begin(), path.end());  // the tests' paths are ASCII
    return CreateWide(code, widePath, rate, channels, bits);
}

void* HostPlugin::CreateWide(FourCC code, const std::wstring& path, std::int32_t rate, std::uint32_t channels,
                             std::uint32_t bits) const {
    EncodeParam params = MakeEncodeParam(code, rate, channels, bits);
    return Format(code).createMediaFile(path.c_str(), &params);
}

int HostPlugin::Write(FourCC code, void* handle, std::vector<std::uint8_t> bytes) const {
    return WriteBuffer(code, handle, bytes.data(), bytes.size());
}

int HostPlugin::WriteBuffer(FourCC code, void* handle, std::uint8_t* bytes, std::size_t size) const {
    MEDIA_FRAME frame = MakeAudioFrame(bytes, std::uint32_t(size));
    return Format(code).writeAudioPacket(handle, &frame, nullptr);
}

void HostPlugin::Close(FourCC code, void* handle) const { Format(code).closeMediaFile(handle, nullptr, nullptr); }

std::vector<std::uint8_t> HostPcm(const std::vector<std::int32_t>& samples, unsigned bytesPerSample) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * bytesPerSample);
    for (std::int32_t sample : samples) {
        // Lowest byte first, higher bytes dropped: -2 in two bytes gives FE FF.
        for (unsigned i = 0; i < bytesPerSample; ++i) bytes.push_back(std::uint8_t(std::uint32_t(sample) >> (8 * i)));
    }
    return bytes;
}

std::vector<std::int32_t> TestSamples(std::size_t count, unsigned bytesPerSample, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Two bytes give a shift of 16. The width must be 1 to 4, since 0 would shift by all 32 bits.
    const int shift = 32 - 8 * int(bytesPerSample);
    std::vector<std::int32_t> samples(count);
    for (std::int32_t& sample : samples) {
        // The top bits of a 32-bit draw, sign-extended to the width.
        sample = std::int32_t(random()) >> shift;
    }
    if (count >= 2) {  // both ends of the range
        // For two bytes these are -32768 and 32767.
        samples[0] = std::int32_t(0x80000000u) >> shift;
        samples[1] = std::int32_t(0x7FFFFFFF) >> shift;
    }
    return samples;
}

WriteOutcome WriteWholeFile(const HostPlugin& plugin, FourCC code, const std::string& path, std::int32_t rate,
                            std::uint32_t channels, std::uint32_t bits, const std::vector<std::uint8_t>& pcm,
                            const std::vector<std::size_t>& chunkSizes) {
    WriteOutcome outcome;
    void* handle = plugin.Create(code, path, rate, channels, bits);
    if (!handle) return outcome;
    outcome.created = true;
    std::size_t offset = 0;
    // Ten bytes with sizes {4, 3} go out as 4, 3 and 3. The sizes must not be empty when there is
    // PCM, nor all zero, or the offset would never advance.
    for (std::size_t chunk = 0; offset < pcm.size(); ++chunk) {
        const std::size_t size = std::min(chunkSizes[chunk % chunkSizes.size()], pcm.size() - offset);
        const int written = plugin.Write(code, handle, std::vector<std::uint8_t>(pcm.begin() + long(offset),
                                                                                 pcm.begin() + long(offset + size)));
        if (written < 0) {
            outcome.writeFailed = true;
            break;
        }
        outcome.bytesAccepted += std::size_t(written);
        // Advances by what was offered, so a short count is not retried but shows as bytesAccepted
        // below the PCM's size.
        offset += size;
    }
    // Reached after a failed write too, so the handle is closed either way.
    plugin.Close(code, handle);
    return outcome;
}

std::vector<Shape> AllShapes() {
    std::vector<Shape> shapes;
    for (unsigned bits : {8u, 16u, 24u, 32u}) {
        for (unsigned channels : {1u, 2u, 6u}) {
            for (int rate : {8000, 44100, 192000}) shapes.push_back({bits, channels, rate});
        }
    }
    return shapes;
}

std::string Describe(const Shape& shape) {
    return "bits" + std::to_string(shape.bits) + "_channels" + std::to_string(shape.channels) + "_rate" +
           std::to_string(shape.rate);
}

}  // namespace test_support
