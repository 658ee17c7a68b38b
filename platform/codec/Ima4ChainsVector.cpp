// The chains eight at a time with AVX2, on x86-64 processors that have it.
// Every lane repeats the scalar quantizer's integer arithmetic exactly.
#include "platform/codec/Ima4Chains.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "platform/codec/Ima4Quantizer.h"

// Turns runs of 64 samples into 4-bit ADPCM nibbles, keeping one chain per 32-bit lane. EncodeAll
// checks that the gathers can index the samples, hands groups of chains to EncodeGroups and leaves
// the remainder to the scalar functions. Within a group, LoadSamples transposes the samples into
// Lanes, ChooseStarts or LoadStarts sets the decoder state, Step advances it sample by sample, and
// Store writes the results back to the chains. The steps must run in that order, since each works
// on the Lanes state left by the one before. Elsewhere than x86-64, the same entry points forward
// to the scalar code.
#define QORA_AVX2 __attribute__((target("avx2")))

namespace platform {
namespace ima4 {

namespace {

// A 256-bit register holds eight 32-bit lanes.
constexpr unsigned kLanes = 8;
constexpr unsigned kInterleaved = 2;

// The same limits as in ExpandNibble, so a lane's predictor stays equal to what a decoder would
// hold.
QORA_AVX2 inline __m256i Clip16(__m256i value) {
    return _mm256_max_epi32(_mm256_min_epi32(value, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
}

QORA_AVX2 inline __m256i HalfSquare(__m256i error) {
    // An error of up to 65535 squares to at most 4294836225, which fits 32 bits only as unsigned.
    // The shift must therefore be the logical one; its result is below 2^31 and can be compared as
    // signed.
    return _mm256_srli_epi32(_mm256_mullo_epi32(error, error), 1);  // the low 32 bits are the square
}

QORA_AVX2 inline __m256i Quarters(__m256i distance, __m256i reciprocal) {
    // A fixed-point multiply rounded to nearest: distance 100 with reciprocal 2300 gives 230000 +
    // 32768 = 262768, and the shift by 16 leaves 4. With both factors at most 65535 the sum still
    // fits 32 unsigned bits, so the logical shift gives a non-negative value and the signed
    // minimum below is right.
    const __m256i quarters =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(distance, reciprocal), _mm256_set1_epi32(32768)), 16);
    // 7 is the largest magnitude a nibble can hold; anything further away saturates there.
    return _mm256_min_epi32(quarters, _mm256_set1_epi32(7));
}

QORA_AVX2 inline __m256i UnsignedLess(__m256i a, __m256i b) {
    // AVX2 compares 32-bit lanes only as signed. Flipping the top bit of both sides maps unsigned
    // order onto signed order: 0 becomes the lowest value and 0xFFFFFFFF the highest.
    const __m256i bias = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    return _mm256_cmpgt_epi32(_mm256_xor_si256(b, bias), _mm256_xor_si256(a, bias));
}

// The lanes' samples at `indexes`, sign-extended from the low half of the
// 32 bits read.
QORA_AVX2 inline __m256i Samples(const std::int16_t* samples, __m256i indexes) {
    // The scale of 2 makes the indexes count 16-bit samples, but each lane reads four bytes. One
    // more sample must therefore be readable after the last one; Encoder::EncodePackets keeps an
    // extra element in its buffer for this.
    const __m256i read = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), indexes, 2);
    return _mm256_srai_epi32(_mm256_slli_epi32(read, 16), 16);
}

// `value` negated where `mask` is all ones.
QORA_AVX2 inline __m256i NegateWhere(__m256i mask, __m256i value) {
    // With a mask of all ones this is ~value + 1, the two's complement negation; with a zero mask
    // both operations change nothing.
    return _mm256_sub_epi32(_mm256_xor_si256(value, mask), mask);
}

struct StepAndReciprocal {
    __m256i step, reciprocal;
};

QORA_AVX2 inline StepAndReciprocal LookUp(__m256i stepIndex) {
    // One gather fetches both numbers: the step in the low half, the reciprocal in the high half.
    // `stepIndex` must already lie within the table, as the gather checks nothing; IndexAfter
    // keeps it there.
    const __m256i packed =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(quantizer::kTables.stepAndReciprocal), stepIndex, 4);
    // The logical shift keeps a reciprocal of 32768 or more positive.
    return StepAndReciprocal{_mm256_and_si256(packed, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(packed, 16)};
}

QORA_AVX2 inline __m256i QuarterSquare(__m256i error) {
    // A quarter rather than a half, so that Step can add two of them: for errors of up to 65535
    // each is at most 1073709056, and the sum of 2147418112 is still below 2^31.
    return _mm256_srli_epi32(_mm256_mullo_epi32(error, error), 2);  // the low 32 bits are the square
}

// quantizer::EstimatedNearestQuarterSquare, lane for lane, with the step
// index's step and reciprocal.
QORA_AVX2 inline __m256i EstimatedNearestQuarterSquare(__m256i predictor, const StepAndReciprocal& row, __m256i sample) {
    const __m256i distance = _mm256_abs_epi32(_mm256_sub_epi32(sample, predictor));
    const __m256i quarters = Quarters(distance, row.reciprocal);
    // Magnitude q stands for about (2q + 1) eighths of a step. With step 16 and q = 3 that is 112
    // >> 3 = 14, the same as the decoder's 2 + 8 + 4. With step 7 it is 49 >> 3 = 6 where the
    // decoder adds 0 + 3 + 1 = 4, because it truncates each part; this, and the missing clip to 16
    // bits, makes the result an estimate.
    const __m256i outerLevel = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(quarters, quarters), _mm256_set1_epi32(1)), row.step);
    // Two eighths less is the next magnitude down. For q = 0 it comes to minus one eighth, the
    // smallest step across zero, which is why the shift below has to be arithmetic.
    const __m256i innerLevel = _mm256_sub_epi32(outerLevel, _mm256_add_epi32(row.step, row.step));
    const __m256i outer = _mm256_sub_epi32(distance, _mm256_srai_epi32(outerLevel, 3));
    const __m256i inner = _mm256_sub_epi32(distance, _mm256_srai_epi32(innerLevel, 3));
    return _mm256_min_epi32(QuarterSquare(outer), QuarterSquare(inner));  // below 2^31: signed compares do
}

