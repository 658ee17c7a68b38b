// Our Core Foundation layer: strings, file URLs and directory references,
// on the real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"
#include "platform/audiofile/Status.h"
#include "platform/corefoundation/CFObjects.h"
#include "platform/corefoundation/DirectoryReference.h"
#include "tests/support/TempDir.h"
#include "tests/support/Descriptors.h"

using test_support::TempDir;

namespace {

// One row of the table below. The label names the row in a failure message, and the bytes hold no
// zero byte, as the test hands them over as a C string.
struct Utf8Case {
    const char* what;
    std::string bytes;
    bool wellFormed;
};

TEST(CFStringCreateWithCString, TakesOnlyWellFormedUtf8) {
    // The rows sit on both sides of the limits: the last code point before the surrogates is taken
    // while encoded surrogates are refused, and a four-byte form passes only up to U+10FFFF. The
    // last literal is split in two because a hex escape takes in every hex digit that follows, so
    // the letter a would otherwise become part of the byte.
    for (const Utf8Case& c : {
             Utf8Case{"ascii", "out.caf", true},
             Utf8Case{"empty", "", true},
             Utf8Case{"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
             Utf8Case{"encoded low surrogate", "\xED\xA0\x80", false},
             Utf8Case{"encoded high surrogate", "\xED\xBF\xBF", false},
             Utf8Case{"last before surrogates", "\xED\x9F\xBF", true},
             Utf8Case{"overlong slash", "\xC0\xAF", false},
             Utf8Case{"overlong three bytes", "\xE0\x80\xAF", false},
             Utf8Case{"overlong four bytes", "\xF0\x80\x80\xAF", false},
             Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", false},
             Utf8Case{"lead byte F5", "\xF5\x80\x80\x80", false},
             Utf8Case{"lone continuation", "\x80", false},
             Utf8Case{"truncated sequence", "a\xE2\x82", false},
             Utf8Case{"missing continuation", "\xC3" "a", false},
         }) {
        // A refused text yields null, so there is something to read back and release only for the
        // accepted rows.
        CFStringRef string = CFStringCreateWithCString(nullptr, c.bytes.c_str(), kCFStringEncodingUTF8);
        EXPECT_EQ(string != nullptr, c.wellFormed) << c.what;
        if (string) {
            EXPECT_EQ(platform::StringBytes(string), c.bytes) << c.what;
            CFRelease(string);
        }
    }
    // This text was accepted above as UTF-8, so only the encoding argument can be the cause of the
    // null.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "out.caf", 0x0600), nullptr) << "only UTF-8 is taken";
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFStringCreateWithCString, CopiesTheBytes) {
    // An array, not a pointer to a literal, so that it may be overwritten. The second word is as
    // long as the first, five letters and a terminator, so the copy stays inside the six bytes.
    char text[] = "first";
    CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    ASSERT_NE(string, nullptr);
    std::strcpy(text, "other");
    EXPECT_EQ(platform::StringBytes(string), "first");
    CFRelease(string);
}

TEST(CFRelease, FreesWithTheLastReference) {
    // Counts are compared with this starting value, so objects that are already alive do not
    // disturb the test.
    const std::size_t before = platform::LiveCFObjects();
    CFStringRef string = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    // The count goes from one to two here, back to one with the first release, where the object
    // must still be alive, and to zero with the second, which frees it.
    CFRetain(string);
    CFRelease(string);
    EXPECT_EQ(platform::LiveCFObjects(), before + 1);
    CFRelease(string);
    EXPECT_EQ(platform::LiveCFObjects(), before);
}

#ifndef NDEBUG
// The releasing call runs in a child process, which must die with a message containing "null". The
// test is built only without NDEBUG, so release builds are not held to this.
TEST(CFReleaseDeathTest, ReleasingNullIsACallersFault) { EXPECT_DEATH(CFRelease(nullptr), "null"); }
#endif

// A directory reference made through a URL, as the converters make it.
struct Resolved {
    // Holds what CFURLGetFSRef returned, or false when no string or URL could be made. The
    // reference means something only when this is true.
    bool ok;
    FSRef ref;
};

// Both the string and the URL are released before returning, so every test that uses the result
// also relies on a reference outliving the URL it came from.
Resolved Resolve(const std::string& path, CFURLPathStyle style = kCFURLPOSIXPathStyle) {
    Resolved result{false, {}};
    // A known pattern instead of zeros lets Untouched tell whether a failed call wrote to the
    // reference.
    std::memset(&result.ref, 0x5A, sizeof result.ref);
    CFStringRef string = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    if (!string) return result;
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, string, style, 1);
    if (url) {
        result.ok = CFURLGetFSRef(url, &result.ref);
        CFRelease(url);
    }
    CFRelease(string);
    return result;
}

// Works only on a reference that came through the fill in Resolve: one byte that differs from the
// pattern means that it was written to.
bool Untouched(const FSRef& ref) {
    for (unsigned char byte : ref.hidden) {
        if (byte != 0x5A) return false;
    }
    return true;
}

TEST(CFURLCreateWithFileSystemPath, TakesOnlyNonEmptyPosixPaths) {
    CFStringRef path = CFStringCreateWithCString(nullptr, "/tmp", kCFStringEncodingUTF8);
    CFStringRef empty = CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, path, static_cast<CFURLPathStyle>(2), 1), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, empty, kCFURLPOSIXPathStyle, 1), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, nullptr, kCFURLPOSIXPathStyle, 1), nullptr);
    // The same path with the POSIX style gives a URL, which shows that the first refusal was due
    // to the style and not to the path.
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, 1);
    EXPECT_NE(url, nullptr);
    CFRelease(url);
    CFRelease(path);
    CFRelease(empty);
}

