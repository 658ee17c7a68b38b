// The SD2 converter turns the host's little-endian samples big-endian in
// place, the same on either processor, and hands them on in stream order
// however the host splits its writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "convert/CSd2FileConvert.h"
#include "tests/unit/PlatformDoubleFixture.h"

using libQoraMacOS::CSd2FileConvert;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes Sequence(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

Bytes Converted(ULong32 bits, Bytes bytes) {
    CSd2FileConvert converter;
    EXPECT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 1, bits));
    EXPECT_TRUE(converter.DataProc(bytes.data(), ULong32(bytes.size())));
    return bytes;
}

struct Case {
    ULong32 bits;
    std::size_t size;
    Bytes expected;
};

class Sd2DataProcTest : public WithPlatformDouble {};

TEST_F(Sd2DataProcTest, ReversesEachWholeSampleFromTheStart) {
    for (const Case& c : {
             Case{16, 7, {1, 0, 3, 2, 5, 4, 6}},
             Case{20, 4, {1, 0, 3, 2}},                       // two whole bytes per sample
             Case{23, 4, {1, 0, 3, 2}},
             Case{24, 7, {2, 1, 0, 5, 4, 3, 6}},              // three-byte samples, big-endian as described
             Case{31, 6, {2, 1, 0, 5, 4, 3}},
             Case{32, 10, {3, 2, 1, 0, 7, 6, 5, 4, 8, 9}},
             Case{36, 4, {3, 2, 1, 0}},
             Case{39, 4, {3, 2, 1, 0}},
             Case{8, 4, {0, 1, 2, 3}},                        // single bytes need no order
             Case{12, 4, {0, 1, 2, 3}},
             Case{15, 4, {0, 1, 2, 3}},
             Case{40, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},    // wider than any sample here
         }) {
        EXPECT_EQ(Converted(c.bits, Sequence(c.size)), c.expected) << c.bits << " bits";
    }
}

TEST_F(Sd2DataProcTest, NothingToConvertIsStillTrue) {
    CSd2FileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 2, 16));
    EXPECT_TRUE(converter.DataProc(nullptr, 8));
    unsigned char byte = 7;
    EXPECT_TRUE(converter.DataProc(&byte, 0));
    EXPECT_EQ(byte, 7);
}

// Every 16-bit value, written little-endian as the host does, comes out as
// its big-endian bytes; built from the value, not from the swap.
TEST_F(Sd2DataProcTest, EverySixteenBitValueBecomesBigEndian) {
    Bytes host, expected;
    for (std::uint32_t value = 0; value < 0x10000; ++value) {
        host.push_back(std::uint8_t(value));
        host.push_back(std::uint8_t(value >> 8));
        expected.push_back(std::uint8_t(value >> 8));
        expected.push_back(std::uint8_t(value));
    }
    EXPECT_TRUE(Converted(16, host) == expected);
}

TEST_F(Sd2DataProcTest, ThirtyTwoBitValuesBecomeBigEndian) {
    Bytes host, expected;
    for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        for (int shift = 0; shift < 32; shift += 8) host.push_back(std::uint8_t(value >> shift));
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(std::uint8_t(value >> shift));
    }
    EXPECT_EQ(Converted(32, host), expected);
}

// The host's stream of `samples` little-endian samples of `unit` bytes, every
// byte distinct within a few samples, and the same samples big-endian.
struct Stream {
    Bytes host, bigEndian;
};

Stream MakeStream(std::size_t unit, std::size_t samples) {
    Stream stream;
    for (std::size_t sample = 0; sample < samples; ++sample) {
        Bytes bytes;
        for (std::size_t i = 0; i < unit; ++i) bytes.push_back(std::uint8_t(sample * 16 + i + 1));
        stream.host.insert(stream.host.end(), bytes.begin(), bytes.end());
        stream.bigEndian.insert(stream.bigEndian.end(), bytes.rbegin(), bytes.rend());
    }
    return stream;
}