// A step's parts that every magnitude's difference adds from.
struct StepParts {
    __m256i step, half, quarter, eighth;
};

QORA_AVX2 inline StepParts PartsOf(__m256i step) {
    // Each part is truncated on its own, as in ExpandNibble: step 7 gives 3, 1 and 0. Shifting a
    // sum instead would drift from the decoder.
    return StepParts{step, _mm256_srli_epi32(step, 1), _mm256_srli_epi32(step, 2), _mm256_srli_epi32(step, 3)};
}

// The decoder's difference for a nibble magnitude (0 to 7): the magnitude's
// bits pick the parts, as the decoder adds them.
QORA_AVX2 inline __m256i Difference(__m256i magnitude, const StepParts& parts) {
    // The permute serves as an eight-entry table indexed by the magnitude, giving a mask of all
    // ones where the bit is set. Magnitude 5 selects the step and its quarter, so step 16 yields 2
    // + 16 + 4 = 22.
    const __m256i four = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1), magnitude);
    const __m256i two = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1), magnitude);
    const __m256i one = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1), magnitude);
    return _mm256_add_epi32(_mm256_add_epi32(parts.eighth, _mm256_and_si256(four, parts.step)),
                            _mm256_add_epi32(_mm256_and_si256(two, parts.half), _mm256_and_si256(one, parts.quarter)));
}

// The step index after a nibble of `magnitude`, kept within the table.
QORA_AVX2 inline __m256i IndexAfter(__m256i stepIndex, __m256i magnitude) {
    // Eight entries are enough because the IMA index table repeats for nibbles 8 to 15: the sign
    // does not affect the step index.
    const __m256i change = _mm256_permutevar8x32_epi32(
        _mm256_setr_epi32(kIndexTable[0], kIndexTable[1], kIndexTable[2], kIndexTable[3], kIndexTable[4], kIndexTable[5],
                          kIndexTable[6], kIndexTable[7]),
        magnitude);
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(stepIndex, change), _mm256_setzero_si256()),
                            _mm256_set1_epi32(kMaxStepIndex));
}

