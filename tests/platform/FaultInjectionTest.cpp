// Every system call of the audio-file service failing in turn, with every
// kind of failure: no crash, a clean status, and nothing that a successful
// call had accepted is lost. Interrupted and short writes are retried.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/AudioToolbox.h"
#include "tests/platform/ServiceFixture.h"
#include "tests/support/ImaReference.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

constexpr int kShortWrite = -1;  // a fault kind of its own: part of the bytes, no error

struct Injection {
    int failAt = 0;  // the call to fail, counted from 1; 0 for none
    int fault = 0;   // an errno value, or kShortWrite
    int calls = 0;
    bool injected = false;
};
Injection injection;

// True when this call is the one to fail; sets errno for it.
bool Fail(bool isWrite) {
    if (++injection.calls != injection.failAt) return false;
    if (injection.fault == kShortWrite && !isWrite) return false;  // only writes can be short
    injection.injected = true;
    errno = injection.fault;
    return true;
}

void InstallInjector() {
    platform::SystemCalls& os = platform::Os();
    os.openat = [](int d, const char* n, int f, mode_t m) { return Fail(false) ? -1 : ::openat(d, n, f, m); };
    os.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        if (!Fail(true)) return ::pwrite(fd, data, size, offset);
        if (injection.fault == kShortWrite) return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
        return -1;
    };
    os.ftruncate = [](int fd, off_t size) { return Fail(false) ? -1 : ::ftruncate(fd, size); };
    os.renameat = [](int a, const char* f, int b, const char* t) { return Fail(false) ? -1 : ::renameat(a, f, b, t); };
    os.unlinkat = [](int d, const char* n, int f) { return Fail(false) ? -1 : ::unlinkat(d, n, f); };
    os.fstat = [](int fd, struct stat* status) { return Fail(false) ? -1 : ::fstat(fd, status); };
    os.fstatat = [](int d, const char* n, struct stat* status, int f) {
        return Fail(false) ? -1 : ::fstatat(d, n, status, f);
    };
    os.close = [](int fd) {
        const bool fail = Fail(false);
        const int result = ::close(fd);  // released either way, as on Linux
        return fail ? -1 : result;
    };
}

AudioStreamBasicDescription Pcm(bool bigEndian) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = 22050;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = bigEndian ? 14 : 12;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    return format;
}

struct Outcome {
    bool created = false;
    std::vector<std::size_t> accepted;  // the chunks whose write succeeded
    bool disposed = false;
};

const std::vector<std::size_t> kChunkFrames = {100, 3000, 1, 64, 2500, 777};

std::vector<std::uint8_t> Chunk(std::size_t index) {
    std::vector<std::uint8_t> bytes(kChunkFrames[index] * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 7 + index * 13) ^ (i >> 5));
    return bytes;
}

class FaultInjection : public WithServiceDirectory {
protected:
    // Creates `name`, writes the chunks listed, and disposes the file.
    Outcome Scenario(std::uint32_t type, const std::string& name, const std::vector<std::size_t>& chunks) {
        Outcome outcome;
        AudioStreamBasicDescription file = Pcm(true);
        if (type == kAudioFileCAFType) {
            file.mFormatID = kAudioFormatAppleIMA4;
            std::uint32_t size = 40;
            AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &file);
        }
        const AudioStreamBasicDescription client = Pcm(type == kAudioFileSoundDesigner2Type);
        CFStringRef string = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        ExtAudioFileRef handle = nullptr;
        const OSStatus created = ExtAudioFileCreateNew(&parent, string, type, &file, nullptr, &handle);
        CFRelease(string);
        if (created != 0) {
            EXPECT_EQ(handle, nullptr);
            return outcome;
        }
        outcome.created = true;
        EXPECT_EQ(ExtAudioFileSetProperty(handle, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
        for (std::size_t index : chunks) {
            std::vector<std::uint8_t> bytes = Chunk(index);
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {2, std::uint32_t(bytes.size()), bytes.data()};
            if (ExtAudioFileWrite(handle, std::uint32_t(kChunkFrames[index]), &list) == 0) outcome.accepted.push_back(index);
        }
        outcome.disposed = ExtAudioFileDispose(handle) == 0;
        return outcome;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* listing = opendir(dir.path().c_str())) {
            while (const dirent* entry = readdir(listing)) {
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
            }
            closedir(listing);
        }
        return names;
    }

