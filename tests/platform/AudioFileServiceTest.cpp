// The audio-file service called directly: what it refuses, how it writes, and
// how it survives failing system calls (through its system-call table).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/platform/ServiceFixture.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

using test_support::Exists;
using test_support::TempDir;

namespace {

// Describes interleaved packed PCM with one frame to a packet. A sample takes its bits rounded up
// to whole bytes: 24 bits give (24 + 7) / 8 = 3 bytes, so two channels make a frame of 6.
AudioStreamBasicDescription BigEndianPcm(std::uint32_t channels, std::uint32_t bits, double rate = 44100) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    // The tests get a little-endian description by putting 12 here, which clears the bit of value
    // 2 and leaves the others as they are.
    format.mFormatFlags = 14;
    format.mBytesPerFrame = format.mBytesPerPacket = ((bits + 7) / 8) * channels;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bits;
    return format;
}

// Each name other than the two dot entries adds one, as the && of the two strcmp results is 1 just
// when both differ. A directory that cannot be opened counts as 0.
int Entries(const std::string& directory) {
    int count = 0;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) count += std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..");
        closedir(listing);
    }
    return count;
}

// Empties the directory between rounds of a test so that the next one starts with free names. It
// does not descend: unlink fails on a subdirectory and on the dot entries, and that result is
// ignored.
void RemoveEntries(const std::string& directory) {
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) unlink((directory + "/" + entry->d_name).c_str());
        closedir(listing);
    }
}

// Wraps the service's calls so that a test can pass plain C strings and byte vectors. Tests that
// replace entries of the system-call table put the real ones back by assigning saved to it.
class AudioFileService : public WithServiceDirectory {
protected:

    // A null name reaches the service as a null string, so that its refusal can be tested too.
    // Without a reference in where, the file goes into the test's own directory.
    OSStatus Create(const char* name, const AudioStreamBasicDescription& format, ExtAudioFileRef* file,
                    std::uint32_t type = kAudioFileSoundDesigner2Type, const FSRef* where = nullptr) {
        CFStringRef string = name ? CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8) : nullptr;
        const OSStatus status = ExtAudioFileCreateNew(where ? where : &parent, string, type, &format, nullptr, file);
        // The string belongs to this function, as the result of a Core Foundation Create call
        // does, and a null name made none to release.
        if (string) CFRelease(string);
        return status;
    }

    // Takes its arguments as Create does. The type matters even though nothing is written, because
    // it decides whether a sidecar beside the name is dealt with as well.
    OSStatus Remove(const char* name, std::uint32_t type = kAudioFileSoundDesigner2Type, const FSRef* where = nullptr) {
        CFStringRef string = name ? CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8) : nullptr;
        const OSStatus status = AudioFileRemove(where ? where : &parent, string, type);
        if (string) CFRelease(string);
        return status;
    }

    // The buffer's size is that of the whole vector and is not worked out from the frame count, so
    // a test can pass more or fewer bytes than its frames need, such as 6 bytes for one frame of
    // 4.
    static OSStatus Write(ExtAudioFileRef file, std::uint32_t frames, std::vector<std::uint8_t>& bytes) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, std::uint32_t(bytes.size()), bytes.data()};
        return ExtAudioFileWrite(file, frames, &list);
    }

};