// Whether 32-bit lane indexes reach every chain's samples.
bool Indexable(unsigned stride, const Chain* chains, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        // The bound is one stride beyond the last sample read, because LoadSamples advances its
        // indexes once more after the final gather. That addition must not overflow a signed
        // 32-bit lane either.
        if (chains[k].firstSample + std::size_t(kFramesPerPacket) * stride > std::size_t(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
    }
    return true;
}

// One lane per chain.
struct Lanes {
    // The extra row lets Step load the row after `t` without a special case for the last sample.
    alignas(32) std::int32_t in[kFramesPerPacket + 1][kLanes];  // the samples, and nothing after the last
    alignas(32) std::int32_t nibbles[kFramesPerPacket][kLanes];
    // The decoder's state after the nibbles chosen so far; `row` has to be replaced whenever
    // `stepIndex` is, since Step reads the step from it.
    __m256i predictor;
    __m256i stepIndex;
    StepAndReciprocal row;  // of the step index
    // The state just before the final nibble, set only by Step<false>. Ima4Codec's
    // SettleLastSample starts from it to choose that nibble again.
    __m256i predictorBeforeLast, stepIndexBeforeLast;
};

QORA_AVX2 inline __m256i LoadLanes(const std::int32_t* values) {
    // An aligned load: `values` must sit on a 32-byte boundary, hence the alignas on the arrays
    // passed here.
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
}

// Gathers the chains' samples into the lanes, sample by sample.
QORA_AVX2 inline void LoadSamples(const std::int16_t* samples, unsigned stride, const Chain* chains, Lanes& lanes) {
    alignas(32) std::int32_t firsts[kLanes];
    // The narrowing loses nothing, because EncodeAll comes here only after Indexable has held.
    for (unsigned lane = 0; lane < kLanes; ++lane) firsts[lane] = std::int32_t(chains[lane].firstSample);
    __m256i indexes = LoadLanes(firsts);
    const __m256i strideVector = _mm256_set1_epi32(std::int32_t(stride));
    for (unsigned t = 0; t < kFramesPerPacket; ++t) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.in[t]), Samples(samples, indexes));
        indexes = _mm256_add_epi32(indexes, strideVector);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.in[kFramesPerPacket]), _mm256_setzero_si256());
}

// The counterpart of ChooseStarts for starts already set by the caller. It fills the same three
// fields, and the step indexes must be within the table for the lookup.
QORA_AVX2 inline void LoadStarts(const Chain* chains, Lanes& lanes) {
    alignas(32) std::int32_t values[2][kLanes];
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        values[0][lane] = chains[lane].start.predictor;
        values[1][lane] = chains[lane].start.stepIndex;
    }
    lanes.predictor = LoadLanes(values[0]);
    lanes.stepIndex = LoadLanes(values[1]);
    lanes.row = LookUp(lanes.stepIndex);
}

QORA_AVX2 inline void Store(const Lanes& lanes, Chain* chains) {
    alignas(32) std::int32_t values[4][kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[0]), lanes.predictor);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[1]), lanes.stepIndex);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[2]), lanes.predictorBeforeLast);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[3]), lanes.stepIndexBeforeLast);
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        Chain& chain = chains[lane];
        for (unsigned t = 0; t < kFramesPerPacket; t += 2) {
            // The earlier sample goes into the low nibble: 3 followed by 10 is stored as 0xA3.
            chain.nibbles[t / 2] = std::uint8_t(lanes.nibbles[t][lane] | (lanes.nibbles[t + 1][lane] << 4));
        }
        chain.end = ChannelState{values[0][lane], values[1][lane]};
        chain.beforeLast = ChannelState{values[2][lane], values[3][lane]};
    }
}

