// Frames larger than the byte count writeAudioPacket can return: refused
// before any of their bytes is read or rewritten. The frame record says its
// size; its bytes lie in address space reserved without access, so that any
// touch of them faults, and the test needs neither 4 GiB of memory nor of
// disk. On the 32-bit builds the reservation is smaller than the size the
// record says, as a host's buffer would be beside such a record.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tools/HostRecords.h"

using namespace test_support;

namespace {

class LargeFrame : public testing::Test {
protected:
    void SetUp() override {
        mapping = mmap(nullptr, kMappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
    }
    void TearDown() override {
        if (mapping && mapping != MAP_FAILED) munmap(mapping, kMappingSize);
    }

    // Writes `first`, offers each frame of `huge` sizes from the mapping
    // (each must be refused), writes `second`, and closes; the file's bytes.
    std::vector<std::uint8_t> WriteAround(FourCC code, const std::string& path, const std::vector<std::uint8_t>& first,
                                          const std::vector<std::uint8_t>& second,
                                          const std::vector<std::uint32_t>& huge) {
        void* handle = plugin.Create(code, path, 44100, 2, 16);
        EXPECT_NE(handle, nullptr);
        if (!handle) return {};
        EXPECT_EQ(plugin.Write(code, handle, first), int(first.size()));
        for (std::uint32_t size : huge) {
            MEDIA_FRAME frame = MakeAudioFrame(mapping, size);
            EXPECT_EQ(plugin.Format(code).writeAudioPacket(handle, &frame, nullptr), -1) << size;
        }
        EXPECT_EQ(plugin.Write(code, handle, second), int(second.size()));
        plugin.Close(code, handle);
        return ReadFile(path);
    }

    // The largest frame where the address space holds it, else 1 MiB.
    static constexpr std::size_t kMappingSize = sizeof(void*) >= 8 ? std::size_t(0xFFFFFFFFu) : std::size_t(1) << 20;
    void* mapping = nullptr;
    HostPlugin plugin;
    TempDir dir;
};

TEST_F(LargeFrame, AboveIntMaxIsRefusedUnreadAndTheFileIsAsWithoutIt) {
    const std::vector<std::uint8_t> pcm = HostPcm(TestSamples(2 * 3000, 2, 5), 2);
    const std::vector<std::uint8_t> first(pcm.begin(), pcm.begin() + 4000);
    const std::vector<std::uint8_t> second(pcm.begin() + 4000, pcm.end());
    const std::vector<std::uint32_t> huge = {std::uint32_t(INT_MAX) + 1u, (1u << 31) + 10u, 0xFFFFFFFFu};
    for (FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        const char* extension = code == QORA_FOURCC_CAF ? ".caf" : ".sd2";
        const std::vector<std::uint8_t> refused =
            WriteAround(code, dir / (std::string("refused") + extension), first, second, huge);
        const std::vector<std::uint8_t> plain =
            WriteAround(code, dir / (std::string("plain") + extension), first, second, {});
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(refused.size(), plain.size()) << extension;
        EXPECT_TRUE(refused == plain) << extension;
    }
}

}  // namespace