TEST(CFURLGetFSRef, RefersToExistingDirectoriesOnly) {
    TempDir dir;
    test_support::WriteFile(dir / "file", "x");
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    // A symbolic link can be made to a target that does not exist, which gives a path that is
    // present but leads nowhere.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);

    const Resolved direct = Resolve(dir.path());
    ASSERT_TRUE(direct.ok);
    EXPECT_TRUE(platform::OpenDirectory(direct.ref));
    const Resolved viaLink = Resolve(dir / "link");
    ASSERT_TRUE(viaLink.ok);
    // Comparing all bytes demands that a reference depends on the directory and not on the
    // spelling of the path, with no byte left to vary between calls.
    EXPECT_EQ(std::memcmp(&direct.ref, &viaLink.ref, sizeof(FSRef)), 0) << "one directory, one reference";

    // Resolve passes 1 as the directory flag for all of these, the plain file included, so the
    // refusal has to come from looking at the file system and not from the flag.
    for (const std::string& path : {dir / "missing", dir / "file", dir / "dangling", dir / "missing/deeper"}) {
        const Resolved result = Resolve(path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_TRUE(Untouched(result.ref)) << path;
    }
    FSRef ref;
    std::memset(&ref, 0x5A, sizeof ref);
    EXPECT_FALSE(CFURLGetFSRef(nullptr, &ref));
}

TEST(OpenDirectory, RefusesReferencesItDidNotMake) {
    FSRef zero{};
    EXPECT_FALSE(platform::OpenDirectory(zero));
    TempDir dir;
    Resolved resolved = Resolve(dir.path());
    ASSERT_TRUE(resolved.ok);
    // The exclusive or flips seven bits, so the byte is sure to change, whatever it was: 0x00
    // becomes 0x7F and 0x01 becomes 0x7E. All other bytes stay as they were made.
    resolved.ref.hidden[4] ^= 0x7F;  // another slot
    EXPECT_FALSE(platform::OpenDirectory(resolved.ref));
}

TEST(OpenDirectory, FollowsTheDirectoryWhenItIsRenamed) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "before").c_str(), 0700), 0);
    const Resolved resolved = Resolve(dir / "before");
    ASSERT_TRUE(resolved.ok);
    // The rename comes after resolving, so the path the reference was made from no longer exists
    // when the directory is opened.
    ASSERT_EQ(rename((dir / "before").c_str(), (dir / "after").c_str()), 0);

    const platform::DirectoryHandle directory = platform::OpenDirectory(resolved.ref);
    ASSERT_TRUE(directory);
    // The name is looked up relative to the descriptor, so the file lands in the directory itself
    // under whatever name it now has.
    const int file = openat(directory.descriptor(), "made-later", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    EXPECT_TRUE(test_support::Exists(dir / "after/made-later"));
}

