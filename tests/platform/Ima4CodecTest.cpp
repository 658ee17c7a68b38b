// The IMA 4:1 ADPCM encoder against reference vectors and against decoders
// written independently from the public algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/codec/Ima4CausalChoice.h"
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Codec.h"
#include "platform/codec/Ima4Quantizer.h"
#include "platform/codec/Ima4QuickRuns.h"
#include "platform/codec/Ima4StateSearch.h"
#include "tests/support/CannotRun.h"
#include "tests/support/Sine.h"
#include "tests/support/ImaReference.h"

using namespace platform::ima4;
using test_support::DecodeIma4;
using test_support::PacketStart;
using Samples = std::vector<std::int16_t>;

namespace {

// Packets are encoded together as a writer hands them over: one packet at a
// time, or many at once.
std::vector<std::uint8_t> Encode(const Samples& interleaved, unsigned channels, std::size_t packetsPerCall = 1) {
    Encoder encoder(channels);
    const std::size_t packets = interleaved.size() / (64 * channels);
    std::vector<std::uint8_t> out(packets * encoder.PacketBytes());
    for (std::size_t p = 0; p < packets; p += packetsPerCall) {
        encoder.EncodePackets(&interleaved[p * 64 * channels], std::min(packetsPerCall, packets - p),
                              &out[p * encoder.PacketBytes()]);
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

Samples Generate(std::size_t count, std::int16_t (*sample)(std::size_t)) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = sample(i);
    return samples;
}

TEST(Ima4Codec, DecoderArithmeticMatchesTheReferenceForEveryNibbleAndStep) {
    for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
        for (unsigned nibble = 0; nibble < 16; ++nibble) {
            for (std::int32_t predictor : {-32768, -30000, -1, 0, 1, 12345, 32767}) {
                ChannelState ours{predictor, index};
                std::int32_t referencePredictor = predictor, referenceIndex = index;
                const std::int32_t expected = test_support::ReferenceExpand(referencePredictor, referenceIndex, nibble);
                ASSERT_EQ(ExpandNibble(ours, nibble), expected) << index << " " << nibble << " " << predictor;
                ASSERT_EQ(ours.stepIndex, referenceIndex);
            }
        }
    }
}

// The codec's tables, which its encoder paths read directly, are the
// published ones the reference decoder has its own copy of.
TEST(Ima4Codec, TablesAreThoseOfTheReferenceDecoder) {
    static_assert(sizeof kStepTable == sizeof test_support::kReferenceStepTable, "89 steps");
    for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
        EXPECT_EQ(kStepTable[index], test_support::kReferenceStepTable[index]) << "step index " << index;
    }
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        EXPECT_EQ(kIndexTable[nibble], test_support::kReferenceIndexAdjust[nibble & 7]) << "nibble " << nibble;
    }
}

// The causal choices move their state exactly as the reference decoder
// does for the nibble they pick. CausalStep picks the standard quantisation:
// the sign of the distance from the predictor to the sample, and the
// largest magnitude whose parts of the step (step, step/2, step/4) do not
// exceed the distance; QuickStep the same sign and a magnitude at most one
// away.
TEST(Ima4Codec, CausalStepFollowsTheDecoderAndQuantisesAsTheStandardDoes) {
    for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
        const std::int32_t step = kStepTable[index];
        auto parts = [&](unsigned magnitude) {
            return (magnitude & 4 ? step : 0) + (magnitude & 2 ? step >> 1 : 0) + (magnitude & 1 ? step >> 2 : 0);
        };
        for (std::int32_t predictor : {-32768, -20000, -129, -1, 0, 1, 127, 12345, 32767}) {
            for (std::int32_t sample = -32768; sample <= 32767; sample += 257) {
                SCOPED_TRACE(testing::Message() << "index " << index << ", predictor " << predictor << ", sample " << sample);
                ChannelState ours{predictor, index};
                const unsigned nibble = CausalStep(ours, sample);
                std::int32_t referencePredictor = predictor, referenceIndex = index;
                ASSERT_EQ(test_support::ReferenceExpand(referencePredictor, referenceIndex, nibble), ours.predictor);
                ASSERT_EQ(ours.stepIndex, referenceIndex);
                const std::int32_t distance = std::abs(sample - predictor);
                const unsigned magnitude = nibble & 7;
                ASSERT_EQ(bool(nibble & 8), sample < predictor);
                ASSERT_LE(parts(magnitude), distance);
                if (magnitude < 7) {
                    ASSERT_GT(parts(magnitude + 1), distance);
                }
                ChannelState quick{predictor, index};
                const unsigned quickNibble = QuickStep(quick, sample);
                referencePredictor = predictor, referenceIndex = index;
                ASSERT_EQ(test_support::ReferenceExpand(referencePredictor, referenceIndex, quickNibble), quick.predictor);
                ASSERT_EQ(quick.stepIndex, referenceIndex);
                ASSERT_EQ(quickNibble & 8, nibble & 8);
                ASSERT_LE(std::abs(int(quickNibble & 7) - int(magnitude)), 1);
            }
        }
    }
}

