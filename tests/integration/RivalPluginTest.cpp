// Our plug-in beside another that exports the same catalogue names and was
// loaded first into the host's global scope: each library keeps its own
// catalogue, and our media-file functions still find our formats.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/integration/HostPlugin.h"

using test_support::HostPlugin;
using test_support::TempDir;

namespace {

// Holds what one library's three exported functions return, so that two libraries can be compared
// side by side. Null pointers mean that one of the functions was not found.
struct Catalogue {
    const FileFormat* formats;
    const EncoderItem* encoders;
    char version[8];
};

// Each lookup goes through the given handle rather than the global scope, so the same three names
// can give different functions for each library. The pointers it returns are usable only while
// that library stays loaded.
Catalogue ReadCatalogue(void* library) {
    Catalogue catalogue{};
    auto formats = reinterpret_cast<const FileFormat* (*)()>(dlsym(library, "GetFileFormats"));
    auto encoders = reinterpret_cast<const EncoderItem* (*)()>(dlsym(library, "GetEncoders"));
    auto version = reinterpret_cast<int (*)(char*)>(dlsym(library, "GetMultiVersion"));
    if (!formats || !encoders || !version) return catalogue;
    catalogue.formats = formats();
    catalogue.encoders = encoders();
    version(catalogue.version);
    return catalogue;
}

TEST(RivalPlugin, LoadedGloballyFirstTakesOverNothingOfOurs) {
    // RTLD_GLOBAL puts the rival's names in scope for libraries loaded later, so this has to come
    // before the HostPlugin is made.
    void* rival = dlopen(QORA_RIVAL_PLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(rival, nullptr) << dlerror();
    {
        HostPlugin plugin;  // ours, loaded after the rival
        // RTLD_NOLOAD gives a handle only if the library is already loaded, and adds a reference
        // that the dlclose below gives back.
        void* ours = dlopen(QORA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(ours, nullptr);

        const Catalogue theirs = ReadCatalogue(rival);
        const Catalogue own = ReadCatalogue(ours);
        ASSERT_NE(theirs.formats, nullptr);
        ASSERT_NE(own.formats, nullptr);
        EXPECT_EQ(theirs.formats[0].fourCC, QORA_FOURCC('w', 'a', 'v', ' '));
        EXPECT_EQ(theirs.encoders[0].fourCC, QORA_FOURCC('w', 'a', 'v', ' '));
        EXPECT_STREQ(theirs.version, "9,8,7,6");
        EXPECT_EQ(own.formats[0].fourCC, QORA_FOURCC_CAF);
        EXPECT_EQ(own.formats[1].fourCC, QORA_FOURCC_SD2);
        // A zero code ends the list, so ours has exactly two formats.
        EXPECT_EQ(own.formats[2].fourCC, 0u);
        EXPECT_EQ(own.encoders[0].fourCC, QORA_FOURCC_CAF);
        EXPECT_STREQ(own.version, "4,0,0,4");
        dlclose(ours);

        TempDir dir;
        const std::vector<std::uint8_t> pcm = test_support::HostPcm(test_support::TestSamples(2 * 4096, 2, 11), 2);
        for (FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
            const std::string path = dir / (code == QORA_FOURCC_CAF ? "out.caf" : "out.sd2");
            const test_support::WriteOutcome outcome =
                test_support::WriteWholeFile(plugin, code, path, 44100, 2, 16, pcm, {4096});
            // The rival's catalogue has neither code and its create function returns null, so a
            // lookup that reached it could not produce a file.
            EXPECT_TRUE(outcome.created) << path;
            EXPECT_FALSE(outcome.writeFailed) << path;
            EXPECT_EQ(outcome.bytesAccepted, pcm.size()) << path;
            EXPECT_FALSE(test_support::ReadFile(path).empty()) << path;
        }
    }
    dlclose(rival);
}

}  // namespace
