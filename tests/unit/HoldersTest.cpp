/*
 * Checks the order of creation and release, and the results passed on, in a path-to-FSRef
 * conversion and in two classes that own a platform object. A test first sets the platform
 * double's script, then runs the code, then compares the recorded calls as text. Script and record
 * are shared state that the fixture resets before each test, so a failure that is set stays in
 * force for later calls of the same test. AllReleased then tells whether an object was left
 * behind.
 */
#include <cstring>
#include <new>

#include "support/CPackCFURL.h"
#include "support/CPackExtAudioFile.h"
#include "support/UrlCStrToFSRef.h"
#include "tests/unit/PlatformDoubleFixture.h"

using libQoraMacOS::CPackCFURL;
using libQoraMacOS::CPackExtAudioFile;
using libQoraMacOS::UrlCStrToFSRef;
using platform_double::AllReleased;
using Calls = std::vector<std::string>;

namespace {

class UrlCStrToFSRefTest : public WithPlatformDouble {
protected:
    // Fills the whole reference with 0x5A before the call, so that RefUntouched can tell
    // afterwards whether a failing path wrote to it.
    Boolean Resolve(const char* path) {
        std::memset(&ref, 0x5A, sizeof ref);
        return UrlCStrToFSRef(&ref, path, kCFStringEncodingUTF8, kCFURLPOSIXPathStyle, 1);
    }
    bool RefUntouched() const {
        for (unsigned char byte : ref.hidden) {
            if (byte != 0x5A) return false;
        }
        return true;
    }
    FSRef ref;
};

TEST_F(UrlCStrToFSRefTest, ResolvedReferenceReleasesUrlThenString) {
    // With 7 instead of 1, an answer reduced to true or false on its way out would fail the check.
    script().fsRefResult = 7;
    EXPECT_EQ(Resolve("/a/b"), 7);  // the platform's answer, unchanged
    EXPECT_EQ(platform_double::ResolvedPath(ref), "/a/b");
    EXPECT_EQ(calls(), (Calls{"CFStringCreateWithCString(/a/b)", "CFURLCreateWithFileSystemPath(/a/b, style 0, dir 1)",
                              "CFURLGetFSRef(/a/b)", "CFRelease(url /a/b)", "CFRelease(string /a/b)"}));
    EXPECT_TRUE(AllReleased());
}

TEST_F(UrlCStrToFSRefTest, UnresolvedUrlStillReleasesBoth) {
    script().fsRefResult = 0;
    EXPECT_EQ(Resolve("/gone"), 0);
    EXPECT_EQ(calls().back(), "CFRelease(string /gone)");
    EXPECT_TRUE(AllReleased());
}

TEST_F(UrlCStrToFSRefTest, NoStringMeansNothingElseHappens) {
    script().unmakeableStrings = {"/a"};
    EXPECT_EQ(Resolve("/a"), 0);
    EXPECT_EQ(calls(), (Calls{"CFStringCreateWithCString(/a)"}));
    EXPECT_TRUE(RefUntouched());
}

TEST_F(UrlCStrToFSRefTest, NoUrlReleasesOnlyTheString) {
    // The string exists by the time the URL fails, so exactly one release must follow and
    // CFURLGetFSRef must not appear.
    script().urlCreationFails = true;
    EXPECT_EQ(Resolve("/a"), 0);
    EXPECT_EQ(calls(), (Calls{"CFStringCreateWithCString(/a)", "CFURLCreateWithFileSystemPath(/a, style 0, dir 1)",
                              "CFRelease(string /a)"}));
    EXPECT_TRUE(RefUntouched());
    EXPECT_TRUE(AllReleased());
}

// An exception from the platform passes through with every object released,
// also one thrown by the URL's own release.
TEST_F(UrlCStrToFSRefTest, ExceptionsPassThroughWithEverythingReleased) {
    for (const char* thrower : {"CFURLCreateWithFileSystemPath(/a, style 0, dir 1)", "CFURLGetFSRef(/a)",
                                "CFRelease(url /a)"}) {
        // SetUp resets only once per test, so each round has to clear the calls of the one before.
        platform_double::Reset();
        script().throwAt = thrower;
        EXPECT_THROW(Resolve("/a"), std::bad_alloc) << thrower;
        EXPECT_EQ(calls().back(), "CFRelease(string /a)") << thrower;
        EXPECT_TRUE(AllReleased()) << thrower;
    }
}

TEST_F(WithPlatformDouble, CFURLHolderGivesUpItsUrlBeforeAskingForAnother) {
    CPackCFURL url;
    CFStringRef first = CFStringCreateWithCString(nullptr, "/first", kCFStringEncodingUTF8);
    CFStringRef second = CFStringCreateWithCString(nullptr, "/second", kCFStringEncodingUTF8);
    EXPECT_TRUE(url.CreateWithFileSystemPath(first, kCFURLPOSIXPathStyle, 1));
    // Set only after the first URL was made, so that the holder has something to give up when the
    // second creation fails.
    script().urlCreationFails = true;
    EXPECT_FALSE(url.CreateWithFileSystemPath(second, kCFURLPOSIXPathStyle, 1));
    EXPECT_EQ(url.Get(), nullptr);
    EXPECT_EQ(calls()[calls().size() - 2], "CFRelease(url /first)");
    EXPECT_EQ(calls().back(), "CFURLCreateWithFileSystemPath(/second, style 0, dir 1)");
    // The strings belong to the test, not to the holder; without these releases AllReleased would
    // not hold.
    CFRelease(first);
    CFRelease(second);
    EXPECT_TRUE(AllReleased());
}

TEST_F(WithPlatformDouble, AudioFileHolderCompletesItsFileBeforeCreatingAnother) {
    const FSRef parent{};
    const AudioStreamBasicDescription format{};
    {
        // The inner scope ends the holder's life before the last checks, which look at what its
        // destructor called.
        CPackExtAudioFile file;
        ASSERT_EQ(file.CreateNew(&parent, nullptr, kAudioFileCAFType, &format, nullptr), 0);
        script().createStatus = -50;
        EXPECT_EQ(file.CreateNew(&parent, nullptr, kAudioFileCAFType, &format, nullptr), -50);  // passed on unchanged
        EXPECT_EQ(file.Get(), nullptr);
        EXPECT_EQ(calls(), (Calls{"ExtAudioFileCreateNew(<null>)", "ExtAudioFileDispose(1)",
                                  "ExtAudioFileCreateNew(<null>)"}));
    }
    EXPECT_EQ(calls().size(), 3u) << "destroying an empty holder calls nothing";
    EXPECT_TRUE(AllReleased());
}

TEST_F(WithPlatformDouble, AudioFileHolderDisposesWhatAFailedCreationLeft) {
    script().createStatus = -1;
    script().createGivesObjectOnFailure = true;
    const FSRef parent{};
    const AudioStreamBasicDescription format{};
    {
        CPackExtAudioFile file;
        EXPECT_NE(file.CreateNew(&parent, nullptr, kAudioFileSoundDesigner2Type, &format, nullptr), 0);
        // The holder keeps the object although the status reports failure, so a non-null Get does
        // not mean success; the destructor disposes it.
        EXPECT_NE(file.Get(), nullptr);
    }
    EXPECT_EQ(calls().back(), "ExtAudioFileDispose(1)");
    EXPECT_TRUE(AllReleased());
}

}  // namespace