// The step index fitted to a change is the first whose step is not below
// it, or the top one; raised from a given index to fit half a change, the
// first from there whose step is at least half of it: for every change a
// pair of samples can make.
TEST(Ima4Codec, FittedStepIndexesAreTheFirstStepsThatFit) {
    for (std::int32_t change = 0; change <= 65535; ++change) {
        std::int32_t first = 0;
        while (first < kMaxStepIndex && kStepTable[first] < change) ++first;
        ASSERT_EQ(FittedStepIndex(change), first) << "change " << change;
        for (std::int32_t from = 0; from <= kMaxStepIndex; ++from) {
            std::int32_t raised = from;
            while (raised < kMaxStepIndex && 2 * kStepTable[raised] < change) ++raised;
            ASSERT_EQ(StepIndexFitting(from, change), raised) << "change " << change << " from " << from;
        }
    }
}

// The quick step's vector path, called directly, writes what the scalar
// path writes, run for run: from starts at the smallest and largest step
// index and at the predictor's rails, on full-scale swings that clip and
// on near silence, in groups that fill the lanes and groups that do not,
// with the samples of one, two and six channels.
TEST(Ima4Codec, VectorQuickRunsMatchTheScalarRunForRun) {
    if (!Avx2Runs()) {
#if defined(__x86_64__) || defined(__i386__)
        QORA_CANNOT_RUN("this processor does not run AVX2");
#else
        return;  // only the scalar path exists
#endif
    }
    std::mt19937 random(7);
    const std::int32_t predictors[] = {-32768, -20000, -1, 0, 127, 32767};
    for (unsigned stride : {1u, 2u, 6u}) {
        for (unsigned count : {1u, 5u, kQuickRunsTogether}) {
            for (unsigned trial = 0; trial < 24; ++trial) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << count << " runs, trial " << trial);
                Samples samples(64 * stride * kQuickRunsTogether);
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    switch (trial % 4) {
                        case 0: samples[i] = std::int16_t(random()); break;
                        case 1: samples[i] = (i / (3 * stride)) % 2 ? 32767 : -32768; break;
                        case 2: samples[i] = std::int16_t(int(random() % 7) - 3); break;
                        default: samples[i] = std::int16_t(30000 * test_support::Sine(double(i) * 0.3 / stride));
                    }
                }
                std::uint8_t scalarBlocks[kQuickRunsTogether][kBytesPerChannelPacket] = {};
                std::uint8_t vectorBlocks[kQuickRunsTogether][kBytesPerChannelPacket] = {};
                QuickRun scalar[kQuickRunsTogether], vector[kQuickRunsTogether];
                for (unsigned k = 0; k < count; ++k) {
                    const std::int32_t index = k == 0 ? 0 : k == 1 ? kMaxStepIndex : std::int32_t(random() % 89);
                    const std::int32_t predictor = predictors[(trial + k) % 6];
                    const std::int16_t* from = samples.data() + std::size_t(k) * 64 * stride + k % stride;
                    scalar[k] = QuickRun{ChannelState{predictor & ~0x7F, index}, from, scalarBlocks[k], ChannelState{}};
                    vector[k] = QuickRun{ChannelState{predictor & ~0x7F, index}, from, vectorBlocks[k], ChannelState{}};
                }
                EncodeQuickRunsScalar(scalar, count, stride);
                EncodeQuickRunsAvx2(vector, count, stride);
                for (unsigned k = 0; k < count; ++k) {
                    SCOPED_TRACE(testing::Message() << "run " << k);
                    ASSERT_EQ(Hex({scalarBlocks[k], scalarBlocks[k] + kBytesPerChannelPacket}),
                              Hex({vectorBlocks[k], vectorBlocks[k] + kBytesPerChannelPacket}));
                    ASSERT_EQ(scalar[k].end.predictor, vector[k].end.predictor);
                    ASSERT_EQ(scalar[k].end.stepIndex, vector[k].end.stepIndex);
                }
            }
        }
    }
}

