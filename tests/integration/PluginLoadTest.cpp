// The built shared library, loaded as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QoraMacOS.h"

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

}  // namespace