    void RemoveAll() {
        for (const std::string& name : Entries()) std::remove((dir / name).c_str());
    }

    // The file `name` next to a clean run that wrote only what was accepted.
    void ExpectOnlyAcceptedData(std::uint32_t type, const std::string& name, const Outcome& outcome) {
        const std::vector<std::uint8_t> written = Read(name);
        platform::Os() = saved;
        const Outcome clean = Scenario(type, "clean", outcome.accepted);
        ASSERT_TRUE(clean.disposed);
        const std::vector<std::uint8_t> expected = Read("clean");
        if (outcome.disposed) {
            EXPECT_TRUE(written == expected) << "the file holds exactly the accepted writes";
        } else if (type == kAudioFileCAFType) {
            // Completing failed: the packets written stand, the table may be
            // missing. The last of them may still be those a write left,
            // encoded by the cheap choices: they hold the same frames, about
            // as close to the source.
            const readers::CafFile caf = readers::ParseCaf(written), reference = readers::ParseCaf(expected);
            ASSERT_TRUE(caf.valid) << caf.error;
            ASSERT_LE(caf.packetsOffset + caf.packetBytes, written.size());
            ASSERT_EQ(caf.packetBytes, reference.packetBytes);
            const std::size_t packets = std::size_t(caf.packetBytes / 68);
            using test_support::DecodeIma4;
            using test_support::PacketStart;
            const std::vector<std::int16_t> decoded = DecodeIma4(&written[caf.packetsOffset], packets, 2, PacketStart::Restart);
            EXPECT_TRUE(decoded == DecodeIma4(&written[caf.packetsOffset], packets, 2, PacketStart::CarryOver));
            std::vector<std::int16_t> source;
            for (std::size_t index : outcome.accepted) {
                const std::vector<std::uint8_t> bytes = Chunk(index);
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    source.push_back(std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8))));
                }
            }
            const std::vector<std::int16_t> completed =
                DecodeIma4(&expected[reference.packetsOffset], packets, 2, PacketStart::Restart);
            EXPECT_GE(test_support::SnrDb(source, decoded, source.size()),
                      test_support::SnrDb(source, completed, source.size()) - 3);
        } else {
            ASSERT_LE(written.size(), expected.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
        }
        if (type == kAudioFileSoundDesigner2Type) {
            EXPECT_TRUE(readers::ParseSd2Sidecar(Read("._" + name)).valid) << "the pair opens";
        }
    }
};

TEST_F(FaultInjection, EverySystemCallFailingInTurn) {
    const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5};
    int injected = 0, survived = 0;
    for (std::uint32_t type : {kAudioFileSoundDesigner2Type, kAudioFileCAFType}) {
        injection = Injection{};
        InstallInjector();
        ASSERT_TRUE(Scenario(type, "count", all).disposed);
        const int calls = injection.calls;
        platform::Os() = saved;
        const std::vector<std::uint8_t> reference = Read("count");
        RemoveAll();

        for (int fault : {EIO, ENOSPC, EFBIG, EINTR, kShortWrite}) {
            for (int failAt = 1; failAt <= calls; ++failAt) {
                const int partsBefore = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
                SCOPED_TRACE(testing::Message() << (type == kAudioFileCAFType ? "CAF" : "SD2") << ", call " << failAt
                                                << ", fault " << fault);
                injection = Injection{failAt, fault, 0, false};
                InstallInjector();
                const Outcome outcome = Scenario(type, "out", all);
                platform::Os() = saved;
                if (!injection.injected) continue;
                ++injected;
                if (fault == EINTR || fault == kShortWrite) {
                    // Retried, not reported.
                    EXPECT_TRUE(outcome.created && outcome.disposed && outcome.accepted == all);
                    EXPECT_TRUE(Read("out") == reference);
                } else if (!outcome.created) {
                    EXPECT_TRUE(Entries().empty()) << "a failed creation leaves nothing behind";
                } else {
                    ExpectOnlyAcceptedData(type, "out", outcome);
                }
                if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == partsBefore) {
                    ++survived;
                }
                RemoveAll();
            }
        }
    }
    std::printf("faults injected: %d, survived: %d\n", injected, survived);
    EXPECT_EQ(survived, injected);
    EXPECT_GE(injected, 100);
}

}  // namespace