struct Vector {
    const char* what;
    Samples mono;
    const char* packets;  // the encoder's bytes, in hexadecimal
    double minimumSnrDb;
};

// Known PCM in, known packets out. The packets are the encoder's own output,
// recorded once: they detect a change in its choices, not a fault, and are
// regenerated when the encoder is meant to change. What shows the packets
// sound: every vector decodes the same with both kinds of the independent
// decoder and lies within its error bound of the source.
TEST(Ima4Codec, ReferenceVectors) {
    const Vector vectors[] = {
        {"silence", Samples(64, 0),
         "00000000000000000000000000000000000000000000000000000000000000000000", 200},
        {"full-scale square wave", Generate(128, [](std::size_t i) { return std::int16_t(i / 8 % 2 ? -32768 : 32767); }),
         
         "7fd500000000ff88888847000000cf88888847000000cf88888847000000cf8888887fd500000000ff88888847000000cf88888847000000cf88888847000000cf888888", 9},
        {"clipping at both ends",
         Generate(128, [](std::size_t i) { return std::int16_t(i < 64 ? std::min<long>(32767, long(i) * 2000) : std::max<long>(-32768, 32767 - long(i - 64) * 4000)); }),
         
         "00b578333453323334432300000000000000000000000000000000000000000000007fbee0bbadbbcbcbbbcbab8888888888888888888888888888888888888888888888", 45},
        {"alternation up to step index 88", Generate(128, [](std::size_t i) { return std::int16_t(i % 2 ? -30000 : 30000); }),
         
         "7558f0f6f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f77558f0f6f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7", 23},
        {"negative predictor", Generate(128, [](std::size_t i) { return std::int16_t(-12345 - long(i % 3)); }), 
         "d0168b08808008088008808018999119900119900119900119900119900119900119d0178b00088880008880008891109901199001199001199001199001199001199001", 34},
        {"sine", Generate(128, [](std::size_t i) { return std::int16_t(std::floor(10000 * test_support::Sine(i * 0.1425) + 0.5)); }),
         
         "00b368332423120198cbccbcadacbbbbbbaa891053443444334323331211a8dadbbc0c38b8bcacbbabaa89105253344433432333220198cbdccbbcdbbababbaa89105253", 37},
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.what);
        const std::vector<std::uint8_t> packets = Encode(vector.mono, 1);
        EXPECT_EQ(Hex(packets), vector.packets);
        const Samples restarted = DecodeIma4(packets.data(), packets.size() / 34, 1, PacketStart::Restart);
        const Samples carried = DecodeIma4(packets.data(), packets.size() / 34, 1, PacketStart::CarryOver);
        EXPECT_EQ(restarted, carried);
        EXPECT_GE(test_support::SnrDb(vector.mono, restarted, vector.mono.size()), vector.minimumSnrDb);
    }
}

struct Signal {
    const char* what;
    double (*value)(std::size_t i, unsigned channel, std::mt19937& random);
    double minimumSnrDb;  // measured, with a margin
};

Samples Render(const Signal& signal, std::size_t packets, unsigned channels) {
    std::mt19937 random(channels);
    Samples source(64 * packets * channels);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double value = signal.value(i / channels, unsigned(i % channels), random);
        source[i] = std::int16_t(std::max(-32768.0, std::min(32767.0, std::floor(value + 0.5))));
    }
    return source;
}