// Each case spoils one thing in a request that would otherwise be accepted, so a creation that
// succeeds points at the one check that let it through.
TEST_F(AudioFileService, RefusesWhatItCannotCreateAndLeavesNothing) {
    FSRef zero{};
    FSRef stale = parent;
    stale.hidden[20] ^= 1;  // another inode
    const AudioStreamBasicDescription good = BigEndianPcm(2, 16);
    AudioStreamBasicDescription littleEndian = good, wide = good, zeroChannels = good, noRate = good, nanRate = good,
                                tooManyBits = good, notPcm = good;
    littleEndian.mFormatFlags = 12;
    // Ten bytes for two channels are five to a sample, while the bits stay at 16, so it is the
    // width of the sample that has to be refused.
    wide.mBytesPerFrame = wide.mBytesPerPacket = 10;
    zeroChannels.mChannelsPerFrame = 0;
    noRate.mSampleRate = 0;
    // Comparisons such as rate <= 0 are false for a NaN, so a check that catches the zero rate may
    // still let this one pass. That is why it has a case of its own.
    nanRate.mSampleRate = std::nan("");
    // One bit too many: the frame is still 4 bytes for two channels, which leaves 16 bits for a
    // sample.
    tooManyBits.mBitsPerChannel = 17;
    notPcm.mFormatID = kAudioFormatAppleIMA4;
    struct Case {
        const char* what;
        const char* name;
        AudioStreamBasicDescription format;
        std::uint32_t type;
        const FSRef* where;
    };
    // A null last member stands for the test's own directory, so just the first two cases use
    // another reference.
    for (const Case& c : {Case{"all-zero reference", "out", good, kAudioFileSoundDesigner2Type, &zero},
                          Case{"stale reference", "out", good, kAudioFileSoundDesigner2Type, &stale},
                          Case{"null name", nullptr, good, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"empty name", "", good, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"dot", ".", good, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"dot dot", "..", good, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"a path", "sub/out", good, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"unknown type", "out", good, PlatformCode("WAVE"), nullptr},
                          Case{"little-endian SD2", "out", littleEndian, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"five-byte samples", "out", wide, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"no channels", "out", zeroChannels, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"zero rate", "out", noRate, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"rate not a number", "out", nanRate, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"bits beyond the bytes", "out", tooManyBits, kAudioFileSoundDesigner2Type, nullptr},
                          Case{"not linear PCM", "out", notPcm, kAudioFileSoundDesigner2Type, nullptr}}) {
        // The pointer is a marker and is not followed. Starting from null would not show whether
        // the service clears the result when it refuses.
        ExtAudioFileRef file = reinterpret_cast<ExtAudioFileRef>(&parent);  // must become null
        EXPECT_NE(Create(c.name, c.format, &file, c.type, c.where), 0) << c.what;
        EXPECT_EQ(file, nullptr) << c.what;
    }
    // Looked at once after all the cases, since they share this name: a file left by any of them
    // would still be here, the sidecar included.
    EXPECT_FALSE(Exists(dir / "out"));
    EXPECT_FALSE(Exists(dir / "._out"));
    // With no place to put the new file's reference, the call has to return an error instead of
    // writing through the null pointer.
    EXPECT_NE(ExtAudioFileCreateNew(&parent, nullptr, kAudioFileSoundDesigner2Type, &good, nullptr, nullptr), 0);
}

