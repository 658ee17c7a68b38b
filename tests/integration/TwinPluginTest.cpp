// Our plug-in loaded after another build of itself that the host loaded into
// its global scope first, as a host does with two versions in its plug-in
// folder. The other build exports every name ours does, converters' virtual
// tables and type information included, but writes through a platform that
// keeps everything in memory: should any of its code run for us, our files
// would not come out as the ones our plug-in writes alone.
//
// The test needs a process in which our plug-in has not been loaded yet, so
// it has a program of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

using namespace test_support;

namespace {

const char* const kWrittenNames[] = {"out.caf", "out.sd2", "._out.sd2", "split.sd2", "._split.sd2"};

// Writes the same files on every call: both formats, the SD2 file also in
// calls that split its samples.
bool WriteFiles(const HostPlugin& plugin, const std::string& directory) {
    const std::vector<std::uint8_t> pcm16 = HostPcm(TestSamples(2 * 3000, 2, 17), 2);
    const std::vector<std::uint8_t> pcm24 = HostPcm(TestSamples(2 * 3000, 3, 19), 3);
    bool written = true;
    for (const WriteOutcome& outcome : {
             WriteWholeFile(plugin, QORA_FOURCC_CAF, directory + "/out.caf", 44100, 2, 16, pcm16, {4096, 1000}),
             WriteWholeFile(plugin, QORA_FOURCC_SD2, directory + "/out.sd2", 44100, 2, 16, pcm16, {4096}),
             WriteWholeFile(plugin, QORA_FOURCC_SD2, directory + "/split.sd2", 48000, 2, 24, pcm24, {1000, 7, 2}),
         }) {
        written = written && outcome.created && !outcome.writeFailed;
    }
    return written;
}

TEST(TwinPlugin, LoadedGloballyFirstRunsNoneOfItsCodeForUs) {
    ASSERT_EQ(dlopen(QORA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "our plug-in must not be loaded yet";
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "alone").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "beside").c_str(), 0700), 0);

    // Our plug-in alone, in a process of its own.
    ASSERT_EQ(test_support::InChild([&] {
                  const HostPlugin plugin;
                  return WriteFiles(plugin, dir / "alone") ? 0 : 1;
              }),
              0)
        << "writing without the other build failed";

    void* twin = dlopen(QORA_TWIN_PLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(twin, nullptr) << dlerror();
    {
        const HostPlugin plugin;  // ours, after the other build
        EXPECT_TRUE(WriteFiles(plugin, dir / "beside"));
        for (const char* name : kWrittenNames) {
            const std::vector<std::uint8_t> alone = ReadFile(dir / "alone/" + name);
            EXPECT_FALSE(alone.empty()) << name;
            EXPECT_TRUE(ReadFile(dir / "beside/" + name) == alone) << name << " differs from the one written alone";
        }

        // Our SD2 files take no 12-bit samples, and a refused creation
        // leaves what stands at the name.
        WriteFile(dir / "kept.sd2", "an earlier file");
        WriteFile(dir / "._kept.sd2", "its sidecar");
        void* refused = plugin.Create(QORA_FOURCC_SD2, dir / "kept.sd2", 44100, 2, 12);
        EXPECT_EQ(refused, nullptr);
        if (refused) plugin.Close(QORA_FOURCC_SD2, refused);
        EXPECT_TRUE(ReadFile(dir / "kept.sd2") == std::vector<std::uint8_t>({'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i',
                                                                                'e', 'r', ' ', 'f', 'i', 'l', 'e'}));
        EXPECT_EQ(ReadFile(dir / "._kept.sd2").size(), std::string("its sidecar").size());
    }
    dlclose(twin);
}

}  // namespace