// Many packets of several kinds of signal, at several channel counts and
// numbers of packets per call: both kinds of decoder give exactly the same
// samples, close to the source.
TEST(Ima4Codec, BothDecoderKindsAgreeOnEverySample) {
    const Signal signals[] = {
        {"tones", [](std::size_t i, unsigned c, std::mt19937&) { return 12000 * test_support::Sine(i * 0.031 * (c + 1)) + 6000 * test_support::Sine(i * 0.27); }, 30},
        {"quiet tone", [](std::size_t i, unsigned c, std::mt19937&) { return 40 * test_support::Sine(i * 0.05 + c); }, 15},
        // Packets after packets at the smallest step, where the decoders'
        // rule bars starting the next one at it too: settling the last
        // sample before it would cost a tenth of the signal.
        {"near silence", [](std::size_t i, unsigned c, std::mt19937&) {
             return 1.6 * test_support::Sine(i * 0.0105 + c) + 1.0 * test_support::Sine(i * 0.029);
         }, 20},
        {"noise", [](std::size_t, unsigned, std::mt19937& r) { return double(std::int16_t(r())); }, 5},
        {"bursts", [](std::size_t i, unsigned c, std::mt19937& r) { return (i / 700 + c) % 2 ? double(std::int16_t(r())) / 2 : 0.0; }, 5},
        {"full scale", [](std::size_t i, unsigned, std::mt19937&) { return 40000 * test_support::Sine(i * 0.01); }, 20},
        // 6 dB into clipping: the rails, where a large step costs nothing,
        // must not scare the start's choice away from large steps.
        {"clipped tone", [](std::size_t i, unsigned c, std::mt19937&) { return 65534 * test_support::Sine(i * (0.0627 + 0.01 * c)); }, 24},
        {"square", [](std::size_t i, unsigned c, std::mt19937&) { return (i / (8 + c)) % 2 ? 32767.0 : -32768.0; }, 9},
    };
    for (const Signal& signal : signals) {
        for (unsigned channels : {1u, 2u, 3u, 6u}) {
            const Samples source = Render(signal, 40, channels);
            for (std::size_t packetsPerCall : {1u, 13u, 40u}) {
                SCOPED_TRACE(testing::Message() << signal.what << ", " << channels << " channels, " << packetsPerCall
                                                << " packets per call");
                const std::vector<std::uint8_t> packets = Encode(source, channels, packetsPerCall);
                ASSERT_EQ(packets.size(), 40u * 34 * channels);
                const Samples restarted = DecodeIma4(packets.data(), 40, channels, PacketStart::Restart);
                const Samples carried = DecodeIma4(packets.data(), 40, channels, PacketStart::CarryOver);
                EXPECT_TRUE(restarted == carried);
                EXPECT_GE(test_support::SnrDb(source, restarted, source.size()), signal.minimumSnrDb);
            }
        }
    }
}

// The squared error of a chain's nibbles decoded from its start by the
// independent decoder; `end` is where that decoder stands after them.
std::uint64_t ChainError(const Samples& source, unsigned stride, const Chain& chain, ChannelState* end = nullptr) {
    std::int32_t predictor = chain.start.predictor, index = chain.start.stepIndex;
    std::uint64_t error = 0;
    for (unsigned t = 0; t < 64; ++t) {
        const std::int32_t decoded = test_support::ReferenceExpand(predictor, index, (chain.nibbles[t / 2] >> (4 * (t % 2))) & 15);
        const std::int64_t difference = source[chain.firstSample + t * stride] - decoded;
        error += std::uint64_t(difference * difference);
    }
    if (end) *end = ChannelState{predictor, index};
    return error;
}

// The standard quantiser's nibbles for a chain from a given start.
Chain StandardFrom(const Samples& source, unsigned stride, Chain chain) {
    ChannelState state = chain.start;
    for (unsigned t = 0; t < 64; t += 2) {
        const unsigned low = CausalStep(state, source[chain.firstSample + t * stride]);
        chain.nibbles[t / 2] = std::uint8_t(low | CausalStep(state, source[chain.firstSample + (t + 1) * stride]) << 4);
    }
    return chain;
}

