// CAF through the audio-file service: the format query, the client side,
// the file layout, and writes that fail or are cut off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"
#include "platform/codec/SampleConversion.h"
#include "platform/fileio/SystemCalls.h"
#include "platform/containers/UnfinishedPackets.h"
#include "tests/support/Sine.h"
#include "tools/readers/CafReader.h"
#include "tests/support/FfmpegDecode.h"
#include "tests/support/Child.h"
#include "tests/support/ImaReference.h"
#include "tests/platform/ServiceFixture.h"
#include "tests/support/Allocation.h"
#include "tests/support/TempDir.h"

using readers::CafFile;
using readers::ParseCaf;
using test_support::TempDir;

namespace {

AudioStreamBasicDescription Ima4(std::uint32_t channels, double rate = 44100) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatAppleIMA4;
    format.mFormatFlags = 12;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = format.mBytesPerPacket = 2 * channels;
    format.mFramesPerPacket = 1;
    return format;
}

AudioStreamBasicDescription HostPcm(std::uint32_t channels, std::uint32_t bytes, bool bigEndian = false,
                                    double rate = 44100) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = bigEndian ? 14 : 12;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 8 * bytes;
    format.mBytesPerFrame = format.mBytesPerPacket = bytes * channels;
    format.mFramesPerPacket = 1;
    return format;
}

OSStatus FormatInfo(AudioStreamBasicDescription* format, std::uint32_t size = 40,
                    std::uint32_t property = kAudioFormatProperty_FormatInfo) {
    return AudioFormatGetProperty(property, 0, nullptr, &size, format);
}

TEST(FormatInfo, CompletesIma4) {
    AudioStreamBasicDescription format = Ima4(6, 48000);
    ASSERT_EQ(FormatInfo(&format), 0);
    EXPECT_EQ(format.mSampleRate, 48000);
    EXPECT_EQ(format.mFormatID, kAudioFormatAppleIMA4);
    EXPECT_EQ(format.mFormatFlags, 0u);
    EXPECT_EQ(format.mBytesPerPacket, 34u * 6);
    EXPECT_EQ(format.mFramesPerPacket, 64u);
    EXPECT_EQ(format.mBytesPerFrame, 0u);
    EXPECT_EQ(format.mChannelsPerFrame, 6u);
    EXPECT_EQ(format.mBitsPerChannel, 0u);

    AudioStreamBasicDescription pcm = HostPcm(2, 3);
    pcm.mBytesPerFrame = pcm.mBytesPerPacket = 0;  // to be filled in
    ASSERT_EQ(FormatInfo(&pcm), 0);
    EXPECT_EQ(pcm.mBytesPerFrame, 6u);
    EXPECT_EQ(pcm.mBytesPerPacket, 6u);
}

TEST(FormatInfo, RefusesAndLeavesTheDescriptionAlone) {
    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
        std::uint32_t size, property;
    };
    AudioStreamBasicDescription noChannels = Ima4(0), tooManyChannels = Ima4(0xFFFFFFFFu / 34 + 1),
                                nanRate = Ima4(2, std::nan("")), negativeRate = Ima4(2, -44100), unknown = Ima4(2),
                                wideSamples = HostPcm(2, 4);
    unknown.mFormatID = PlatformCode("aac ");
    wideSamples.mBitsPerChannel = 40;
    for (const Case& c : {Case{"size 39", Ima4(2), 39, kAudioFormatProperty_FormatInfo},
                          Case{"another property", Ima4(2), 40, PlatformCode("fmtl")},
                          Case{"no channels", noChannels, 40, kAudioFormatProperty_FormatInfo},
                          Case{"packet beyond 32 bits", tooManyChannels, 40, kAudioFormatProperty_FormatInfo},
                          Case{"rate not a number", nanRate, 40, kAudioFormatProperty_FormatInfo},
                          Case{"negative rate", negativeRate, 40, kAudioFormatProperty_FormatInfo},
                          Case{"unknown format", unknown, 40, kAudioFormatProperty_FormatInfo},
                          Case{"40-bit PCM", wideSamples, 40, kAudioFormatProperty_FormatInfo}}) {
        AudioStreamBasicDescription format = c.format;
        EXPECT_NE(FormatInfo(&format, c.size, c.property), 0) << c.what;
        EXPECT_EQ(std::memcmp(&format, &c.format, 40), 0) << c.what;
    }
}

TEST(SampleConversion, ReducesEveryWidthToSixteenBits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        platform::PcmLayout layout;
        std::int16_t expected;
    };
    for (const Case& c : {Case{{0x7F}, {1, false}, 32512}, Case{{0x80}, {1, false}, -32768},
                          Case{{0x34, 0x12}, {2, false}, 0x1234}, Case{{0x12, 0x34}, {2, true}, 0x1234},
                          Case{{0x00, 0x80}, {2, false}, -32768},
                          Case{{0x80, 0x34, 0x12}, {3, false}, 0x1235},  // rounded to nearest
                          Case{{0x7F, 0x34, 0x12}, {3, false}, 0x1234},
                          Case{{0xFF, 0xFF, 0x7F}, {3, false}, 32767},   // saturates, not wraps
                          Case{{0x00, 0x00, 0x80}, {3, false}, -32768},
                          Case{{0x12, 0x34, 0x56}, {3, true}, 0x1234},
                          Case{{0x00, 0x80, 0x34, 0x12}, {4, false}, 0x1235},
                          Case{{0xFF, 0xFF, 0xFF, 0x7F}, {4, false}, 32767},
                          Case{{0x80, 0x00, 0x00, 0x00}, {4, true}, -32768}}) {
        std::int16_t out = 0;
        platform::ConvertToInt16(c.bytes.data(), 1, c.layout, &out);
        EXPECT_EQ(out, c.expected) << c.layout.bytesPerSample << (c.layout.bigEndian ? " big" : " little");
    }
}