// quantizer::ChooseNibble for sample `t` of eight chains, lane for lane.
// The lookahead stays within the packet: none for the last sample.
template <bool lookahead>
QORA_AVX2 __attribute__((always_inline)) inline void Step(unsigned t, Lanes& lanes) {
    const __m256i sample = LoadLanes(lanes.in[t]), next = LoadLanes(lanes.in[t + 1]);
    const __m256i predictor = lanes.predictor, stepIndex = lanes.stepIndex;
    // Only the last sample is encoded without lookahead, so this branch saves the state exactly
    // once per packet.
    if (!lookahead) {
        lanes.predictorBeforeLast = predictor;
        lanes.stepIndexBeforeLast = stepIndex;
    }
    const __m256i seven = _mm256_set1_epi32(7), eight = _mm256_set1_epi32(8);

    const __m256i delta = _mm256_sub_epi32(sample, predictor);
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), delta);
    const StepAndReciprocal row = lanes.row;
    const StepParts parts = PartsOf(row.step);
    const __m256i quarters = Quarters(_mm256_abs_epi32(delta), row.reciprocal);
    // Positions order the sixteen nibbles from most negative to most positive: 0 to 7 are
    // magnitudes 7 to 0 below the predictor, 8 to 15 magnitudes 0 to 7 above it. With quarters at
    // 2, a negative difference starts at position 4 (magnitude 3, one beyond the nearest) and a
    // positive one at 9 (magnitude 1, one short of it). The limits keep a run of kCandidates
    // positions within 0 to 15.
    const __m256i negativeStart = _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(6), quarters), _mm256_setzero_si256());
    const __m256i positiveStart =
        _mm256_min_epi32(_mm256_add_epi32(seven, quarters), _mm256_set1_epi32(16 - quantizer::kCandidates));
    const __m256i start = _mm256_blendv_epi8(positiveStart, negativeStart, negative);

    // Above any error sum reached here, so the first candidate tried always replaces these initial
    // values.
    __m256i bestError = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
    __m256i bestPosition = start, bestPredictor = predictor, bestNextIndex = stepIndex;
    StepAndReciprocal bestNextRow = row;
#pragma GCC unroll 4
    for (unsigned k = 0; k < quantizer::kCandidates; ++k) {
        // The comparison further down is strict, so on equal errors the candidate tried earlier
        // wins. Changing the order of the offsets can therefore change the output.
        const __m256i position = _mm256_add_epi32(start, _mm256_set1_epi32(std::int32_t(quantizer::kCandidateOrder[k])));
        // The entry at `position`: below 8, magnitude 7 - position, negative.
        const __m256i below = _mm256_cmpgt_epi32(eight, position);
        // One of the two differences is negative and the other is the magnitude: position 3 gives
        // max(-5, 4) = 4, position 12 gives max(4, -5) = 4.
        const __m256i magnitude = _mm256_max_epi32(_mm256_sub_epi32(position, eight), _mm256_sub_epi32(seven, position));
        const __m256i candidate = Clip16(_mm256_add_epi32(predictor, NegateWhere(below, Difference(magnitude, parts))));
        const __m256i nextIndex = IndexAfter(stepIndex, magnitude);
        __m256i error = QuarterSquare(_mm256_sub_epi32(sample, candidate));
        StepAndReciprocal nextRow = row;
        if (lookahead) {
            // The candidate's cost includes how closely the next sample could be reached from the
            // state it leads to, so a slightly worse fit now can win.
            nextRow = LookUp(nextIndex);
            error = _mm256_add_epi32(error, EstimatedNearestQuarterSquare(candidate, nextRow, next));
        }
        const __m256i better = _mm256_cmpgt_epi32(bestError, error);  // below 2^31: signed compares do
        bestError = _mm256_min_epi32(bestError, error);
        // Without lookahead `row` is left as it was; nothing reads it after the last sample.
        if (lookahead) {
            bestNextRow.step = _mm256_blendv_epi8(bestNextRow.step, nextRow.step, better);
            bestNextRow.reciprocal = _mm256_blendv_epi8(bestNextRow.reciprocal, nextRow.reciprocal, better);
        }
        bestPosition = _mm256_blendv_epi8(bestPosition, position, better);
        bestPredictor = _mm256_blendv_epi8(bestPredictor, candidate, better);
        bestNextIndex = _mm256_blendv_epi8(bestNextIndex, nextIndex, better);
    }
    lanes.predictor = bestPredictor;
    lanes.stepIndex = bestNextIndex;
    lanes.row = bestNextRow;  // looked up already for the lookahead
    // quantizer::NibbleAt
    const __m256i below = _mm256_cmpgt_epi32(eight, bestPosition);
    // Position 4 becomes 15 - 4 = 11, the sign bit 8 plus magnitude 3; position 11 becomes plain
    // 3.
    const __m256i nibble = _mm256_blendv_epi8(_mm256_sub_epi32(bestPosition, eight),
                                              _mm256_sub_epi32(_mm256_set1_epi32(15), bestPosition), below);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.nibbles[t]), nibble);
}