// Creates `name` in the referenced directory, as the audio-file service does.
bool CreateIn(const FSRef& ref, const char* name) {
    // The handle lives until the function returns, so its descriptor stays usable for openat.
    // Because of O_EXCL a name that already exists counts as failure, so callers need a fresh name
    // for each call in the same directory.
    const platform::DirectoryHandle directory = platform::OpenDirectory(ref);
    if (!directory) return false;
    const int file = openat(directory.descriptor(), name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (file < 0) return false;
    close(file);
    return true;
}

TEST(OpenDirectory, HoldsABoundedNumberOfDescriptorsHoweverManyDirectories) {
    TempDir dir;
    const int before = test_support::OpenDescriptors();
    std::vector<FSRef> refs;
    // Far more directories than may stay open, but the test also needs all of them to be
    // remembered: kKeptDirectories has to be at least 20 times kHeldDirectories, or the earliest
    // references would be forgotten before they are used again below.
    for (int d = 0; d < 20 * platform::kHeldDirectories; ++d) {
        const std::string path = dir / std::to_string(d);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        const Resolved resolved = Resolve(path);
        ASSERT_TRUE(resolved.ok) << d;
        ASSERT_TRUE(CreateIn(resolved.ref, "made")) << d;
        refs.push_back(resolved.ref);
    }
    // An upper bound and not an exact count, since descriptors held from earlier work are already
    // part of the starting value and may be closed in exchange for new ones.
    EXPECT_LE(test_support::OpenDescriptors(), before + platform::kHeldDirectories);
    // The earliest references were released long ago and still resolve.
    for (int d = 0; d < 3; ++d) {
        // Opens the directory anew from its reference. The name differs from the first one because
        // CreateIn refuses a file that exists.
        EXPECT_TRUE(CreateIn(refs[std::size_t(d)], "again")) << d;
        EXPECT_TRUE(test_support::Exists(dir / (std::to_string(d) + "/again"))) << d;
    }
    // Checked a second time because reopening the early directories must push out others and not
    // add to the number held.
    EXPECT_LE(test_support::OpenDescriptors(), before + platform::kHeldDirectories);
}

TEST(OpenDirectory, ForgetsTheLeastRecentlyUsedDirectoryBeyondWhatItKeeps) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "first").c_str(), 0700), 0);
    const Resolved first = Resolve(dir / "first");
    ASSERT_TRUE(first.ok);
    // With the first directory this makes one more than the table keeps, and the first is the one
    // used longest ago, so it is the one to go.
    for (int d = 0; d < platform::kKeptDirectories; ++d) {
        const std::string path = dir / std::to_string(d);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_TRUE(Resolve(path).ok) << d;
    }
    // Its slot went to another directory: the old reference is refused,
    // never taken for that one, and the path resolves anew.
    const platform::DirectoryHandle refused = platform::OpenDirectory(first.ref);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), ENOENT);
    const Resolved again = Resolve(dir / "first");
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(CreateIn(again.ref, "made"));
    EXPECT_TRUE(test_support::Exists(dir / "first/made"));
}

TEST(OpenDirectory, ReleasedReferenceIsRefusedWhenItsPathNamesAnotherDirectoryOrNone) {
    TempDir dir;
    for (const char* name : {"kept", "renamed", "removed", "replaced", "replaced-new"}) {
        ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    }
    // All four are resolved while their paths still name the original directories. Everything done
    // to them afterwards must be noticed when the references are opened again.
    const Resolved kept = Resolve(dir / "kept"), renamed = Resolve(dir / "renamed"),
                   removed = Resolve(dir / "removed"), replaced = Resolve(dir / "replaced");
    ASSERT_TRUE(kept.ok && renamed.ok && removed.ok && replaced.ok);
    // Enough other directories that the table releases the four descriptors.
    for (int d = 0; d < platform::kHeldDirectories; ++d) {
        ASSERT_EQ(mkdir((dir / ("other" + std::to_string(d))).c_str(), 0700), 0);
        ASSERT_TRUE(Resolve(dir / ("other" + std::to_string(d))).ok);
    }
    // From here on the three references differ in what their old path leads to: nothing after the
    // rename, nothing after the removal, and another directory after the replacement.
    ASSERT_EQ(rename((dir / "renamed").c_str(), (dir / "renamed-later").c_str()), 0);
    ASSERT_EQ(rmdir((dir / "removed").c_str()), 0);
    // The new directory exists beside the old one, so the inodes differ.
    ASSERT_EQ(rmdir((dir / "replaced").c_str()), 0);
    ASSERT_EQ(rename((dir / "replaced-new").c_str(), (dir / "replaced").c_str()), 0);

    // The unchanged directory lost its descriptor like the others and still opens, so the refusals
    // that follow come from the changes and not from the release.
    EXPECT_TRUE(CreateIn(kept.ref, "made"));
    EXPECT_TRUE(test_support::Exists(dir / "kept/made"));
    for (const Resolved* gone : {&renamed, &removed, &replaced}) {
        const platform::DirectoryHandle directory = platform::OpenDirectory(gone->ref);
        EXPECT_FALSE(directory);
        EXPECT_EQ(directory.error(), ENOENT);
    }
    EXPECT_FALSE(test_support::Exists(dir / "renamed-later/made"));
    EXPECT_FALSE(test_support::Exists(dir / "replaced/made"));

    // The service refuses them as references to nothing.
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = 14;
    format.mBytesPerFrame = format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    CFStringRef name = CFStringCreateWithCString(nullptr, "out.sd2", kCFStringEncodingUTF8);
    for (const Resolved* gone : {&renamed, &removed, &replaced}) {
        ExtAudioFileRef file = nullptr;
        EXPECT_EQ(ExtAudioFileCreateNew(&gone->ref, name, kAudioFileSoundDesigner2Type, &format, nullptr, &file),
                  platform::kStatusNotFound);
        EXPECT_EQ(file, nullptr);
    }
    // A directory removed while its descriptor is held takes no file either.
    ASSERT_EQ(mkdir((dir / "removed-held").c_str(), 0700), 0);
    // Resolved just now, so the descriptor is still held. Removing the directory succeeds all the
    // same, and the failure then shows only when a file is to be created in it.
    const Resolved removedHeld = Resolve(dir / "removed-held");
    ASSERT_TRUE(removedHeld.ok);
    ASSERT_EQ(rmdir((dir / "removed-held").c_str()), 0);
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileCreateNew(&removedHeld.ref, name, kAudioFileSoundDesigner2Type, &format, nullptr, &file),
              platform::kStatusNotFound);
    EXPECT_EQ(file, nullptr);
    CFRelease(name);
    // Beyond the status, nothing may have been left behind in the directory that moved away or in
    // the one that took over the old path.
    EXPECT_FALSE(test_support::Exists(dir / "renamed-later/out.sd2"));
    EXPECT_FALSE(test_support::Exists(dir / "replaced/out.sd2"));
}