// Batches of 32 packets: the tests cross them in a few thousand frames.
class CafService : public WithServiceDirectory {
protected:
    void SetUp() override {
        WithServiceDirectory::SetUp();
        platform::UnfinishedPackets::LimitBatchesForTesting(32);
    }
    void TearDown() override {
        platform::UnfinishedPackets::LimitBatchesForTesting(0);
        WithServiceDirectory::TearDown();
    }

    ExtAudioFileRef Open(const char* name, std::uint32_t channels, const AudioStreamBasicDescription& client) {
        AudioStreamBasicDescription format = Ima4(channels, client.mSampleRate);
        EXPECT_EQ(FormatInfo(&format), 0);
        CFStringRef string = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        ExtAudioFileRef file = nullptr;
        EXPECT_EQ(ExtAudioFileCreateNew(&parent, string, kAudioFileCAFType, &format, nullptr, &file), 0);
        CFRelease(string);
        if (file) {
            EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
        }
        return file;
    }

    static OSStatus Write(ExtAudioFileRef file, const std::vector<std::int16_t>& samples, std::uint32_t channels) {
        std::vector<std::uint8_t> bytes;
        for (std::int16_t sample : samples) {
            bytes.push_back(std::uint8_t(sample));
            bytes.push_back(std::uint8_t(std::uint16_t(sample) >> 8));
        }
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {channels, std::uint32_t(bytes.size()), bytes.data()};
        return ExtAudioFileWrite(file, std::uint32_t(samples.size() / channels), &list);
    }

    // Frames first to first + count of the interleaved `source`.
    static OSStatus WriteFrames(ExtAudioFileRef file, const std::vector<std::int16_t>& source, std::size_t first,
                                std::size_t count, std::uint32_t channels) {
        return Write(file, std::vector<std::int16_t>(source.begin() + long(first * channels),
                                                     source.begin() + long((first + count) * channels)), channels);
    }

    static std::vector<std::int16_t> Tone(std::size_t samples, double phase = 0) {
        std::vector<std::int16_t> out(samples);
        for (std::size_t i = 0; i < samples; ++i) out[i] = std::int16_t(9000 * test_support::Sine(i * 0.05 + phase));
        return out;
    }


};

TEST_F(CafService, TakesPcmOfEveryWidthAtTheFilesRateAndChannels) {
    AudioStreamBasicDescription format = Ima4(2);
    ASSERT_EQ(FormatInfo(&format), 0);
    CFStringRef name = CFStringCreateWithCString(nullptr, "out.caf", kCFStringEncodingUTF8);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileCreateNew(&parent, name, kAudioFileCAFType, &format, nullptr, &file), 0);
    CFRelease(name);
    for (std::uint32_t bytes : {1u, 2u, 3u, 4u}) {
        for (bool bigEndian : {false, true}) {
            const AudioStreamBasicDescription client = HostPcm(2, bytes, bigEndian);
            EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
        }
    }
    const AudioStreamBasicDescription otherRate = HostPcm(2, 2, false, 48000), mono = HostPcm(1, 2);
    AudioStreamBasicDescription unsignedPcm = HostPcm(2, 2);
    unsignedPcm.mFormatFlags = 8;
    for (const AudioStreamBasicDescription& client : {otherRate, mono, unsignedPcm, format}) {
        EXPECT_NE(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
    }
    EXPECT_EQ(ExtAudioFileDispose(file), 0);
}

// The packet table holds the exact frame count; the last packet is padded.
TEST_F(CafService, PacketTableCountsTheFramesWritten) {
    for (std::size_t frames : {0, 1, 63, 64, 65, 1000}) {
        SCOPED_TRACE(frames);
        const std::string name = "out" + std::to_string(frames) + ".caf";
        ExtAudioFileRef file = Open(name.c_str(), 2, HostPcm(2, 2));
        ASSERT_NE(file, nullptr);
        const std::vector<std::int16_t> source = Tone(frames * 2);
        // In two uneven writes, the first ending inside a frame's packet.
        const std::size_t split = (frames / 3) * 2;
        ASSERT_EQ(Write(file, std::vector<std::int16_t>(source.begin(), source.begin() + long(split)), 2), 0);
        ASSERT_EQ(Write(file, std::vector<std::int16_t>(source.begin() + long(split), source.end()), 2), 0);
        ASSERT_EQ(ExtAudioFileDispose(file), 0);

        const CafFile caf = ParseCaf(Read(name));
        ASSERT_TRUE(caf.valid) << caf.error;
        EXPECT_EQ(caf.chunks, (std::vector<std::string>{"desc", "pakt", "data"}));
        EXPECT_EQ(caf.formatId, kAudioFormatAppleIMA4);
        EXPECT_EQ(caf.bytesPerPacket, 68u);
        EXPECT_EQ(caf.framesPerPacket, 64u);
        EXPECT_EQ(caf.channels, 2u);
        const std::int64_t packets = std::int64_t((frames + 63) / 64);
        EXPECT_EQ(caf.packets, packets);
        EXPECT_EQ(caf.validFrames, std::int64_t(frames));
        EXPECT_EQ(caf.primingFrames, 0);
        EXPECT_EQ(caf.remainderFrames, std::int32_t(packets * 64 - std::int64_t(frames)));
        EXPECT_EQ(caf.dataSize, 4 + packets * 68);
        EXPECT_EQ(caf.packetBytes, std::size_t(packets * 68));

        const std::vector<std::uint8_t> bytes = Read(name);
        const std::vector<std::int16_t> decoded = test_support::DecodeIma4(
            bytes.data() + caf.packetsOffset, std::size_t(packets), 2, test_support::PacketStart::Restart);
        if (frames > 0) {
            EXPECT_GE(test_support::SnrDb(source, decoded, source.size()), 25);
        }
    }
}

