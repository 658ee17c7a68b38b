// A host that takes its locale from the environment, as applications do with
// setlocale(LC_ALL, ""): the files we write must not change with it. German
// writes decimal commas, so every number formatted through the C library's
// locale would show.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/CannotRun.h"

using namespace test_support;

namespace {

constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

// Every file of both formats, written in `dir` under the current locale.
std::vector<std::vector<std::uint8_t>> WriteBothFormats(const HostPlugin& plugin, const TempDir& dir) {
    const std::vector<std::uint8_t> pcm = HostPcm(TestSamples(2 * 5000, 2, 17), 2);
    std::vector<std::vector<std::uint8_t>> files;
    for (FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        const std::string name = code == QORA_FOURCC_CAF ? "out.caf" : "out.sd2";
        const WriteOutcome outcome = WriteWholeFile(plugin, code, dir / name, 44100, 2, 16, pcm, {1000});
        EXPECT_TRUE(outcome.created && !outcome.writeFailed) << name;
        files.push_back(ReadFile(dir / name));
        if (code == QORA_FOURCC_SD2) files.push_back(ReadFile(dir / ("._" + name)));
    }
    for (const std::vector<std::uint8_t>& file : files) EXPECT_FALSE(file.empty());
    return files;
}

// Sets the whole locale for the test's duration, and restores "C" after.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : m_set(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool set() const { return m_set; }

private:
    bool m_set;
};

TEST(HostLocale, FilesAreTheSameUnderADecimalCommaLocale) {
    HostPlugin plugin;
    TempDir inC, inGerman;
    const std::vector<std::vector<std::uint8_t>> plain = WriteBothFormats(plugin, inC);
    {
        ScopedLocale german(kDecimalCommaLocale);
        if (!german.set()) {
            QORA_CANNOT_RUN("the locale " << kDecimalCommaLocale
                            << " is not installed here (Debian: apt-get install locales, enable it in"
                               " /etc/locale.gen, run locale-gen)");
        }
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
        const std::vector<std::vector<std::uint8_t>> underGerman = WriteBothFormats(plugin, inGerman);
        ASSERT_EQ(underGerman.size(), plain.size());
        const char* names[] = {"CAF file", "SD2 data file", "SD2 resource fork"};
        for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(underGerman[i] == plain[i]) << names[i];
    }
}

}  // namespace