// On every chain of every kind of signal, whatever decoders held before it,
// the search starts where both kinds of decoder agree, its nibbles decode
// (independently) to the state it reports, and its error is never above
// the standard quantiser's from the header it chose. Over each signal it
// does far better than that quantiser, which a search that had stopped
// searching would not.
TEST(Ima4Codec, SearchBeatsTheStandardQuantiserFromItsOwnHeader) {
    struct Case {
        Signal signal;
        double minimumGainDb;  // over the standard quantiser, the whole signal: about half of what it measured
    };
    const Case cases[] = {
        {{"noise", [](std::size_t, unsigned, std::mt19937& r) { return double(std::int16_t(r())); }, 0}, 0.8},
        {{"quiet noise", [](std::size_t, unsigned, std::mt19937& r) { return double(int(r() % 9) - 4); }, 0}, 0},
        {{"music-like", [](std::size_t i, unsigned c, std::mt19937& r) {
             return 9000 * test_support::Sine(i * 0.013 * (c + 1)) + 4000 * test_support::Sine(i * 0.37) + 300 * test_support::Sine(i * 1.9) +
                    double(int(r() % 201) - 100);
         }, 0}, 0.25},
        {{"attacks", [](std::size_t i, unsigned c, std::mt19937&) {
             const double envelope = std::exp(-double(i % 300) / 40.0);
             return 20000 * envelope * test_support::Sine(i * (0.21 + 0.05 * c));
         }, 0}, 0},
        {{"square", [](std::size_t i, unsigned c, std::mt19937&) { return (i / (3 + c)) % 2 ? 32767.0 : -32768.0; }, 0}, 0.05},
        {{"clipped", [](std::size_t i, unsigned c, std::mt19937&) { return 65534 * test_support::Sine(i * (0.0627 + 0.01 * c)); }, 0}, 1.5},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        const Signal& signal = c.signal;
        for (unsigned channels : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << signal.what << ", " << channels << " channels");
            constexpr std::size_t kPackets = 60;
            const Samples source = Render(signal, kPackets, channels);
            std::vector<Chain> chains(kPackets * channels);
            for (std::size_t k = 0; k < chains.size(); ++k) {
                chains[k].firstSample = (k / channels) * 64 * channels + k % channels;
                // Unknown, or a running state near the packet's first sample
                // at an index the search would like, or anywhere.
                const std::int32_t first = source[chains[k].firstSample];
                switch (k % 3) {
                    case 0: chains[k].before = ChannelState{0, -1}; break;
                    case 1: chains[k].before = ChannelState{quantizer::Clip16(first + std::int32_t(random() % 255) - 127), std::int32_t(k % 89)}; break;
                    default: chains[k].before = ChannelState{std::int32_t(random() % 65536) - 32768, std::int32_t(random() % 89)};
                }
            }
            SearchChainsScalar(source.data(), channels, chains.data(), chains.size());
            double searched = 0, standard = 0;
            for (const Chain& chain : chains) {
                ASSERT_TRUE(quantizer::DecodersAgree(chain.before, chain.start)) << "chain at " << chain.firstSample;
                ASSERT_EQ(chain.start.predictor & 0x7F, 0);
                ChannelState end{};
                const std::uint64_t error = ChainError(source, channels, chain, &end);
                ASSERT_EQ(end.predictor, chain.end.predictor);
                ASSERT_EQ(end.stepIndex, chain.end.stepIndex);
                const std::uint64_t standardError = ChainError(source, channels, StandardFrom(source, channels, chain));
                ASSERT_LE(error, standardError) << "chain at " << chain.firstSample;
                searched += double(error);
                standard += double(standardError);
            }
            if (standard > 0) {
                EXPECT_GE(10 * std::log10(standard / std::max(searched, 1.0)), c.minimumGainDb);
            }
        }
    }
}