// A write that fails leaves file and encoder as they were: what follows is
// byte for byte what it would have been without the failed call. It fails at
// each of its writes in turn: before and after whole packets went over the
// padded last one. Where undoing it fails too (cutting the file back, or
// putting back what it wrote over, as on a disk that keeps failing), the next
// write mends the file first: once it returns, the file a crash would leave
// is that of the same writes without the failed one; and completing the file
// still gives the same bytes.
TEST_F(CafService, FailedWriteChangesNothing) {
    const std::vector<std::int16_t> first = Tone(2 * 1000), failed = Tone(2 * 3000, 1), last = Tone(2 * 100, 2);
    std::vector<std::uint8_t> unfinishedReference;  // after `first` and `last`, before completion
    for (bool thenLast : {false, true}) {
        ExtAudioFileRef reference = Open(thenLast ? "reference.caf" : "first.caf", 2, HostPcm(2, 2));
        ASSERT_EQ(Write(reference, first, 2), 0);
        if (thenLast) {
            ASSERT_EQ(Write(reference, last, 2), 0);
            unfinishedReference = Read("reference.caf");
        }
        ASSERT_EQ(ExtAudioFileDispose(reference), 0);
    }

    static int writes, failAt;
    static bool truncatesFail, writesKeepFailing;
    // As a disk that fills up: the write stores part of its bytes, the next
    // one fails.
    platform::Os().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        ++writes;
        if (failAt > 0 && (writes == failAt + 1 || (writesKeepFailing && writes > failAt))) return errno = ENOSPC, -1;
        return ::pwrite(fd, data, writes == failAt && size > 1 ? size / 2 : size, offset);
    };
    platform::Os().ftruncate = [](int fd, off_t size) { return truncatesFail ? (errno = EIO, -1) : ::ftruncate(fd, size); };
    const platform::SystemCalls injecting = platform::Os();

    // How many writes the call makes when none fails.
    ExtAudioFileRef counted = Open("counted.caf", 2, HostPcm(2, 2));
    ASSERT_EQ(Write(counted, first, 2), 0);
    writes = failAt = 0;
    truncatesFail = writesKeepFailing = false;
    ASSERT_EQ(Write(counted, failed, 2), 0);
    const int callWrites = writes;
    ASSERT_GE(callWrites, 3);
    platform::Os() = saved;
    ASSERT_EQ(ExtAudioFileDispose(counted), 0);

    struct UndoFailure {
        const char* what;
        bool truncates, writes;
    };
    for (bool thenLast : {false, true}) {
        for (const UndoFailure& undo : {UndoFailure{"", false, false}, UndoFailure{", cutting back fails", true, false},
                                        UndoFailure{", writes keep failing", false, true},
                                        UndoFailure{", cutting back and writes fail", true, true}}) {
            for (int k = 1; k <= callWrites; ++k) {
                SCOPED_TRACE(testing::Message() << "write " << k << undo.what << (thenLast ? ", then another write" : ""));
                ExtAudioFileRef file = Open("out.caf", 2, HostPcm(2, 2));
                ASSERT_EQ(Write(file, first, 2), 0);
                writes = 0;
                failAt = k;
                truncatesFail = undo.truncates;
                writesKeepFailing = undo.writes;
                platform::Os() = injecting;
                EXPECT_NE(Write(file, failed, 2), 0);
                platform::Os() = saved;
                if (thenLast) {
                    ASSERT_EQ(Write(file, last, 2), 0);
                    EXPECT_TRUE(Read("out.caf") == unfinishedReference) << "the file a crash would leave";
                }
                ASSERT_EQ(ExtAudioFileDispose(file), 0);
                EXPECT_TRUE(Read("out.caf") == Read(thenLast ? "reference.caf" : "first.caf"));
                std::remove((dir / "out.caf").c_str());
            }
        }
    }
}