// The bytes that reached the platform in calls it accepted, in order.
Bytes Landed(const std::vector<platform_double::WriteCall>& writes, const std::set<std::size_t>& refused = {}) {
    Bytes bytes;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!refused.count(i)) bytes.insert(bytes.end(), writes[i].content.begin(), writes[i].content.end());
    }
    return bytes;
}

// Writes as the plug-in does, DataProc then Write on each of the host's
// buffers; false at the first write that fails.
bool HostWrite(CSd2FileConvert& converter, Bytes& buffer, ULong32* written) {
    return converter.DataProc(buffer.data(), ULong32(buffer.size())) &&
           converter.Write(buffer.data(), ULong32(buffer.size()), written);
}

struct Split {
    ULong32 bits, channels;
    std::vector<std::size_t> calls;  // sizes in bytes, cycled through
};

// Any split, also inside a sample: the platform receives the big-endian
// stream in order, each call reports all its bytes, and each host buffer
// holds its own whole samples big-endian, the others' bytes as they came.
TEST_F(Sd2DataProcTest, SplitsAtAnyByteReachThePlatformInStreamOrder) {
    std::vector<Split> splits;
    for (ULong32 bits : {16u, 20u, 24u, 32u}) {
        for (ULong32 channels : {1u, 2u, 6u}) {
            const std::size_t frame = (bits / 8) * channels;
            for (std::size_t size = 1; size <= 2 * frame + 1; ++size) splits.push_back({bits, channels, {size}});
            splits.push_back({bits, channels, {1, 2, 3, 5, 8, 13}});
            splits.push_back({bits, channels, {bits / 8 - 1, 1, frame + 1, 2 * frame - 1}});
        }
    }
    for (const Split& split : splits) {
        platform_double::Reset();
        SCOPED_TRACE(testing::Message() << split.bits << " bits, " << split.channels << " channels, first call "
                                        << split.calls[0] << " bytes");
        const std::size_t unit = split.bits / 8;
        const Stream stream = MakeStream(unit, 3 * split.channels + 1);  // three frames and one sample
        CSd2FileConvert converter;
        ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, split.channels, split.bits));
        for (std::size_t offset = 0, call = 0; offset < stream.host.size(); ++call) {
            const std::size_t size = std::min(split.calls[call % split.calls.size()], stream.host.size() - offset);
            Bytes buffer(stream.host.begin() + long(offset), stream.host.begin() + long(offset + size));
            ULong32 written = 0;
            ASSERT_TRUE(HostWrite(converter, buffer, &written));
            EXPECT_EQ(written, size);
            for (std::size_t i = 0; i < size; ++i) {
                const std::size_t sampleStart = (offset + i) / unit * unit;
                const bool whole = sampleStart >= offset && sampleStart + unit <= offset + size;
                ASSERT_EQ(buffer[i], (whole ? stream.bigEndian : stream.host)[offset + i]) << "buffer byte " << i;
            }
            offset += size;
        }
        EXPECT_TRUE(Landed(platform().writes) == stream.bigEndian);
    }
}