// Each vector path this processor runs, called directly, writes what the
// scalar path writes, chain for chain: on signals that reach the smallest
// and the largest step index (where a lowered or raised index stops), with
// every kind of running state before, in groups that fill the lanes and
// groups that do not.
TEST(Ima4Codec, VectorSearchesMatchTheScalarSearchChainForChain) {
    struct Path {
        const char* name;
        bool (*runs)();
        void (*search)(const std::int16_t*, unsigned, Chain*, std::size_t, search::Trellis&);
    };
    const Path paths[] = {{"AVX2", Avx2Runs, SearchChainsAvx2}, {"SSE4.1", Sse41Runs, SearchChainsSse41}};
    const Signal signals[] = {
        {"silence", [](std::size_t, unsigned, std::mt19937&) { return 0.0; }, 0},
        {"quiet noise", [](std::size_t, unsigned, std::mt19937& r) { return double(int(r() % 9) - 4); }, 0},
        {"music-like", [](std::size_t i, unsigned c, std::mt19937& r) {
             return 9000 * test_support::Sine(i * 0.013 * (c + 1)) + 4000 * test_support::Sine(i * 0.37) + double(int(r() % 201) - 100);
         }, 0},
        {"attacks", [](std::size_t i, unsigned c, std::mt19937&) {
             return 20000 * std::exp(-double(i % 300) / 40.0) * test_support::Sine(i * (0.21 + 0.05 * c));
         }, 0},
        {"noise", [](std::size_t, unsigned, std::mt19937& r) { return double(std::int16_t(r())); }, 0},
        {"square", [](std::size_t i, unsigned c, std::mt19937&) { return (i / (3 + c)) % 2 ? 32767.0 : -32768.0; }, 0},
        {"clipped", [](std::size_t i, unsigned c, std::mt19937&) { return 65534 * test_support::Sine(i * (0.0627 + 0.01 * c)); }, 0},
        {"impulses", [](std::size_t i, unsigned c, std::mt19937&) { return (i + c) % 97 == 0 ? 32767.0 : 0.0; }, 0},
    };
    const std::unique_ptr<search::Trellis> trellis = std::make_unique<search::Trellis>();
    bool anyRan = false;
    for (const Path& path : paths) {
        if (!path.runs()) continue;
        anyRan = true;
        for (const Signal& signal : signals) {
            // 1 packet of 1 channel: fewer chains than lanes; 15 of 3: not a multiple of them.
            for (unsigned channels : {1u, 3u}) {
                const std::size_t packets = channels == 1 ? 1 : 15;
                SCOPED_TRACE(testing::Message() << path.name << ", " << signal.what << ", " << channels << " channels");
                const Samples source = Render(signal, packets, channels);
                std::mt19937 random(channels);
                std::vector<Chain> scalar(packets * channels);
                for (std::size_t k = 0; k < scalar.size(); ++k) {
                    scalar[k].firstSample = (k / channels) * 64 * channels + k % channels;
                    const std::int32_t first = source[scalar[k].firstSample];
                    switch (k % 3) {
                        case 0: scalar[k].before = ChannelState{0, -1}; break;
                        case 1: scalar[k].before = ChannelState{quantizer::Clip16(first + std::int32_t(random() % 255) - 127), std::int32_t(k % 89)}; break;
                        default: scalar[k].before = ChannelState{std::int32_t(random() % 65536) - 32768, std::int32_t(random() % 89)};
                    }
                }
                std::vector<Chain> vector = scalar;
                SearchChainsScalar(source.data(), channels, scalar.data(), scalar.size(), *trellis);
                path.search(source.data(), channels, vector.data(), vector.size(), *trellis);
                for (std::size_t k = 0; k < scalar.size(); ++k) {
                    SCOPED_TRACE(testing::Message() << "chain " << k);
                    ASSERT_EQ(scalar[k].start.predictor, vector[k].start.predictor);
                    ASSERT_EQ(scalar[k].start.stepIndex, vector[k].start.stepIndex);
                    ASSERT_EQ(Hex({scalar[k].nibbles, scalar[k].nibbles + 32}), Hex({vector[k].nibbles, vector[k].nibbles + 32}));
                    ASSERT_EQ(scalar[k].error, vector[k].error);
                    ASSERT_EQ(scalar[k].end.predictor, vector[k].end.predictor);
                    ASSERT_EQ(scalar[k].end.stepIndex, vector[k].end.stepIndex);
                    ASSERT_EQ(scalar[k].beforeLast.predictor, vector[k].beforeLast.predictor);
                    ASSERT_EQ(scalar[k].beforeLast.stepIndex, vector[k].beforeLast.stepIndex);
                }
            }
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    if (!anyRan) QORA_CANNOT_RUN("this processor runs neither AVX2 nor SSE4.1");
#else
    (void)anyRan;
#endif
}

}  // namespace