// A write refused for want of memory changes nothing either: given again,
// it and every write after it leave the file byte for byte as the same writes
// would without the refusal, while the file is open and once complete. Each
// write of a sequence is refused in turn, at its first allocation: the first
// copies of the unfinished packets, and of held samples more than an earlier
// batch held, among them.
TEST_F(CafService, WriteRefusedForWantOfMemoryChangesNothing) {
    const std::vector<std::size_t> writes = {100, 30, 2000, 100, 3000, 1, 64, 500};
    std::vector<std::vector<std::uint8_t>> buffers;
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const std::vector<std::int16_t> samples = Tone(2 * writes[w], double(w));
        buffers.emplace_back(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            buffers.back()[2 * i] = std::uint8_t(samples[i]);
            buffers.back()[2 * i + 1] = std::uint8_t(std::uint16_t(samples[i]) >> 8);
        }
    }
    // Allocates nothing of its own, so that the allocation refused is the writer's.
    auto write = [&](ExtAudioFileRef file, std::size_t w) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, std::uint32_t(buffers[w].size()), buffers[w].data()};
        return ExtAudioFileWrite(file, std::uint32_t(writes[w]), &list);
    };

    std::vector<std::vector<std::uint8_t>> reference;  // after each write, then complete
    ExtAudioFileRef file = Open("reference.caf", 2, HostPcm(2, 2));
    ASSERT_NE(file, nullptr);
    for (std::size_t w = 0; w < writes.size(); ++w) {
        ASSERT_EQ(write(file, w), 0);
        reference.push_back(Read("reference.caf"));
    }
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
    reference.push_back(Read("reference.caf"));

    int refusals = 0;  // writes that needed memory, and were refused it
    for (std::size_t refused = 0; refused < writes.size(); ++refused) {
        SCOPED_TRACE(testing::Message() << "write " << refused << " refused");
        file = Open("out.caf", 2, HostPcm(2, 2));
        ASSERT_NE(file, nullptr);
        for (std::size_t w = 0; w < writes.size(); ++w) {
            if (w == refused) {
                const std::vector<std::uint8_t> before = Read("out.caf");
                OSStatus status;
                {
                    test_support::FailNextAllocation failing;
                    status = write(file, w);
                }
                if (status != 0) {
                    ++refusals;
                    EXPECT_TRUE(Read("out.caf") == before) << "the refused write changed the file";
                    ASSERT_EQ(write(file, w), 0);
                }
            } else {
                ASSERT_EQ(write(file, w), 0);
            }
            EXPECT_TRUE(Read("out.caf") == reference[w]) << "after write " << w;
        }
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
        EXPECT_TRUE(Read("out.caf") == reference.back());
        std::remove((dir / "out.caf").c_str());
    }
    EXPECT_GT(refusals, 0) << "no write was refused: the test shows nothing";
}

// Completing a file takes no memory beyond what its search may ask for:
// with the next allocation refused, a file of no frames, of frames in
// unfinished packets only, or of whole batches too, is completed all the
// same, its packet table and data size exact (the search refused, the
// packets of the cheap choices stay).
TEST_F(CafService, FileIsCompletedWhileMemoryRunsShort) {
    for (std::size_t frames : {0, 100, 3000}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        const std::string name = "short" + std::to_string(frames) + ".caf";
        ExtAudioFileRef file = Open(name.c_str(), 2, HostPcm(2, 2));
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(Write(file, Tone(2 * frames), 2), 0);
        OSStatus disposed;
        {
            test_support::FailNextAllocation failing;
            disposed = ExtAudioFileDispose(file);
        }
        EXPECT_EQ(disposed, 0);
        const std::vector<std::uint8_t> bytes = Read(name);
        const CafFile caf = ParseCaf(bytes);
        ASSERT_TRUE(caf.valid) << caf.error;
        EXPECT_EQ(caf.chunks, (std::vector<std::string>{"desc", "pakt", "data"}));
        const std::size_t packets = (frames + 63) / 64;
        EXPECT_EQ(caf.validFrames, std::int64_t(frames));
        EXPECT_EQ(caf.dataSize, std::int64_t(4 + packets * 68));
        ASSERT_EQ(caf.packetBytes, packets * 68);
        EXPECT_TRUE(test_support::DecodeIma4(bytes.data() + caf.packetsOffset, packets, 2, test_support::PacketStart::Restart) ==
                    test_support::DecodeIma4(bytes.data() + caf.packetsOffset, packets, 2, test_support::PacketStart::CarryOver));
    }
}

// More than 1024 channels are refused by the format query and by creation
// alike, on every build: 2^26 channels make 64 times the count wrap to 0 in
// 32 bits, 2^26 + 1 to 64, and 10 million would take gigabytes. Up to the
// cap a file is written and decodes.
TEST_F(CafService, ChannelCountsBeyondTheCapAreRefused) {
    for (std::uint32_t channels : {1025u, 1u << 26, (1u << 26) + 1, 10000000u, 0xFFFFFFFFu / 34 + 1}) {
        SCOPED_TRACE(channels);
        AudioStreamBasicDescription format = Ima4(channels);
        EXPECT_NE(FormatInfo(&format), 0);
        // Described as the query completes a description, straight to creation.
        AudioStreamBasicDescription described = Ima4(2);
        ASSERT_EQ(FormatInfo(&described), 0);
        described.mChannelsPerFrame = channels;
        described.mBytesPerPacket = 34 * channels;
        CFStringRef name = CFStringCreateWithCString(nullptr, "many.caf", kCFStringEncodingUTF8);
        ExtAudioFileRef file = nullptr;
        EXPECT_NE(ExtAudioFileCreateNew(&parent, name, kAudioFileCAFType, &described, nullptr, &file), 0);
        CFRelease(name);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(test_support::Exists(dir / "many.caf"));
    }

    constexpr std::uint32_t kCap = 1024;
    ExtAudioFileRef file = Open("cap.caf", kCap, HostPcm(kCap, 2));
    ASSERT_NE(file, nullptr);
    const std::vector<std::int16_t> source = Tone(201 * kCap);
    ASSERT_EQ(Write(file, std::vector<std::int16_t>(source.begin(), source.begin() + kCap), kCap), 0);
    ASSERT_EQ(Write(file, std::vector<std::int16_t>(source.begin() + kCap, source.end()), kCap), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
    const std::vector<std::uint8_t> bytes = Read("cap.caf");
    const CafFile caf = ParseCaf(bytes);
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.channels, kCap);
    EXPECT_EQ(caf.validFrames, 201);
    ASSERT_EQ(caf.packetBytes, 4u * 34 * kCap);
    const std::vector<std::int16_t> decoded =
        test_support::DecodeIma4(bytes.data() + caf.packetsOffset, 4, kCap, test_support::PacketStart::Restart);
    EXPECT_TRUE(decoded ==
                test_support::DecodeIma4(bytes.data() + caf.packetsOffset, 4, kCap, test_support::PacketStart::CarryOver));
    EXPECT_GE(test_support::SnrDb(source, decoded, source.size()), 15);  // each channel's tone is a jagged one
}

