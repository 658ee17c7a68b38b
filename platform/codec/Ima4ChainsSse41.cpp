// The search four chains at a time with SSE4.1, on x86 processors without
// AVX2.
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QORA_KERNEL __attribute__((target("sse4.1")))
#include "platform/codec/Ima4StateSearchLanes.h"

namespace platform {
namespace ima4 {

namespace {

struct Sse41 {
    using V = __m128i;
    static constexpr unsigned kLanes = 4;

    QORA_KERNEL static V Set1(std::int32_t value) { return _mm_set1_epi32(value); }
    QORA_KERNEL static V Zero() { return _mm_setzero_si128(); }
    QORA_KERNEL static V Load(const std::int32_t* aligned) { return _mm_load_si128(reinterpret_cast<const __m128i*>(aligned)); }
    QORA_KERNEL static void Store(std::int32_t* aligned, V value) { _mm_store_si128(reinterpret_cast<__m128i*>(aligned), value); }
    QORA_KERNEL static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    QORA_KERNEL static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    QORA_KERNEL static V Mul(V a, V b) { return _mm_mullo_epi32(a, b); }
    QORA_KERNEL static V Min(V a, V b) { return _mm_min_epi32(a, b); }
    QORA_KERNEL static V Max(V a, V b) { return _mm_max_epi32(a, b); }
    QORA_KERNEL static V MinUnsigned(V a, V b) { return _mm_min_epu32(a, b); }
    QORA_KERNEL static V Sign(V a, V sign) { return _mm_sign_epi32(a, sign); }  // -a where sign < 0
    QORA_KERNEL static V Abs(V a) { return _mm_abs_epi32(a); }
    QORA_KERNEL static V Greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    QORA_KERNEL static V Equal(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    QORA_KERNEL static V And(V a, V b) { return _mm_and_si128(a, b); }
    QORA_KERNEL static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
    QORA_KERNEL static V Or(V a, V b) { return _mm_or_si128(a, b); }
    QORA_KERNEL static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    // b where mask, whose lanes are all ones or all zeros. By the lanes'
    // sign bits rather than the bytes': the compiler knows a comparison's
    // lane from its sign, where it would test each byte's sign anew.
    QORA_KERNEL static V Blend(V a, V b, V mask) {
        return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _mm_castsi128_ps(mask)));
    }
    template <int bits>
    QORA_KERNEL static V ShiftLeft(V a) { return _mm_slli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightLogical(V a) { return _mm_srli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightArithmetic(V a) { return _mm_srai_epi32(a, bits); }
    // The row's eight 16-bit values in one register, each lane's magnitude
    // turned into the shuffle that moves its two bytes into the lane's low
    // half and clears the high half.
    QORA_KERNEL static V Pick(const std::int32_t (&)[8], const std::uint16_t (&narrow)[8], V magnitude) {
        const V values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(narrow));
        const V shuffle = _mm_add_epi32(_mm_madd_epi16(magnitude, _mm_set1_epi32(0x0202)), _mm_set1_epi32(std::int32_t(0x80800100u)));
        return _mm_shuffle_epi8(values, shuffle);
    }
    // Each lane's value at `base[index]`.
    QORA_KERNEL static V Gather(const std::int32_t* base, V index) {
        return _mm_set_epi32(base[_mm_extract_epi32(index, 3)], base[_mm_extract_epi32(index, 2)], base[_mm_extract_epi32(index, 1)],
                             base[_mm_extract_epi32(index, 0)]);
    }
    // Lanes below 2^16, stored in 16 bits.
    QORA_KERNEL static void StoreSteps(std::uint16_t* out, V value) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(value, value));
    }
    QORA_KERNEL static bool All(V mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
};

}  // namespace

bool Sse41Runs() { return Processor().sse41; }

void SearchChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                       search::Trellis& trellis) {
    if (!Sse41Runs()) return SearchChainsScalar(samples, stride, chains, count, trellis);
    search::LaneSearch<Sse41>::SearchAll(samples, stride, chains, count, trellis);
}

}  // namespace ima4
}  // namespace platform

#else

#include "platform/codec/Ima4StateSearch.h"

namespace platform {
namespace ima4 {

bool Sse41Runs() { return false; }

void SearchChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count,
                       search::Trellis& trellis) {
    SearchChainsScalar(samples, stride, chains, count, trellis);
}

}  // namespace ima4
}  // namespace platform

#endif