// A host that meets a failed write frees room and writes the same buffer
// again. Whichever call fails, split anywhere: the refused call leaves the
// host's buffer as the host gave it, and the stream lands in order, every
// sample big-endian, once the same buffer is written again.
TEST_F(Sd2DataProcTest, ARefusedBufferWrittenAgainLandsRight) {
    for (ULong32 bits : {16u, 24u, 32u}) {
        const std::size_t unit = bits / 8;
        const Stream stream = MakeStream(unit, 2 * 3 + 1);  // stereo: three frames and one sample
        for (const std::vector<std::size_t>& calls :
             {std::vector<std::size_t>{1}, {unit - 1, 1, 2 * unit + 1}, {3 * unit + 1, 2}, {4 * unit}}) {
            const std::size_t callCount = [&] {
                std::size_t count = 0;
                for (std::size_t offset = 0; offset < stream.host.size(); ++count) {
                    offset += calls[count % calls.size()];
                }
                return count;
            }();
            for (std::size_t refusedCall = 0; refusedCall < callCount; ++refusedCall) {
                platform_double::Reset();
                SCOPED_TRACE(testing::Message() << bits << " bits, first call " << calls[0] << " bytes, call "
                                                << refusedCall << " refused");
                CSd2FileConvert converter;
                ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 2, bits));
                std::set<std::size_t> refusedWrites;
                for (std::size_t offset = 0, call = 0; offset < stream.host.size(); ++call) {
                    const std::size_t size = std::min(calls[call % calls.size()], stream.host.size() - offset);
                    const Bytes given(stream.host.begin() + long(offset), stream.host.begin() + long(offset + size));
                    Bytes buffer = given;
                    ULong32 written = 0;
                    if (call == refusedCall) {
                        const std::size_t before = platform().writes.size();
                        script().writeStatus = -1;
                        const bool accepted = HostWrite(converter, buffer, &written);
                        script().writeStatus = 0;
                        for (std::size_t i = before; i < platform().writes.size(); ++i) refusedWrites.insert(i);
                        if (!accepted) {  // a call that reaches no write cannot be refused
                            EXPECT_EQ(written, 0u);
                            ASSERT_EQ(buffer, given) << "the refused buffer is the host's again";
                            ASSERT_TRUE(HostWrite(converter, buffer, &written)) << "the same buffer again";
                        }
                    } else {
                        ASSERT_TRUE(HostWrite(converter, buffer, &written));
                    }
                    EXPECT_EQ(written, size);
                    offset += size;
                }
                EXPECT_EQ(Landed(platform().writes, refusedWrites), stream.bigEndian);
            }
        }
    }
}

TEST_F(Sd2DataProcTest, ASampleSplitOverTwoCallsIsJoined) {
    CSd2FileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 1, 16));
    Bytes first = {0x02}, second = {0x01, 0x04, 0x03};
    ULong32 written = 0;
    ASSERT_TRUE(HostWrite(converter, first, &written));
    EXPECT_EQ(written, 1u);
    EXPECT_TRUE(platform().writes.empty()) << "half a sample waits for its other half";
    ASSERT_TRUE(HostWrite(converter, second, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(second, (Bytes{0x01, 0x03, 0x04}));
    EXPECT_EQ(Landed(platform().writes), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// A call that fails changes nothing, also where it completed a sample begun
// earlier: the same bytes written again land as if the failed call had never
// been made.
TEST_F(Sd2DataProcTest, AFailedWriteChangesNothing) {
    CSd2FileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 1, 16));
    Bytes half = {0x02};
    ULong32 written = 0;
    ASSERT_TRUE(HostWrite(converter, half, &written));

    script().writeStatus = -1;
    Bytes refused = {0x01, 0x04, 0x03};
    EXPECT_FALSE(HostWrite(converter, refused, &written));
    EXPECT_EQ(written, 0u);
    script().writeStatus = 0;
    Bytes again = {0x01, 0x04, 0x03, 0x06};
    ASSERT_TRUE(HostWrite(converter, again, &written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(Landed(platform().writes, {0}), (Bytes{0x01, 0x02, 0x03, 0x04}));

    // Room for one sample more: the joined sample would fit, the call does not.
    const std::size_t before = platform().writes.size();
    script().onWrite = [this](AudioBufferList* list) { script().writeStatus = list->mBuffers[0].mDataByteSize > 2 ? -1 : 0; };
    Bytes partly = {0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C};
    EXPECT_FALSE(HostWrite(converter, partly, &written));
    EXPECT_EQ(written, 0u);
    script().onWrite = nullptr;
    script().writeStatus = 0;
    std::set<std::size_t> refusedWrites;
    for (std::size_t i = before; i < platform().writes.size(); ++i) {
        if (platform().writes[i].content.size() > 2) refusedWrites.insert(i);
    }
    refusedWrites.insert(0);
    Bytes retried = {0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C}, next = {0x0B};
    ASSERT_TRUE(HostWrite(converter, retried, &written));
    ASSERT_TRUE(HostWrite(converter, next, &written));
    EXPECT_EQ(Landed(platform().writes, refusedWrites),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}));
}

}  // namespace