// Between batches of whole packets a write of one frame changes, of the
// packets in the file, only that frame's nibble in each channel; one that
// begins a packet adds a packet and changes nothing before it. The padding
// after the frame holds its level: a reader that plays every packet
// (ffmpeg) hears nothing further from it than an eighth of its step.
TEST_F(CafService, OneFrameWritesChangeOnlyTheirOwnNibblesAndThePaddingHoldsTheLevel) {
    constexpr unsigned kChannels = 2;
    ExtAudioFileRef file = Open("small.caf", kChannels, HostPcm(kChannels, 2));
    ASSERT_NE(file, nullptr);
    const std::vector<std::int16_t> source = Tone(300 * kChannels);
    std::vector<std::uint8_t> before;
    for (std::size_t f = 0; f < 300; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(WriteFrames(file, source, f, 1, kChannels), 0);
        const std::vector<std::uint8_t> after = Read("small.caf");
        const CafFile caf = ParseCaf(after);
        ASSERT_TRUE(caf.valid) << caf.error;
        const std::uint64_t packetsOffset = caf.packetsOffset;
        const std::size_t position = f % 64, packet = f / 64;
        ASSERT_EQ(caf.packetBytes, (packet + 1) * 68);
        for (std::size_t at = packetsOffset; at < before.size(); ++at) {
            const std::size_t inPacket = (at - packetsOffset) % 68, inBlock = inPacket % 34;
            const bool own = (at - packetsOffset) / 68 == packet && inBlock == 2 + position / 2;
            if (!own) {
                ASSERT_EQ(after[at], before[at]) << "byte " << at - packetsOffset << " of the packets";
            }
        }
        for (unsigned c = 0; c < kChannels; ++c) {
            const std::uint8_t* block = after.data() + packetsOffset + packet * 68 + c * 34;
            std::int32_t predictor = std::int16_t(block[0] << 8 | (block[1] & 0x80)), index = block[1] & 0x7F;
            const auto nibble = [&](std::size_t at) { return unsigned(block[2 + at / 2] >> (at % 2 ? 4 : 0)) & 15; };
            for (std::size_t at = 0; at <= position; ++at) test_support::ReferenceExpand(predictor, index, nibble(at));
            const std::int32_t level = predictor, reach = test_support::kReferenceStepTable[index] >> 3;
            for (std::size_t at = position + 1; at < 64; ++at) {
                ASSERT_LE(std::abs(test_support::ReferenceExpand(predictor, index, nibble(at)) - level), reach)
                    << "channel " << c << ", padding at " << at;
            }
        }
        before = after;
    }
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
}

// The completed file depends on the frames alone: written in one call, a
// frame at a time, or in calls of any sizes, it is the same to the byte.
TEST_F(CafService, CompletedFileIsTheSameWhateverTheWriteSizes) {
    constexpr unsigned kChannels = 2;
    constexpr std::size_t kFrames = 5000;
    const std::vector<std::int16_t> source = Tone(kFrames * kChannels);
    std::vector<std::uint8_t> reference;
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{kFrames}, {1}, {7}, {64}, {65}, {2048}, {100, 3000, 1, 64, 2500, 777}}) {
        SCOPED_TRACE(testing::Message() << "writes of " << sizes.front() << " frames first");
        ExtAudioFileRef file = Open("sizes.caf", kChannels, HostPcm(kChannels, 2));
        ASSERT_NE(file, nullptr);
        for (std::size_t written = 0, k = 0; written < kFrames; ++k) {
            const std::size_t frames = std::min(sizes[k % sizes.size()], kFrames - written);
            ASSERT_EQ(WriteFrames(file, source, written, frames, kChannels), 0);
            written += frames;
        }
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
        const std::vector<std::uint8_t> bytes = Read("sizes.caf");
        if (reference.empty()) reference = bytes;
        EXPECT_TRUE(bytes == reference);
        std::remove((dir / "sizes.caf").c_str());
    }
}

// After every write, at every write size from 1 to 200 frames, into 1, 2, 3
// and 6 channels, the packets in the file decode alike under both kinds of
// decoder and hold the frames accepted.
TEST_F(CafService, UnfinishedFilesDecodeAlikeAtEveryWriteSize) {
    struct Case {
        unsigned channels;
        std::size_t frames;
    };
    std::vector<Case> cases;
    for (unsigned channels : {1u, 2u, 3u, 6u}) {
        for (std::size_t frames = 1; frames <= 200; ++frames) cases.push_back({channels, frames});
    }
    constexpr std::size_t kTotal = 2200;  // past a batch of 32 packets
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, writes of " << c.frames);
        const std::vector<std::int16_t> source = Tone((kTotal + c.frames) * c.channels, double(c.frames));
        ExtAudioFileRef file = Open("sizes.caf", c.channels, HostPcm(c.channels, 2));
        ASSERT_NE(file, nullptr);
        for (std::size_t written = 0; written < kTotal;) {
            ASSERT_EQ(WriteFrames(file, source, written, c.frames, c.channels), 0);
            written += c.frames;
            const std::vector<std::uint8_t> bytes = Read("sizes.caf");
            const CafFile caf = ParseCaf(bytes);
            ASSERT_TRUE(caf.valid) << caf.error;
            ASSERT_EQ(caf.validFrames, std::int64_t(written));
            const std::size_t packets = (written + 63) / 64;
            ASSERT_EQ(caf.packetBytes, packets * 34 * c.channels);
            const std::vector<std::int16_t> restarted = test_support::DecodeIma4(
                bytes.data() + caf.packetsOffset, packets, c.channels, test_support::PacketStart::Restart);
            ASSERT_TRUE(restarted == test_support::DecodeIma4(bytes.data() + caf.packetsOffset, packets, c.channels,
                                                               test_support::PacketStart::CarryOver))
                << "after " << written << " frames";
            if (written >= 64) {
                ASSERT_GE(test_support::SnrDb(source, restarted, written * c.channels), 15) << "after " << written << " frames";
            }
        }
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
        std::remove((dir / "sizes.caf").c_str());
    }
}