// quantizer::NearestStep, lane for lane; returns quantizer::TrialError of
// its error. Of the two reconstructions either side of the sample, the
// outer is the magnitude of `quarters` on the side of the difference, the
// inner the one next to it towards zero (across zero from 0). In the table's
// order the inner comes first for a positive difference, the outer for a
// negative one; the second wins only when it is strictly better.
QORA_AVX2 inline __m256i NearestStep(__m256i& predictor, __m256i& stepIndex, __m256i sample) {
    const __m256i delta = _mm256_sub_epi32(sample, predictor);
    const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), delta);
    const StepAndReciprocal row = LookUp(stepIndex);
    const __m256i quarters = Quarters(_mm256_abs_epi32(delta), row.reciprocal);
    const __m256i lower = _mm256_max_epi32(_mm256_sub_epi32(quarters, _mm256_set1_epi32(1)), _mm256_setzero_si256());
    // At magnitude 0 there is nothing nearer to zero on the same side, so `inner` becomes
    // magnitude 0 with the opposite sign; the exclusive or below flips it.
    const __m256i zero = _mm256_cmpeq_epi32(quarters, _mm256_setzero_si256());
    const StepParts parts = PartsOf(row.step);
    const __m256i outer = Clip16(_mm256_add_epi32(predictor, NegateWhere(negative, Difference(quarters, parts))));
    const __m256i inner =
        Clip16(_mm256_add_epi32(predictor, NegateWhere(_mm256_xor_si256(negative, zero), Difference(lower, parts))));
    const __m256i outerError = HalfSquare(_mm256_sub_epi32(sample, outer));
    const __m256i innerError = HalfSquare(_mm256_sub_epi32(sample, inner));
    const __m256i outerStrictlyBetter = _mm256_cmpgt_epi32(innerError, outerError);  // below 2^31: signed compares do
    const __m256i innerStrictlyBetter = _mm256_cmpgt_epi32(outerError, innerError);
    // Equal errors go to whichever comes first in table order. For a negative difference that is
    // the outer one, hence "inner not strictly better"; for a positive one the outer must be
    // strictly better.
    const __m256i takeOuter =
        _mm256_blendv_epi8(outerStrictlyBetter, _mm256_xor_si256(innerStrictlyBetter, _mm256_set1_epi32(-1)), negative);
    predictor = _mm256_blendv_epi8(inner, outer, takeOuter);
    const __m256i magnitude = _mm256_blendv_epi8(lower, quarters, takeOuter);
    stepIndex = IndexAfter(stepIndex, magnitude);
    // Together with the half square this is an eighth of the squared error, at most 536854528,
    // which leaves room for ChooseStarts to add up several.
    return _mm256_srli_epi32(_mm256_min_epi32(outerError, innerError), 2);
}

// The first step index whose step is not below `change`.
QORA_AVX2 inline __m256i FittedStepIndex(__m256i change) {
    __m256i fitted = _mm256_setzero_si256();
    for (int index = 0; index < kMaxStepIndex; ++index) {
        // A true comparison is -1, so subtracting it counts the steps below `change`; as the table
        // ascends, that count is the index sought. With steps 7, 8, 9 a change of 9 counts two and
        // gives index 2. The loop stops short of the last entry, so a change larger than every
        // step still gives kMaxStepIndex.
        fitted = _mm256_sub_epi32(fitted, _mm256_cmpgt_epi32(change, _mm256_set1_epi32(kStepTable[index])));
    }
    return fitted;
}

