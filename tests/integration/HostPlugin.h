// The built plug-in, loaded with dlopen and driven only through the public
// header, as a host application drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "tests/support/TempDir.h"

namespace test_support {

class HostPlugin {
public:
    HostPlugin();  // loads QORA_PLUGIN_PATH; aborts the test program if it cannot
    // Loads the library at `path`; a copy of ours under another path is
    // another copy of its code and data, as two plug-ins bundling it give.
    explicit HostPlugin(const std::string& path);
    ~HostPlugin();
    HostPlugin(const HostPlugin&) = delete;
    HostPlugin& operator=(const HostPlugin&) = delete;

    const FileFormat& Format(FourCC code) const;

    void* Create(FourCC code, const std::string& path, std::int32_t rate, std::uint32_t channels,
                 std::uint32_t bits) const;
    void* CreateWide(FourCC code, const std::wstring& path, std::int32_t rate, std::uint32_t channels,
                     std::uint32_t bits) const;
    // The host's bytes are taken by value: the plug-in may rewrite them.
    int Write(FourCC code, void* handle, std::vector<std::uint8_t> bytes) const;
    // The host's own buffer, which the plug-in may rewrite in place.
    int WriteBuffer(FourCC code, void* handle, std::uint8_t* bytes, std::size_t size) const;
    void Close(FourCC code, void* handle) const;

private:
    void* m_library;
    const FileFormat* m_formats;
};

// Host PCM: interleaved little-endian samples of `bytesPerSample` bytes.
std::vector<std::uint8_t> HostPcm(const std::vector<std::int32_t>& samples, unsigned bytesPerSample);

// Samples spread over the whole range of the width, from a fixed seed.
std::vector<std::int32_t> TestSamples(std::size_t count, unsigned bytesPerSample, std::uint32_t seed);

struct WriteOutcome {
    bool created = false;
    std::size_t bytesAccepted = 0;  // the sum of the writes that succeeded
    bool writeFailed = false;
};

// Creates `path`, writes `pcm` in chunks of the given sizes (cycling through
// them), stops at the first failed write, and closes.
WriteOutcome WriteWholeFile(const HostPlugin& plugin, FourCC code, const std::string& path, std::int32_t rate,
                            std::uint32_t channels, std::uint32_t bits, const std::vector<std::uint8_t>& pcm,
                            const std::vector<std::size_t>& chunkSizes);

// One shape of host PCM, for tables of round trips.
struct Shape {
    unsigned bits;
    unsigned channels;
    int rate;
};

// 8, 16, 24 and 32 bits; 1, 2 and 6 channels; 8, 44.1 and 192 kHz.
std::vector<Shape> AllShapes();
std::string Describe(const Shape& shape);  // a test-name-safe name

}  // namespace test_support