// Every channel's packets, stand-ins, padding and searched batches alike,
// are those of a mono file of its samples written in the same calls: a
// channel past the first eight (the encoders' groups) is encoded and padded
// as the first is. Calls of random sizes, some spanning many packets.
TEST_F(CafService, EachChannelIsItsMonoFileAfterEveryWrite) {
    constexpr std::size_t kTotal = 2 * 32 * 64 + 300;  // past two batches
    std::uint32_t seed = 99;
    auto random = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (unsigned channels : {3u, 9u, 16u, 17u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        std::vector<std::vector<std::int16_t>> mono(channels);
        std::vector<std::int16_t> source(kTotal * channels);
        for (unsigned c = 0; c < channels; ++c) {
            mono[c] = Tone(kTotal, c);
            for (std::size_t f = 0; f < kTotal; ++f) source[f * channels + c] = mono[c][f];
        }
        auto name = [](unsigned c) { return "mono" + std::to_string(c) + ".caf"; };
        ExtAudioFileRef file = Open("channels.caf", channels, HostPcm(channels, 2));
        ASSERT_NE(file, nullptr);
        std::vector<ExtAudioFileRef> monoFiles;
        for (unsigned c = 0; c < channels; ++c) monoFiles.push_back(Open(name(c).c_str(), 1, HostPcm(1, 2)));
        for (std::size_t written = 0; written < kTotal;) {
            const std::size_t frames = std::min<std::size_t>(1 + random() % (random() % 3 == 0 ? 900 : 90), kTotal - written);
            ASSERT_EQ(WriteFrames(file, source, written, frames, channels), 0);
            for (unsigned c = 0; c < channels; ++c) ASSERT_EQ(WriteFrames(monoFiles[c], mono[c], written, frames, 1), 0);
            written += frames;
            const std::vector<std::uint8_t> bytes = Read("channels.caf");
            const CafFile caf = ParseCaf(bytes);
            ASSERT_TRUE(caf.valid) << caf.error;
            for (unsigned c = 0; c < channels; ++c) {
                const std::vector<std::uint8_t> monoBytes = Read(name(c));
                const CafFile monoCaf = ParseCaf(monoBytes);
                ASSERT_TRUE(monoCaf.valid) << monoCaf.error;
                for (std::size_t p = 0; p < (written + 63) / 64; ++p) {
                    const auto block = monoBytes.begin() + std::ptrdiff_t(monoCaf.packetsOffset + p * 34);
                    ASSERT_TRUE(std::equal(block, block + 34,
                                           bytes.begin() + std::ptrdiff_t(caf.packetsOffset + (p * channels + c) * 34)))
                        << "channel " << c << ", packet " << p << ", after " << written << " frames";
                }
            }
        }
        ASSERT_EQ(ExtAudioFileDispose(file), 0);
        for (ExtAudioFileRef monoFile : monoFiles) ASSERT_EQ(ExtAudioFileDispose(monoFile), 0);
        std::remove((dir / "channels.caf").c_str());
        for (unsigned c = 0; c < channels; ++c) std::remove((dir / name(c)).c_str());
    }
}

// A writer that dies without completing its file leaves one that readers
// open: 'data' runs to the end, holding every frame written, those of the
// packet not yet whole in a last one padded with silence.
TEST_F(CafService, FileCutOffMidStreamStillDecodes) {
    const std::vector<std::int16_t> source = Tone(2 * 640 + 2 * 30);
    ASSERT_EQ(test_support::InChild([&] {
                  ExtAudioFileRef file = Open("cut.caf", 2, HostPcm(2, 2));
                  Write(file, source, 2);
                  return raise(SIGKILL);
              }),
              -SIGKILL);
    const std::vector<std::uint8_t> bytes = Read("cut.caf");
    const CafFile caf = ParseCaf(bytes);
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.chunks, (std::vector<std::string>{"desc", "pakt", "data"}));
    EXPECT_EQ(caf.dataSize, -1);
    EXPECT_EQ(caf.validFrames, 670);
    EXPECT_EQ(caf.packets, 11);
    ASSERT_EQ(caf.packetBytes, 11u * 68) << "every whole packet, and the held frames";
    const std::vector<std::int16_t> decoded =
        test_support::DecodeIma4(bytes.data() + caf.packetsOffset, 11, 2, test_support::PacketStart::Restart);
    EXPECT_GE(test_support::SnrDb(source, decoded, source.size()), 25);
}