// ChooseStartsScalar, lane for lane: sets the chains' starts, and the
// lanes' state to the starts.
QORA_AVX2 inline void ChooseStarts(Chain* chains, Lanes& lanes) {
    __m256i firstLargest = _mm256_setzero_si256(), largest = _mm256_setzero_si256();
    for (unsigned i = 1; i < kFramesPerPacket; ++i) {
        // The largest jump between neighbouring samples so far; it tells how large a step the
        // packet needs.
        largest = _mm256_max_epi32(largest, _mm256_abs_epi32(_mm256_sub_epi32(LoadLanes(lanes.in[i]), LoadLanes(lanes.in[i - 1]))));
        if (i == quantizer::kStartChanges) firstLargest = largest;
    }
    const __m256i fitted = FittedStepIndex(firstLargest);
    const __m256i fittedToPacket = FittedStepIndex(largest);
    // quantizer::HeaderPredictorNear
    const __m256i first = LoadLanes(lanes.in[0]);
    // Clearing the low seven bits rounds down for negative values too: -100 becomes -128.
    // PutHeader stores only the bits above them, so a start that was not a multiple of 128 would
    // differ from what a decoder reads.
    const __m256i below = _mm256_and_si256(first, _mm256_set1_epi32(~0x7F));
    const __m256i raised = _mm256_add_epi32(below, _mm256_set1_epi32(128));
    // The nearer multiple wins, the upper one at a tie: 150 is 22 above 128 and stays there, while
    // 200 is 72 above and goes to 256. The second condition refuses a raised value that the header
    // cannot hold.
    const __m256i keepBelow = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(64), _mm256_sub_epi32(first, below)),
                                              _mm256_cmpgt_epi32(raised, _mm256_set1_epi32(quantizer::kHighestHeaderPredictor)));
    const __m256i startPredictor = _mm256_blendv_epi8(raised, below, keepBelow);
    __m256i triedIndex[quantizer::kStartsTried], errors[quantizer::kStartsTried];
    __m256i predictor[quantizer::kStartsTried], index[quantizer::kStartsTried];
    for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
        // Trial 0 is fitted to the whole packet, the others to its opening: trial 1 one index
        // below the fit, trial 2 at the fit, and so on upwards. The limits can make trials
        // coincide: with a fit of 0, trials 1 and 2 both use index 0.
        triedIndex[i] =
            i == 0 ? fittedToPacket
                   : _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(fitted, _mm256_set1_epi32(std::int32_t(i) - 2)),
                                                       _mm256_setzero_si256()),
                                      _mm256_set1_epi32(kMaxStepIndex));
        predictor[i] = startPredictor;
        index[i] = triedIndex[i];
        errors[i] = _mm256_setzero_si256();
    }
    // Sample by sample, so that the trials' chains of dependent steps overlap.
    for (unsigned t = 0; t < quantizer::kStartTrialSamples; ++t) {
        const __m256i sample = LoadLanes(lanes.in[t]);
        for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
            // Each trial carries its own predictor and index forward, as a decoder would, and sums
            // its errors over the opening samples.
            errors[i] = _mm256_add_epi32(errors[i], NearestStep(predictor[i], index[i], sample));
        }
    }
    __m256i bestError = errors[0], bestIndex = triedIndex[0];
    for (unsigned i = 1; i < quantizer::kStartsTried; ++i) {
        // The sums may pass 2^31, so they need the unsigned comparison. A tie keeps the earlier
        // trial.
        const __m256i better = UnsignedLess(errors[i], bestError);
        bestError = _mm256_blendv_epi8(bestError, errors[i], better);
        bestIndex = _mm256_blendv_epi8(bestIndex, triedIndex[i], better);
    }
    // All ones is the largest unsigned error, so any trial below it with a different index takes
    // over. If none had a different index, `otherIndex` would remain the best one.
    __m256i otherError = _mm256_set1_epi32(-1), otherIndex = bestIndex;
    for (unsigned i = 0; i < quantizer::kStartsTried; ++i) {
        // Compares step indexes rather than trial numbers, since two trials may share an index and
        // the second choice has to differ in it.
        const __m256i sameIndex = _mm256_cmpeq_epi32(triedIndex[i], bestIndex);
        const __m256i take = _mm256_andnot_si256(sameIndex, UnsignedLess(errors[i], otherError));
        otherError = _mm256_blendv_epi8(otherError, errors[i], take);
        otherIndex = _mm256_blendv_epi8(otherIndex, triedIndex[i], take);
    }
    alignas(32) std::int32_t values[3][kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[0]), startPredictor);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[1]), bestIndex);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values[2]), otherIndex);
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        chains[lane].start = ChannelState{values[0][lane], values[1][lane]};
        chains[lane].otherStart = ChannelState{values[0][lane], values[2][lane]};
    }
    // Leaves the lanes as LoadStarts would for these starts, so Step can follow directly.
    lanes.predictor = startPredictor;
    lanes.stepIndex = bestIndex;
    lanes.row = LookUp(bestIndex);
}