TEST(CFURLGetFSRef, ThreadsResolvingAtOnceAgreeOnEachDirectory) {
    TempDir dir;
    constexpr int kDirectories = 8, kThreads = 8, kRounds = 50;
    for (int d = 0; d < kDirectories; ++d) ASSERT_EQ(mkdir((dir / std::to_string(d)).c_str(), 0700), 0);
    // Each thread writes only its own row here and its own counter below, so neither needs a lock.
    std::vector<std::vector<FSRef>> seen(kThreads, std::vector<FSRef>(kDirectories));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (int d = 0; d < kDirectories; ++d) {
                    // Each thread starts at another directory and wraps around: thread 3 goes 3,
                    // 4, 5, 6, 7, 0, 1, 2. This way different directories are resolved at the same
                    // time.
                    const int which = (d + t) % kDirectories;
                    const Resolved resolved = Resolve(dir / std::to_string(which));
                    if (!resolved.ok) ++failures[t];
                    // The first round records the reference and the other 49 must give the same
                    // bytes again.
                    if (round == 0) seen[t][which] = resolved.ref;
                    else if (std::memcmp(&seen[t][which], &resolved.ref, sizeof(FSRef)) != 0) ++failures[t];
                }
            }
        });
    }
    // The results are read only after all threads have ended.
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        for (int d = 0; d < kDirectories; ++d) {
            EXPECT_EQ(std::memcmp(&seen[t][d], &seen[0][d], sizeof(FSRef)), 0) << "thread " << t << " dir " << d;
            // The length is given explicitly, so zero bytes inside the reference do not cut the
            // key short.
            distinct.insert(std::string(reinterpret_cast<const char*>(seen[t][d].hidden), sizeof(FSRef)));
        }
    }
    // Without this, a resolver that gave the same reference for every directory would pass the
    // comparisons above.
    EXPECT_EQ(distinct.size(), std::size_t(kDirectories));
}

// More directories than the table holds descriptors for: threads resolving
// and creating at once keep releasing and resolving again each other's.
TEST(OpenDirectory, ThreadsCreatingInMoreDirectoriesThanItHolds) {
    TempDir dir;
    constexpr int kThreads = 8, kRounds = 20;
    constexpr int kDirectories = 3 * platform::kHeldDirectories;
    for (int d = 0; d < kDirectories; ++d) ASSERT_EQ(mkdir((dir / std::to_string(d)).c_str(), 0700), 0);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Even threads take even directories and odd threads odd ones, each starting at
                // its own number: thread 0 goes 0, 2, 4 and thread 2 goes 2, 4, 6. Threads of the
                // same parity therefore meet in the same directories.
                for (int d = t; d < kDirectories; d += 2) {
                    const Resolved resolved = Resolve(dir / std::to_string(d));
                    // Thread, round and directory together make the name unique, as in "3-7-5", so
                    // a failed creation is never just a file that was already there.
                    const std::string name = std::to_string(t) + "-" + std::to_string(round) + "-" + std::to_string(d);
                    // Other threads may push out the descriptor between the two calls, so CreateIn
                    // has to succeed whether the directory is still held or must be opened again.
                    if (!resolved.ok || !CreateIn(resolved.ref, name.c_str())) ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