// Counts the system calls of the service and kills the process just before
// the `killAt`-th (counted from 1; 0 only counts).
struct KillAtCall {
    static int calls, killAt;
    static void Next() {
        if (++calls == killAt) raise(SIGKILL);
    }
    static void Install(int at) {
        calls = 0;
        killAt = at;
        platform::SystemCalls& os = platform::Os();
        os.openat = [](int d, const char* n, int f, mode_t m) { return Next(), ::openat(d, n, f, m); };
        os.pwrite = [](int fd, const void* data, size_t size, off_t offset) { return Next(), ::pwrite(fd, data, size, offset); };
        os.ftruncate = [](int fd, off_t size) { return Next(), ::ftruncate(fd, size); };
        os.renameat = [](int a, const char* f, int b, const char* t) { return Next(), ::renameat(a, f, b, t); };
        os.unlinkat = [](int d, const char* n, int f) { return Next(), ::unlinkat(d, n, f); };
        os.close = [](int fd) { return Next(), ::close(fd); };
        os.fstat = [](int fd, struct stat* status) { return Next(), ::fstat(fd, status); };
        os.fstatat = [](int d, const char* n, struct stat* status, int f) { return Next(), ::fstatat(d, n, status, f); };
    }
};
int KillAtCall::calls = 0;
int KillAtCall::killAt = 0;

// Over frames [first, end) of packets decoded from the file, against the source.
double SegmentSnrDb(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& decoded,
                    std::size_t first, std::size_t end, unsigned channels) {
    const auto from = [&](const std::vector<std::int16_t>& v) {
        return std::vector<std::int16_t>(v.begin() + long(first * channels), v.begin() + long(end * channels));
    };
    return test_support::SnrDb(from(source), from(decoded), (end - first) * channels);
}

// A writer killed just before any one of the system calls of its writes and
// of completing the file leaves a file that holds the frames of every write
// that returned, in order with nothing between them, and a packet table that
// counts exactly those frames. What follows them in the file is only frames
// of the write that was cut off, in order, and the last packet's padding:
// a reader that keeps to the packet table gives the accepted frames and no
// more; one that reads every packet (ffmpeg) gives the same samples as ours.
// Stereo, and 3 and 9 channels, with writes that stay within the padded
// packet, complete it, span batches of whole packets and end on a packet
// boundary, each starting from a padded packet with many frames of padding;
// and writes that begin several whole packets (the stand-ins started from
// their own samples), of a tone and of a tone gated off for the first
// twelve frames of every packet after the first: a start fitted to a
// packet's first changes alone begins such a packet at the smallest step,
// and its tone comes in far off while the step climbs. (The file's first
// packet, begun from silence whatever its start, is left whole.)
TEST_F(CafService, WriterKilledBeforeAnySystemCallKeepsTheAcceptedFramesInOrder) {
    struct Case {
        unsigned channels;
        std::vector<std::size_t> writes;
        bool gated;
    };
    const std::vector<std::size_t> mixed = {100, 1, 30, 2080, 64, 5, 40, 3000, 7};
    const std::vector<std::size_t> wholeStarts = {128, 640, 1, 63, 320, 200, 1500};
    for (const Case& c : {Case{2, mixed, false}, Case{3, mixed, false}, Case{9, mixed, false},
                          Case{3, wholeStarts, false}, Case{9, wholeStarts, false}, Case{3, wholeStarts, true},
                          Case{9, wholeStarts, true}}) {
        const unsigned kChannels = c.channels;
        const std::vector<std::size_t>& writes = c.writes;
        SCOPED_TRACE(testing::Message() << kChannels << " channels, " << (c.gated ? "gated" : "tone"));
        std::size_t totalFrames = 0;
        for (std::size_t frames : writes) totalFrames += frames;
        std::vector<std::int16_t> source = Tone(totalFrames * kChannels);
        if (c.gated) {
            for (std::size_t f = 0; f < totalFrames; ++f) {
                for (unsigned ch = 0; ch < kChannels; ++ch) {
                    source[f * kChannels + ch] =
                        std::int16_t(f >= 64 && f % 64 < 12 ? 0 : 20000 * test_support::Sine(double(f) * 0.2 + ch));
                }
            }
        }
        auto writeAll = [&](ExtAudioFileRef file, std::vector<int>* ends) {
            std::size_t offset = 0;
            for (std::size_t frames : writes) {
                const auto at = source.begin() + long(offset * kChannels);
                Write(file, std::vector<std::int16_t>(at, at + long(frames * kChannels)), kChannels);
                offset += frames;
                if (ends) ends->push_back(KillAtCall::calls);
            }
            ExtAudioFileDispose(file);
        };

        // The system calls made by the end of each write, and in all.
        std::vector<int> ends;
        ExtAudioFileRef counted = Open("counted.caf", kChannels, HostPcm(kChannels, 2));
        ASSERT_NE(counted, nullptr);
        KillAtCall::Install(0);
        writeAll(counted, &ends);
        const int totalCalls = KillAtCall::calls;
        platform::Os() = saved;
        ASSERT_GT(totalCalls, int(writes.size()));
        std::remove((dir / "counted.caf").c_str());

        for (int killAt = 1; killAt <= totalCalls; ++killAt) {
            std::size_t accepted = 0;
            for (std::size_t w = 0; w < writes.size() && ends[w] < killAt; ++w) accepted += writes[w];
            SCOPED_TRACE(testing::Message() << "killed before system call " << killAt << ", " << accepted
                                            << " frames accepted");
            ASSERT_EQ(test_support::InChild([&] {
                          ExtAudioFileRef file = Open("cut.caf", kChannels, HostPcm(kChannels, 2));
                          KillAtCall::Install(killAt);
                          writeAll(file, nullptr);
                          return 0;
                      }),
                      -SIGKILL);

            const std::vector<std::uint8_t> bytes = Read("cut.caf");
            const CafFile caf = ParseCaf(bytes);
            ASSERT_TRUE(caf.valid) << caf.error;
            const std::size_t packetBytes = 34 * kChannels;
            ASSERT_EQ(caf.packetBytes % packetBytes, 0u) << "whole packets only";
            const std::size_t filePackets = std::size_t(caf.packetBytes / packetBytes),
                              statedPackets = (accepted + 63) / 64;
            if (accepted > 0 || caf.hasPacketTable) {
                ASSERT_TRUE(caf.hasPacketTable);
                EXPECT_EQ(caf.validFrames, std::int64_t(accepted)) << "the packet table counts the frames accepted";
                EXPECT_EQ(caf.packets, std::int64_t(statedPackets));
                EXPECT_EQ(caf.remainderFrames, std::int32_t(statedPackets * 64 - accepted));
            }
            ASSERT_GE(filePackets, statedPackets);
            ASSERT_LE(filePackets * 64, totalFrames + 63);

            const std::vector<std::int16_t> decoded = test_support::DecodeIma4(
                bytes.data() + caf.packetsOffset, filePackets, kChannels, test_support::PacketStart::Restart);
            EXPECT_TRUE(decoded == test_support::DecodeIma4(bytes.data() + caf.packetsOffset, filePackets, kChannels,
                                                             test_support::PacketStart::CarryOver));
            // Every packet but the last holds the host's frames throughout; the
            // last holds them as far as the frames accepted reach. (A packet
            // padded where the host wrote signal falls below 5 dB.)
            for (std::size_t p = 0; p < filePackets; ++p) {
                const std::size_t end = p + 1 < filePackets ? 64 * (p + 1) : std::min(64 * (p + 1), accepted);
                if (end > 64 * p + (c.gated && p > 0 ? 12 : 0)) {  // a gated packet's silence alone has no signal
                    EXPECT_GE(SegmentSnrDb(source, decoded, 64 * p, end, kChannels), 12) << "packet " << p;
                }
            }
#ifdef QORA_FFMPEG
            if (kChannels == 2) {
                EXPECT_TRUE(test_support::DecodeWithFfmpeg(QORA_FFMPEG, dir / "cut.caf") == decoded);
            }
#endif
            std::remove((dir / "cut.caf").c_str());
        }
    }
}