// `groups` times eight chains, from their starts or from starts chosen
// first; interleaved so that the processor overlaps their chains of
// dependent steps.
template <unsigned groups>
QORA_AVX2 void EncodeGroups(const std::int16_t* samples, unsigned stride, Chain* chains, bool chooseStarts) {
    Lanes lanes[groups];
    for (unsigned g = 0; g < groups; ++g) {
        // Has to come first: ChooseStarts works from the samples already in the lanes.
        LoadSamples(samples, stride, chains + g * kLanes, lanes[g]);
        if (chooseStarts) {
            ChooseStarts(chains + g * kLanes, lanes[g]);
        } else {
            LoadStarts(chains + g * kLanes, lanes[g]);
        }
    }
    // Stops one sample early, as the last has no successor in its packet to look ahead to;
    // Step<false> then encodes it.
    for (unsigned t = 0; t + 1 < kFramesPerPacket; ++t) {
#pragma GCC unroll 4
        // Each group advances by one sample before any advances by the next, so one group's work
        // can fill the time another waits for its previous result.
        for (unsigned g = 0; g < groups; ++g) Step<true>(t, lanes[g]);
    }
    for (unsigned g = 0; g < groups; ++g) Step<false>(kFramesPerPacket - 1, lanes[g]);
    for (unsigned g = 0; g < groups; ++g) Store(lanes[g], chains + g * kLanes);
}

// The chains eight at a time, the rest the scalar way.
void EncodeAll(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count, bool chooseStarts) {
    std::size_t k = 0;
    if (Indexable(stride, chains, count)) {
        // With 45 chains this loop takes 32, the next one 8, and the scalar functions the last 5.
        // `k` stays 0 if the samples are not indexable, and everything goes the scalar way.
        for (; k + kInterleaved * kLanes <= count; k += kInterleaved * kLanes) {
            EncodeGroups<kInterleaved>(samples, stride, chains + k, chooseStarts);
        }
        for (; k + kLanes <= count; k += kLanes) EncodeGroups<1>(samples, stride, chains + k, chooseStarts);
    }
    // Must precede the encoding, which works from the starts set here.
    if (chooseStarts) ChooseStartsScalar(samples, stride, chains + k, count - k);
    EncodeChainsScalar(samples, stride, chains + k, count - k);
}

}  // namespace

bool HasVectorPath() {
    // The static is initialised once, on the first call, and later calls only read the result.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Each chain's `firstSample` and `start` must be set beforehand. This may execute AVX2
// instructions whatever the build's target, so HasVectorPath has to be true first.
void EncodeChainsVector(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    EncodeAll(samples, stride, chains, count, false);
}

// Needs only `firstSample` set on entry; `start` and `otherStart` are overwritten.
void StartAndEncodeChainsVector(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    EncodeAll(samples, stride, chains, count, true);
}

}  // namespace ima4
}  // namespace platform

#else

namespace platform {
namespace ima4 {

// Both vector entry points below still work when called, by way of the scalar functions.
bool HasVectorPath() { return false; }

void EncodeChainsVector(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    EncodeChainsScalar(samples, stride, chains, count);
}

void StartAndEncodeChainsVector(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    StartAndEncodeChainsScalar(samples, stride, chains, count);
}

}  // namespace ima4
}  // namespace platform

#endif
