// The search eight chains at a time with AVX2, on x86 processors that have
// it (in 32-bit mode too).
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QORA_KERNEL __attribute__((target("avx2")))
#include "platform/codec/Ima4StateSearchLanes.h"

namespace platform {
namespace ima4 {

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr unsigned kLanes = 8;

    QORA_KERNEL static V Set1(std::int32_t value) { return _mm256_set1_epi32(value); }
    QORA_KERNEL static V Zero() { return _mm256_setzero_si256(); }
    QORA_KERNEL static V Load(const std::int32_t* aligned) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(aligned)); }
    QORA_KERNEL static void Store(std::int32_t* aligned, V value) { _mm256_store_si256(reinterpret_cast<__m256i*>(aligned), value); }
    QORA_KERNEL static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    QORA_KERNEL static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    QORA_KERNEL static V Mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
    QORA_KERNEL static V Min(V a, V b) { return _mm256_min_epi32(a, b); }
    QORA_KERNEL static V Max(V a, V b) { return _mm256_max_epi32(a, b); }
    QORA_KERNEL static V MinUnsigned(V a, V b) { return _mm256_min_epu32(a, b); }
    QORA_KERNEL static V Sign(V a, V sign) { return _mm256_sign_epi32(a, sign); }  // -a where sign < 0
    QORA_KERNEL static V Abs(V a) { return _mm256_abs_epi32(a); }
    QORA_KERNEL static V Greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    QORA_KERNEL static V Equal(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    QORA_KERNEL static V And(V a, V b) { return _mm256_and_si256(a, b); }
    QORA_KERNEL static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    QORA_KERNEL static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    QORA_KERNEL static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    // b where mask, whose lanes are all ones or all zeros. By the lanes'
    // sign bits rather than the bytes': the compiler knows a comparison's
    // lane from its sign, where it would test each byte's sign anew.
    QORA_KERNEL static V Blend(V a, V b, V mask) {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(mask)));
    }
    template <int bits>
    QORA_KERNEL static V ShiftLeft(V a) { return _mm256_slli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightLogical(V a) { return _mm256_srli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightArithmetic(V a) { return _mm256_srai_epi32(a, bits); }
    // Magnitudes of 0 to 7 pick from a row of eight.
    QORA_KERNEL static V Pick(const std::int32_t (&wide)[8], const std::uint16_t (&)[8], V magnitude) {
        return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide)), magnitude);
    }
    // Each lane's value at `base[index]`.
    QORA_KERNEL static V Gather(const std::int32_t* base, V index) { return _mm256_i32gather_epi32(base, index, 4); }
    // Lanes below 2^16, stored in 16 bits.
    QORA_KERNEL static void StoreSteps(std::uint16_t* out, V value) {
        const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
    QORA_KERNEL static bool All(V mask) { return _mm256_movemask_epi8(mask) == -1; }
};

}  // namespace

bool Avx2Runs() { return Processor().avx2; }

void SearchChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                      search::Trellis& trellis) {
    if (!Avx2Runs()) return SearchChainsScalar(samples, stride, chains, count, trellis);
    search::LaneSearch<Avx2>::SearchAll(samples, stride, chains, count, trellis);
}

}  // namespace ima4
}  // namespace platform

#else

#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {

bool Avx2Runs() { return false; }

void SearchChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                      search::Trellis& trellis) {
    SearchChainsScalar(samples, stride, chains, count, trellis);
}

}  // namespace ima4
}  // namespace platform

#endif