// A write cut short then refused for a full disk, at 3 and 9 channels, one
// that begins on a packet boundary and holds several whole packets within
// the batch or past it, then more writes and the close: the same bytes as
// without the failed write.
TEST_F(CafService, FailedWriteOfWholePacketsAtManyChannelsChangesNothing) {
    struct Case {
        unsigned channels;
        std::size_t first, failed, last;
    };
    static int writes, failAt;
    platform::Os().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        ++writes;
        if (failAt > 0 && writes == failAt + 1) return errno = ENOSPC, -1;
        return ::pwrite(fd, data, writes == failAt && size > 1 ? size / 2 : size, offset);
    };
    const platform::SystemCalls injecting = platform::Os();
    platform::Os() = saved;
    for (const Case& c : {Case{3, 128, 640, 700}, Case{9, 128, 640, 700}, Case{3, 128, 2500, 300},
                          Case{9, 64, 3000, 130}, Case{3, 100, 640, 5}, Case{9, 1, 1000, 2000}}) {
        const unsigned n = c.channels;
        SCOPED_TRACE(testing::Message() << n << " channels, " << c.first << "+" << c.failed << "+" << c.last);
        const std::vector<std::int16_t> first = Tone(n * c.first), failed = Tone(n * c.failed, 1),
                                         last = Tone(n * c.last, 2);
        ExtAudioFileRef reference = Open("reference.caf", n, HostPcm(n, 2));
        ASSERT_EQ(Write(reference, first, n), 0);
        ASSERT_EQ(Write(reference, last, n), 0);
        const std::vector<std::uint8_t> unfinished = Read("reference.caf");
        ASSERT_EQ(ExtAudioFileDispose(reference), 0);

        ExtAudioFileRef counted = Open("counted.caf", n, HostPcm(n, 2));
        ASSERT_EQ(Write(counted, first, n), 0);
        writes = failAt = 0;
        platform::Os() = injecting;
        ASSERT_EQ(Write(counted, failed, n), 0);
        platform::Os() = saved;
        const int callWrites = writes;
        ASSERT_GE(callWrites, 2);
        ASSERT_EQ(ExtAudioFileDispose(counted), 0);
        std::remove((dir / "counted.caf").c_str());

        for (int k = 1; k <= callWrites; ++k) {
            SCOPED_TRACE(testing::Message() << "write " << k);
            ExtAudioFileRef file = Open("out.caf", n, HostPcm(n, 2));
            ASSERT_EQ(Write(file, first, n), 0);
            writes = 0;
            failAt = k;
            platform::Os() = injecting;
            EXPECT_NE(Write(file, failed, n), 0);
            platform::Os() = saved;
            ASSERT_EQ(Write(file, last, n), 0);
            EXPECT_TRUE(Read("out.caf") == unfinished) << "the file a crash would leave";
            ASSERT_EQ(ExtAudioFileDispose(file), 0);
            EXPECT_TRUE(Read("out.caf") == Read("reference.caf"));
            std::remove((dir / "out.caf").c_str());
        }
        std::remove((dir / "reference.caf").c_str());
    }
}

}  // namespace