TEST_F(AudioFileService, NeverReplacesWhatStandsAtTheName) {
    test_support::WriteFile(dir / "out", "kept");
    // The link dangles, as nothing exists at its target. A creation that followed it would succeed
    // and make that file, which the check on the target further down would show.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ExtAudioFileRef file = nullptr;
    EXPECT_NE(Create("out", BigEndianPcm(1, 16), &file), 0);
    EXPECT_NE(Create("link", BigEndianPcm(1, 16), &file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Read("out"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_FALSE(Exists(dir / "target"));
    // The sidecar's name was free all along, so a sidecar found here would mean that creation
    // wrote it before finding the data file's name taken.
    EXPECT_FALSE(Exists(dir / "._out"));
}

// Room for a new file is made by removing a regular file, with an SD2
// file's sidecar, or a link itself. Anything else, or a file the service is
// writing under whatever name, stays, and then nothing at all is removed.
TEST_F(AudioFileService, RemovesOnlyWhatANewFileMayReplace) {
    // One call for the data file's name has to free both names of the pair.
    test_support::WriteFile(dir / "old", "data");
    test_support::WriteFile(dir / "._old", "sidecar");
    EXPECT_EQ(Remove("old"), 0);
    EXPECT_FALSE(Exists(dir / "old"));
    EXPECT_FALSE(Exists(dir / "._old"));
    EXPECT_EQ(Remove("old"), 0) << "a free name needs no room made";

    // The target exists this time, so following the link would destroy a file that the caller did
    // not name.
    test_support::WriteFile(dir / "target", "kept");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(Remove("link", kAudioFileCAFType), 0);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(Read("target"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));

    // The directory and the FIFO are neither regular files nor links. The pair is harder: its data
    // file could be removed, but its sidecar's name holds a directory, so that has to be noticed
    // before the data file goes.
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    test_support::WriteFile(dir / "pair", "data");
    ASSERT_EQ(mkdir((dir / "._pair").c_str(), 0700), 0);
    EXPECT_NE(Remove("sub"), 0);
    EXPECT_NE(Remove("fifo", kAudioFileCAFType), 0);
    EXPECT_NE(Remove("pair"), 0) << "the sidecar's name holds a directory";
    EXPECT_TRUE(Exists(dir / "sub") && Exists(dir / "fifo") && Exists(dir / "pair") && Exists(dir / "._pair"));
    // The same names are accepted as soon as the type has no sidecar, which shows that the refusal
    // above came from the directory and not from the data file.
    EXPECT_EQ(Remove("pair", kAudioFileCAFType), 0) << "a CAF file keeps nothing beside it";

    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(Create("open", BigEndianPcm(1, 16), &file), 0);
    // A hard link gives the open file a second name. Comparing names would miss it, so the service
    // has to recognise the file itself.
    ASSERT_EQ(link((dir / "open").c_str(), (dir / "alias").c_str()), 0);
    EXPECT_NE(Remove("open"), 0);
    EXPECT_NE(Remove("alias", kAudioFileCAFType), 0) << "the same file by another name";
    EXPECT_TRUE(Exists(dir / "open") && Exists(dir / "._open") && Exists(dir / "alias"));
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
    EXPECT_EQ(Remove("open"), 0) << "once closed it is a file like any other";

    // The alias still holds a regular file, since removing the other hard link leaves it in place.
    // The refusals that name it therefore come from the bad reference or the unknown type, not
    // from the state of the file.
    FSRef zero{};
    EXPECT_NE(Remove(nullptr), 0);
    EXPECT_NE(Remove("alias", kAudioFileSoundDesigner2Type, &zero), 0);
    EXPECT_NE(Remove("sub/x"), 0);
    EXPECT_NE(Remove("alias", PlatformCode("WAVE")), 0);
    EXPECT_TRUE(Exists(dir / "alias"));
}

// Removing a pair whose second file may not be removed (another user's
// sidecar in a sticky directory, a read-only file system): whichever call
// fails, either both names are freed or both files stand as they were, with
// nothing left beside them. The same where renames cannot swap or refuse to
// replace (NFS), so that files are moved by linking and unlinking.
namespace removal {
// The replaced system calls are lambdas without captures, so what steers them has to live outside
// the test. The number in failAt counts from 1 over all the replaced calls together, in the order
// in which the service makes them.
int failAt = 0, calls = 0, fault = 0;
// Makes renameat2 refuse any call with flags, whatever failAt says, so that the service has to
// take its other way of moving files.
bool withoutRenameFlags = false;
// Fails exactly one call: with failAt 3, calls 1 and 2 go through, the third sets errno, and the
// fourth and later ones work again. The service can therefore still undo what it had done before
// the failure.
bool Fail() {
    if (++calls != failAt) return false;
    errno = fault;
    return true;
}
}  // namespace removal

// Sweeps the failure over every replaced call that a removal makes, once for each of the four
// errors and with and without rename flags, which is eight sweeps. The pair is written afresh for
// each round.
TEST_F(AudioFileService, ARemovalRefusedPartWayKeepsBothFiles) {
    const std::vector<std::uint8_t> data = {'d', 'a', 't', 'a'}, sidecar = {'s', 'i', 'd', 'e'};
    for (const bool renameFlags : {true, false}) {
        for (int fault : {EPERM, EACCES, EROFS, EIO}) {
            // The number of calls is not known beforehand, so the loop has no bound of its own. If
            // a removal made 5 calls, rounds 1 to 5 would each meet the failure, and round 6 would
            // count just 5 calls and end the sweep.
            for (int failAt = 1;; ++failAt) {
                SCOPED_TRACE(testing::Message() << (renameFlags ? "" : "without rename flags, ") << "call " << failAt
                                                << " fails with " << std::strerror(fault));
                removal::withoutRenameFlags = !renameFlags;
                test_support::WriteFile(dir / "old", "data");
                test_support::WriteFile(dir / "._old", "side");
                removal::failAt = failAt;
                removal::fault = fault;
                removal::calls = 0;
                platform::SystemCalls& os = platform::Os();
                os.openat = [](int d, const char* n, int f, mode_t m) {
                    return removal::Fail() ? -1 : ::openat(d, n, f, m);
                };
                os.renameat = [](int a, const char* f, int b, const char* t) {
                    return removal::Fail() ? -1 : ::renameat(a, f, b, t);
                };
                os.renameat2 = [](int a, const char* f, int b, const char* t, unsigned flags) {
                    if (removal::Fail()) return -1;
                    // EINVAL is what the kernel answers where a file system does not support the
                    // flags. Without flags the call goes on to the real one.
                    if (removal::withoutRenameFlags && flags != 0) return errno = EINVAL, -1;
                    return ::renameat2(a, f, b, t, flags);
                };
                os.linkat = [](int a, const char* f, int b, const char* t, int flags) {
                    return removal::Fail() ? -1 : ::linkat(a, f, b, t, flags);
                };
                os.unlinkat = [](int d, const char* n, int f) { return removal::Fail() ? -1 : ::unlinkat(d, n, f); };
                const OSStatus status = Remove("old");
                // The real calls are back before anything is checked, so the injected failure can
                // touch the removal alone.
                os = saved;
                // The failure was not reached, so this removal ran undisturbed and has to succeed.
                // Leaving the loop here skips the clearing below, which is not needed once both
                // names are free.
                if (removal::calls < failAt) {
                    EXPECT_EQ(status, 0) << "nothing failed";
                    break;
                }
                // A failed call does not have to fail the removal, as the service may get by
                // without it. Either result is accepted, but each must match what is on disk: both
                // files gone, or both whole.
                if (status == 0) {
                    EXPECT_FALSE(Exists(dir / "old"));
                    EXPECT_FALSE(Exists(dir / "._old"));
                } else {
                    EXPECT_EQ(Read("old"), data);
                    EXPECT_EQ(Read("._old"), sidecar);
                    // Two entries are the pair itself. A third would be a file parked under a
                    // temporary name and not moved back.
                    EXPECT_EQ(Entries(dir.path()), 2) << "nothing left under another name";
                }
                RemoveEntries(dir.path());
            }
        }
    }
}

// Another program puts its own file at the name between the check and the
// swap: what is swapped out is not what was checked, so it is swapped back
// and the creation or removal fails, leaving that file at the name. Where
// the swap back fails too, that is reported and the file is kept.
namespace intrusion {
// The replacement call needs the full paths of the test's files and, having no captures, reads the
// directory from here.
std::string directory;
// Counts just the renames that swap two names, which is how the replacement tells the first swap
// from the swap back.
int exchanges = 0;
bool swapBackFails = false;
}  // namespace intrusion

// Runs three times: creating over the file, the same with the swap back failing, and removing it.
// The name first holds our file, which passes the service's check, and the intruder waits under a
// name of its own.
TEST_F(AudioFileService, WhatIsSwappedOutIsWhatWasChecked) {
    const std::vector<std::uint8_t> intruder = {'t', 'h', 'e', 'i', 'r', 's'};
    intrusion::directory = dir.path();
    for (const bool removing : {false, true}) {
        for (const bool swapBackFails : {false, true}) {
            if (removing && swapBackFails) continue;
            SCOPED_TRACE(testing::Message() << (removing ? "removing" : "creating over it")
                                            << (swapBackFails ? ", the swap back failing" : ""));
            test_support::WriteFile(dir / "out", "ours");
            test_support::WriteFile(dir / "intruder", "theirs");
            intrusion::exchanges = 0;
            intrusion::swapBackFails = swapBackFails;
            // Stands in for the other program. Its file has to arrive after the service's check
            // but before the swap, and the moment the service asks for the swap is the last one at
            // which that can happen.
            platform::Os().renameat2 = [](int a, const char* f, int b, const char* t, unsigned flags) {
                if (flags & RENAME_EXCHANGE) {
                    // The counter is 0 at the first swap, so the intruder's file is renamed over
                    // ours and then swapped out by the real call. At the second it is 1, and the
                    // swap either goes through or fails with EIO.
                    if (intrusion::exchanges++ == 0) {
                        ::rename((intrusion::directory + "/intruder").c_str(), (intrusion::directory + "/out").c_str());
                    } else if (intrusion::swapBackFails) {
                        return errno = EIO, -1;
                    }
                }
                return ::renameat2(a, f, b, t, flags);
            };
            ExtAudioFileRef file = nullptr;
            CFStringRef name = CFStringCreateWithCString(nullptr, "out", kCFStringEncodingUTF8);
            const AudioStreamBasicDescription format = BigEndianPcm(1, 16);
            const OSStatus status = removing ? Remove("out")
                                             : ExtAudioFileCreateReplacing(&parent, name, kAudioFileSoundDesigner2Type,
                                                                           &format, nullptr, &file);
            CFRelease(name);
            platform::Os() = saved;
            EXPECT_NE(status, 0);
            EXPECT_EQ(file, nullptr);
            // One swap would mean that the service did not notice the other file or did not try to
            // put it back.
            EXPECT_EQ(intrusion::exchanges, 2) << "swapped, then swapped back";
            if (!swapBackFails) {
                EXPECT_EQ(Read("out"), intruder);
                // The intruder's file moved here from its first name and replaced ours, so a
                // second entry could only be something that the service left behind.
                EXPECT_EQ(Entries(dir.path()), 1) << "nothing beside it";
            } else {
                // Where the file ends up is not laid down, so it is sought by its contents among
                // all the entries and has to turn up exactly once.
                int kept = 0;
                if (DIR* listing = opendir(dir.path().c_str())) {
                    while (const dirent* entry = readdir(listing)) kept += Read(entry->d_name) == intruder;
                    closedir(listing);
                }
                EXPECT_EQ(kept, 1) << "their file is kept under some name";
            }
            RemoveEntries(dir.path());
        }
    }
}

// Threads replacing one name at once: a file being written is never removed
// for another, so no two of them ever hold the name at the same time.
TEST_F(AudioFileService, ThreadsReplacingOneNameNeverRemoveAFileBeingWritten) {
    // Each thread creates the name a few times, trying as often as it takes:
    // while another thread writes it, or works on it, a create is refused.
    // The bound on tries only keeps a broken build from looping for ever.
    constexpr int kThreads = 8, kCreations = 3, kTries = 100000;
    // The first way leaves a gap between removing and creating in which another thread may take
    // the name. The second leaves the replacing to a single call of the service.
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "creating over the name" : "removing, then creating");
        // A thread counts as a holder from its successful creation until just before it closes the
        // file. The counters are atomic because all the threads change them without a lock.
        std::atomic<int> holders{0}, overlaps{0}, creations{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Everything is captured by reference, which holds because all the threads are joined
            // before the counters go out of scope.
            threads.emplace_back([&] {
                const AudioStreamBasicDescription format = BigEndianPcm(1, 16);
                CFStringRef name = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
                for (int made = 0, tries = 0; made < kCreations && tries < kTries; ++tries) {
                    ExtAudioFileRef file = nullptr;
                    OSStatus status = Create("shared", format, &file);
                    // This status says that the name is taken, which is the one refusal worth
                    // answering by making room. After any other the thread waits and starts again.
                    if (status == dupFNErr && replacing) {
                        status = ExtAudioFileCreateReplacing(&parent, name, kAudioFileSoundDesigner2Type, &format,
                                                             nullptr, &file);
                    } else if (status == dupFNErr && Remove("shared") == 0) {
                        // Another thread may have created the file since the removal, so this can
                        // be refused as well and then counts as one more try.
                        status = Create("shared", format, &file);
                    }
                    if (status != 0) {
                        // Lets the writer go on: under valgrind a thread
                        // that only yields may keep the processor.
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                        continue;
                    }
                    ++made;
                    ++creations;
                    // The addition returns the count from before it. A lone holder gets 0, while a
                    // thread that comes in beside another gets 1 and records an overlap.
                    if (holders.fetch_add(1) != 0) ++overlaps;
                    // Gives up the processor while the file is open, which makes it likelier that
                    // another thread tries for the name just then.
                    std::this_thread::yield();
                    // The count has to drop before the file is closed. Once it is closed another
                    // thread may take the name at once, and would be counted as an overlap that
                    // never was.
                    holders.fetch_sub(1);
                    ExtAudioFileDispose(file);
                }
                CFRelease(name);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(overlaps.load(), 0);
        // Eight threads with three creations each make 24. Fewer would mean that some thread used
        // up its tries.
        EXPECT_EQ(creations.load(), kThreads * kCreations) << "the name was replaced again and again";
        EXPECT_EQ(Entries(dir.path()), 2) << "the last pair and nothing beside it";
        RemoveEntries(dir.path());
    }
}

// The service does not convert samples, so the client's format is accepted just when it equals the
// one the file was created with.
TEST_F(AudioFileService, TakesOnlyTheFilesOwnDescriptionAsClientFormat) {
    const AudioStreamBasicDescription format = BigEndianPcm(2, 24);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(Create("out", format, &file), 0);
    // Each copy differs from the file's format in a single field, so that no field can be left out
    // of the comparison unnoticed.
    AudioStreamBasicDescription otherRate = format, littleEndian = format, otherChannels = format;
    otherRate.mSampleRate = 48000;
    littleEndian.mFormatFlags = 12;
    otherChannels.mChannelsPerFrame = 1;
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &format), 0);
    for (const AudioStreamBasicDescription& client : {otherRate, littleEndian, otherChannels}) {
        EXPECT_NE(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
    }
    // The format is right in these three calls, so each refusal has another cause: an unknown
    // property, a size one byte short, or no file.
    EXPECT_NE(ExtAudioFileSetProperty(file, PlatformCode("abcd"), 40, &format), 0);
    EXPECT_NE(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 39, &format), 0);
    EXPECT_NE(ExtAudioFileSetProperty(nullptr, kExtAudioFileProperty_ClientDataFormat, 40, &format), 0);
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
}

// The bytes of every accepted call land in the data file as they came; a
// trailing part of a frame waits for the rest of it, and a frame never
// completed is cut off when the file is completed.
TEST_F(AudioFileService, WritesTheBytesThroughAndCompletesWholeFrames) {
    // Two channels of 16 bits make a frame of 4 bytes, the unit for the counts below.
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(Create("out", BigEndianPcm(2, 16), &file), 0);
    std::vector<std::uint8_t> first = {1, 2, 3, 4, 5, 6}, second = {7, 8, 9, 10, 11, 12};
    EXPECT_EQ(Write(file, 1, first), 0);   // one frame and half of the next
    EXPECT_EQ(Write(file, 1, second), 0);  // its other half, a frame and half of one more
    std::vector<std::uint8_t> tooFew = {1, 2, 3};
    // One frame needs 4 bytes and the buffer has 3. The call must add nothing, as the contents
    // read below show.
    EXPECT_NE(Write(file, 1, tooFew), 0) << "a frame count beyond the buffer";
    // A list of two buffers is refused for its count alone: it asks for no frames, so there is no
    // lack of data to blame.
    AudioBufferList two{};
    two.mNumberBuffers = 2;
    EXPECT_NE(ExtAudioFileWrite(file, 0, &two), 0);
    // Read while the file is still open, which shows that the bytes are written by each call and
    // not kept back until the file is closed.
    EXPECT_EQ(Read("out"), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
    // The two calls brought 12 bytes, and 12 % 4 is 0: three whole frames, so closing leaves the
    // size at 12.
    EXPECT_EQ(Read("out").size(), 12u - 12u % 4u);
    EXPECT_NE(ExtAudioFileDispose(nullptr), 0);
}

// Interrupted and short writes are retried until every byte is out.
TEST_F(AudioFileService, RetriesInterruptedAndShortWrites) {
    // Static so that the lambda below can use it without a capture, and set back to 0 by an
    // assignment because a static keeps its value when the test is run again in one process.
    static int calls;
    calls = 0;
    // Cycles through an interruption, a write of a single byte and a full write. It is in place
    // before the file is created, so the writes made by creation and by closing go through it too.
    platform::Os().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        switch (calls++ % 3) {
            case 0:
                errno = EINTR;
                return -1;
            case 1:
                // A caller that takes this for a full write loses the rest. It has to go on from
                // the returned count, moving both its data and its offset by one byte.
                return ::pwrite(fd, data, size > 1 ? 1 : size, offset);
            default:
                return ::pwrite(fd, data, size, offset);
        }
    };
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(Create("out", BigEndianPcm(1, 8), &file), 0);
    std::vector<std::uint8_t> bytes(100);
    // All 100 values differ, so a byte lost, repeated or put in the wrong place shows in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
    EXPECT_EQ(Write(file, 100, bytes), 0);
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
    EXPECT_EQ(Read("out"), bytes);
}

// A write that fails part-way leaves the file as it was before the call, and
// the file takes data again afterwards.
TEST_F(AudioFileService, FailedWriteLeavesTheFileAsItWas) {
    for (int error : {ENOSPC, EFBIG, EIO}) {
        static int failWith;
        failWith = error;
        ExtAudioFileRef file = nullptr;
        ASSERT_EQ(Create("out", BigEndianPcm(1, 8), &file), 0);
        std::vector<std::uint8_t> kept = {1, 2, 3}, lost = {4, 5, 6, 7}, later = {8};
        ASSERT_EQ(Write(file, 3, kept), 0);
        // Takes half of what is asked until one byte is left, then fails. Of the 4 lost bytes it
        // writes 2, then 1 of the remaining 2, and refuses the last, so the file has grown from 3
        // bytes to 6 when the service learns of the error.
        platform::Os().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            if (size > 1) return ::pwrite(fd, data, size / 2, offset);  // part of it first
            errno = failWith;
            return -1;
        };
        EXPECT_NE(Write(file, 4, lost), 0) << error;
        EXPECT_EQ(Read("out"), kept) << error;
        platform::Os() = saved;
        // The new byte has to land at offset 3. That shows that the service took back its own
        // position along with the length of the file, or a gap would stand before the 8.
        EXPECT_EQ(Write(file, 1, later), 0);
        EXPECT_EQ(ExtAudioFileDispose(file), 0);
        EXPECT_EQ(Read("out"), (std::vector<std::uint8_t>{1, 2, 3, 8})) << error;
        // Creation does not replace an existing file, so both names have to be free before the
        // next error is tried.
        std::remove((dir / "out").c_str());
        std::remove((dir / "._out").c_str());
    }
}

// The bytes a writer holds with its file join the next write: the head and
// the data land in one append with the new bytes held, and an append that
// fails part-way changes neither the file nor the bytes held.
TEST_F(AudioFileService, HeldBytesChangeOnlyWithTheWriteThatHoldsThem) {
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(Create("out", BigEndianPcm(1, 16), &file), 0);
    // Asks the service anew each time it is called, so the checks see what the file holds at that
    // moment.
    const auto held = [&] {
        std::uint8_t bytes[kExtAudioFileMaxHeldBytes];
        std::uint32_t count = 99;
        EXPECT_EQ(ExtAudioFileGetHeldBytes(file, bytes, &count), 0);
        return std::vector<std::uint8_t>(bytes, bytes + count);
    };
    EXPECT_TRUE(held().empty()) << "a new file holds nothing";
    const std::uint8_t first[] = {1, 2}, kept[] = {0x30}, head[] = {3, 4}, data[] = {5, 6, 7, 8}, next[] = {0x90};
    // The head comes first, here none, then the data, then the bytes to hold. One frame of 2 bytes
    // goes to the file, and 0x30 stays in memory with it.
    ASSERT_EQ(ExtAudioFileWriteHolding(file, nullptr, 0, first, 2, kept, 1), 0);
    EXPECT_EQ(held(), (std::vector<std::uint8_t>{0x30}));
    // One byte above the limit. The call has no head and no data, so nothing but the number of
    // held bytes can be the reason for the refusal.
    const std::uint8_t tooMany[kExtAudioFileMaxHeldBytes + 1] = {};
    EXPECT_NE(ExtAudioFileWriteHolding(file, nullptr, 0, nullptr, 0, tooMany, sizeof tooMany), 0);
    EXPECT_EQ(held(), (std::vector<std::uint8_t>{0x30})) << "more than may be held is refused";

    // The head goes out, the data fails: the head is cut off again.
    static int pwrites;
    // Counts the calls so that the replacement can let the first through and fail the ones after
    // it.
    pwrites = 0;
    platform::Os().pwrite = [](int fd, const void* bytes, size_t size, off_t offset) -> ssize_t {
        if (pwrites++ == 0) return ::pwrite(fd, bytes, size, offset);
        errno = ENOSPC;
        return -1;
    };
    EXPECT_NE(ExtAudioFileWriteHolding(file, head, 2, data, 4, next, 1), 0);
    // One write for the head and one for the data: a full disk is reported at once and not tried
    // again, unlike an interruption.
    EXPECT_EQ(pwrites, 2);
    // The head's two bytes had already reached the file behind the first frame, so the service has
    // to shorten it from 4 bytes to 2.
    EXPECT_EQ(Read("out"), (std::vector<std::uint8_t>{1, 2}));
    // The 0x90 came with the failed call, so it must not have replaced the byte held before.
    EXPECT_EQ(held(), (std::vector<std::uint8_t>{0x30}));
    platform::Os() = saved;

    // The same call again, now with working writes. Its held byte replaces the earlier one and is
    // not added to it: 0x30 does not reach the file by itself, since the caller decides what goes
    // into the head.
    ASSERT_EQ(ExtAudioFileWriteHolding(file, head, 2, data, 4, next, 1), 0);
    EXPECT_EQ(held(), (std::vector<std::uint8_t>{0x90}));
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
    EXPECT_EQ(Read("out"), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "the held byte is not audio";
}

// Each system call of creation failing in turn: no object, and neither file
// left behind.
TEST_F(AudioFileService, FailingCreationCallsLeaveNothing) {
    using Breaker = void (*)(platform::SystemCalls&);
    // Each entry breaks one system call for good, not just once, and leaves the others working, so
    // the service can still clear away what it had made.
    const Breaker breakers[] = {
        [](platform::SystemCalls& os) { os.openat = [](int, const char*, int, mode_t) { return errno = EMFILE, -1; }; },
        [](platform::SystemCalls& os) {
            os.pwrite = [](int, const void*, size_t, off_t) -> ssize_t { return errno = ENOSPC, -1; };
        },
        [](platform::SystemCalls& os) {
            os.renameat2 = [](int, const char*, int, const char*, unsigned) { return errno = EIO, -1; };
        },
        [](platform::SystemCalls& os) {
            // Really closes the descriptor before reporting an error. The test process leaks none,
            // and the service still sees a failure at a point where its files may already be
            // written.
            os.close = [](int fd) {
                ::close(fd);
                return errno = EIO, -1;
            };
        },
    };
    for (Breaker breaker : breakers) {
        breaker(platform::Os());
        ExtAudioFileRef file = nullptr;
        EXPECT_NE(Create("out", BigEndianPcm(2, 16), &file), 0);
        EXPECT_EQ(file, nullptr);
        // Put back before the entries are counted, so that the next breaker starts from a table in
        // which everything works.
        platform::Os() = saved;
        EXPECT_EQ(Entries(dir.path()), 0) << "no data file, sidecar or temporary left";
    }
}

}  // namespace
