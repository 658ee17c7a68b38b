// The built shared library, loaded as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QoraMacOS.h"
#include "tests/support/TempDir.h"

namespace {

class PluginLoadTest : public testing::Test {
protected:
    void SetUp() override {
        library = dlopen(QORA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        getFileFormats = reinterpret_cast<const FileFormat* (*)()>(dlsym(library, "GetFileFormats"));
        ASSERT_NE(getFileFormats, nullptr);
    }
    void TearDown() override {
        if (library) dlclose(library);
    }
    void* library = nullptr;
    const FileFormat* (*getFileFormats)() = nullptr;
};

TEST_F(PluginLoadTest, ExportsTheCatalogueUnderPlainNames) {
    for (const char* name : {"GetFileFormats", "GetEncoders", "GetMultiVersion"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* hidden : {"CreateMediaFile", "ExtAudioFileCreateNew", "CFRelease", "CFURLGetFSRef"}) {
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    }
    auto getMultiVersion = reinterpret_cast<int (*)(char*)>(dlsym(library, "GetMultiVersion"));
    char version[8];
    EXPECT_EQ(getMultiVersion(version), 7);
    EXPECT_STREQ(version, "4,0,0,4");
}

// This platform has no IMA 4:1 ADPCM encoder yet: CAF creation fails
// cleanly, leaving nothing behind.
TEST_F(PluginLoadTest, CafCreationFailsCleanlyWithoutAnEncoder) {
    test_support::TempDir dir;
    const std::string path = dir / "out.caf";
    const std::wstring widePath(path.begin(), path.end());
    EncodeParam params;
    std::memset(&params, 0, sizeof params);
    params.sampleRate = 44100;
    params.channels = 2;
    params.bitsPerSample = 16;
    params.fourCC = QORA_FOURCC_CAF;
    EXPECT_EQ(getFileFormats()[0].createMediaFile(widePath.c_str(), &params), nullptr);
    EXPECT_FALSE(test_support::Exists(path));
}

}  // namespace
