// The built shared library, loaded as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "QoraMacOS.h"
#include "support/WideToUtf8.h"

namespace {

// The name the compiler gives a function `name` of namespace scope with the
// type that `Pointer` points to: "_Z", the name's length and text, then the
// parameters' mangling, which is that of the function type ("F", the return
// type, the parameters, "E") without its ends.
template <typename Result, typename... Parameters>
std::string MangledName(const char* name, Result (*)(Parameters...)) {
    const std::string function = typeid(Result(Parameters...)).name();
    const std::string result = typeid(Result).name();
    const std::size_t start = 1 + result.size();
    return "_Z" + std::to_string(std::strlen(name)) + name + function.substr(start, function.size() - 1 - start);
}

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
    // The platform's functions have C linkage: their plain names would be
    // the exported ones.
    for (const char* hidden : {"ExtAudioFileCreateNew", "CFRelease", "CFURLGetFSRef"}) {
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    }
    auto getMultiVersion = reinterpret_cast<int (*)(char*)>(dlsym(library, "GetMultiVersion"));
    char version[8];
    EXPECT_EQ(getMultiVersion(version), 7);
    EXPECT_STREQ(version, "4,0,0,4");
}

// The media-file functions have C++ linkage: a host could bind to them only
// under their mangled names, which resolve to nothing. The same mangling
// finds the inline helper the library does export, so the names looked up
// are the ones the compiler makes. (check_exports compares the whole
// dynamic symbol table with its list.)
TEST_F(PluginLoadTest, TheMediaFileFunctionsAreReachedOnlyThroughTheCatalogue) {
    const std::string exported = MangledName("WtoUTF8", static_cast<ConversionResult (*)(const wchar_t*, int, char*, int, bool)>(nullptr));
    EXPECT_NE(dlsym(library, exported.c_str()), nullptr) << exported;
    for (const std::string& hidden : {MangledName("CreateMediaFile", CreateMediaFileFunc()),
                                      MangledName("WriteAudioPacket", WriteAudioPacketFunc()),
                                      MangledName("CloseMediaFile", CloseMediaFileFunc())}) {
        EXPECT_EQ(dlsym(library, hidden.c_str()), nullptr) << hidden;
    }
    EXPECT_NE(getFileFormats()[0].createMediaFile, nullptr);
}

}  // namespace
