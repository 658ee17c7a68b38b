// The quick step eight runs at a time with AVX2, on x86 processors that
// have it (in 32-bit mode too). The step and its reciprocal come in one
// gather; the decoder's difference is then summed from the step's parts as
// the decoder does, which is what the scalar path's table holds.
#include "platform/codec/Ima4QuickRuns.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "platform/codec/Ima4Quantizer.h"

namespace platform {
namespace ima4 {

__attribute__((target("avx2"))) void EncodeQuickRunsAvx2(QuickRun* runs, unsigned count, unsigned stride) {
    alignas(32) std::int32_t in[kFramesPerPacket][kQuickRunsTogether];
    alignas(32) std::int32_t nibbles[kFramesPerPacket][kQuickRunsTogether];
    alignas(32) std::int32_t predictor[kQuickRunsTogether], stepIndex[kQuickRunsTogether];
    // Lanes past `count` repeat the first run and are never written out.
    for (unsigned lane = 0; lane < kQuickRunsTogether; ++lane) {
        const QuickRun& run = runs[lane < count ? lane : 0];
        predictor[lane] = run.start.predictor;
        stepIndex[lane] = run.start.stepIndex;
        for (unsigned t = 0; t < kFramesPerPacket; ++t) in[t][lane] = run.samples[std::size_t(t) * stride];
    }
    const int* table = reinterpret_cast<const int*>(quantizer::kTables.stepAndReciprocal);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), seven = _mm256_set1_epi32(7), three = _mm256_set1_epi32(3);
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2), four = _mm256_set1_epi32(4);
    const __m256i eight = _mm256_set1_epi32(8), six = _mm256_set1_epi32(6), minusOne = _mm256_set1_epi32(-1);
    const __m256i lowest = _mm256_set1_epi32(-32768), highest = _mm256_set1_epi32(32767);
    const __m256i topIndex = _mm256_set1_epi32(kMaxStepIndex), zero = _mm256_setzero_si256();
    __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(predictor));
    __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(stepIndex));
    for (unsigned t = 0; t < kFramesPerPacket; ++t) {
        const __m256i sample = _mm256_load_si256(reinterpret_cast<const __m256i*>(in[t]));
        const __m256i both = _mm256_i32gather_epi32(table, index, 4);
        const __m256i step = _mm256_and_si256(both, low16);
        const __m256i reciprocal = _mm256_srli_epi32(both, 16);
        const __m256i delta = _mm256_sub_epi32(sample, p);
        const __m256i downward = _mm256_cmpgt_epi32(zero, delta);
        const __m256i distance = _mm256_abs_epi32(delta);
        const __m256i magnitude = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(distance, reciprocal), 16), seven);
        // step/8, and step, step/2, step/4 for the magnitude's bits 4, 2, 1.
        const __m256i with4 = _mm256_cmpeq_epi32(_mm256_and_si256(magnitude, four), four);
        const __m256i with2 = _mm256_cmpeq_epi32(_mm256_and_si256(magnitude, two), two);
        const __m256i with1 = _mm256_cmpeq_epi32(_mm256_and_si256(magnitude, one), one);
        __m256i difference = _mm256_srli_epi32(step, 3);
        difference = _mm256_add_epi32(difference, _mm256_and_si256(with4, step));
        difference = _mm256_add_epi32(difference, _mm256_and_si256(with2, _mm256_srli_epi32(step, 1)));
        difference = _mm256_add_epi32(difference, _mm256_and_si256(with1, _mm256_srli_epi32(step, 2)));
        difference = _mm256_sub_epi32(_mm256_xor_si256(difference, downward), downward);  // negated downward
        p = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(p, difference), lowest), highest);
        // The index moves -1 for magnitudes 0 to 3, else 2 * magnitude - 6.
        const __m256i raised = _mm256_sub_epi32(_mm256_add_epi32(magnitude, magnitude), six);
        const __m256i move = _mm256_blendv_epi8(minusOne, raised, _mm256_cmpgt_epi32(magnitude, three));
        index = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(index, move), zero), topIndex);
        const __m256i nibble = _mm256_or_si256(magnitude, _mm256_and_si256(downward, eight));
        _mm256_store_si256(reinterpret_cast<__m256i*>(nibbles[t]), nibble);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(predictor), p);
    _mm256_store_si256(reinterpret_cast<__m256i*>(stepIndex), index);
    for (unsigned k = 0; k < count; ++k) {
        QuickRun& run = runs[k];
        PutHeader(run.start, run.block);
        for (unsigned pair = 0; pair < kFramesPerPacket / 2; ++pair) {
            run.block[2 + pair] = std::uint8_t(nibbles[2 * pair][k] | nibbles[2 * pair + 1][k] << 4);
        }
        run.end = ChannelState{predictor[k], stepIndex[k]};
    }
}

}  // namespace ima4
}  // namespace platform

#else

namespace platform {
namespace ima4 {

void EncodeQuickRunsAvx2(QuickRun* runs, unsigned count, unsigned stride) { EncodeQuickRunsScalar(runs, count, stride); }

}  // namespace ima4
}  // namespace platform

#endif
