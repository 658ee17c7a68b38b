// The chains four at a time with SSE4.1, on x86 processors without AVX2.
// SSE has no gathers: table lookups and samples are read lane by lane.
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QORA_KERNEL __attribute__((target("sse4.1")))
#include "platform/codec/Ima4ChainsKernel.h"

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
    // Lanes below 2^16 have zero upper halves, so 16-bit multiplies do.
    QORA_KERNEL static V MulHigh16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    QORA_KERNEL static V MulSmall(V a, V b) { return _mm_madd_epi16(a, b); }
    QORA_KERNEL static V Min(V a, V b) { return _mm_min_epi32(a, b); }
    QORA_KERNEL static V Max(V a, V b) { return _mm_max_epi32(a, b); }
    QORA_KERNEL static V Abs(V a) { return _mm_abs_epi32(a); }
    QORA_KERNEL static V Greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    QORA_KERNEL static V Equal(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    QORA_KERNEL static V And(V a, V b) { return _mm_and_si128(a, b); }
    QORA_KERNEL static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
    QORA_KERNEL static V Or(V a, V b) { return _mm_or_si128(a, b); }
    QORA_KERNEL static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    QORA_KERNEL static V Blend(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }  // b where mask
    template <int bits>
    QORA_KERNEL static V ShiftRightLogical(V a) { return _mm_srli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightArithmetic(V a) { return _mm_srai_epi32(a, bits); }
    template <int bit>
    QORA_KERNEL static V HasBit(V magnitude) {
        return _mm_cmpgt_epi32(_mm_and_si128(magnitude, _mm_set1_epi32(bit)), _mm_setzero_si128());
    }
    // Magnitudes 0 to 3 lower the index by one, 4 to 7 raise it by 2, 4, 6, 8.
    QORA_KERNEL static V IndexChange(V magnitude) {
        const V raise = _mm_sub_epi32(_mm_add_epi32(magnitude, magnitude), _mm_set1_epi32(6));
        return _mm_blendv_epi8(_mm_set1_epi32(-1), raise, _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(3)));
    }
    // The table's eight 16-bit values in one register, each lane's index
    // turned into the shuffle that moves its two bytes into the lane's low
    // half and clears the high half.
    QORA_KERNEL static V Pick(const std::int32_t (&table)[8], V index) {
        const V values = _mm_setr_epi16(std::int16_t(table[0]), std::int16_t(table[1]), std::int16_t(table[2]), std::int16_t(table[3]),
                                        std::int16_t(table[4]), std::int16_t(table[5]), std::int16_t(table[6]), std::int16_t(table[7]));
        const V shuffle = _mm_add_epi32(_mm_madd_epi16(index, _mm_set1_epi32(0x0202)), _mm_set1_epi32(std::int32_t(0x80800100u)));
        return _mm_shuffle_epi8(values, shuffle);
    }
    QORA_KERNEL static V Gather(const std::int32_t* table, V indexes) {
        return _mm_setr_epi32(table[_mm_cvtsi128_si32(indexes)], table[_mm_extract_epi32(indexes, 1)],
                              table[_mm_extract_epi32(indexes, 2)], table[_mm_extract_epi32(indexes, 3)]);
    }
    QORA_KERNEL static V GatherSamples(const std::int16_t* samples, V indexes) {
        return _mm_setr_epi32(samples[_mm_cvtsi128_si32(indexes)], samples[_mm_extract_epi32(indexes, 1)],
                              samples[_mm_extract_epi32(indexes, 2)], samples[_mm_extract_epi32(indexes, 3)]);
    }
};

}  // namespace

bool Sse41Runs() {
    return Processor().sse41;
}

void EncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    kernel::Kernel<Sse41>::EncodeAll<2>(samples, stride, chains, count, false);
}

void StartAndEncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    kernel::Kernel<Sse41>::EncodeAll<2>(samples, stride, chains, count, true);
}

}  // namespace ima4
}  // namespace platform

#else

namespace platform {
namespace ima4 {

bool Sse41Runs() { return false; }

void EncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    EncodeChainsScalar(samples, stride, chains, count);
}

void StartAndEncodeChainsSse41(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    StartAndEncodeChainsScalar(samples, stride, chains, count);
}

}  // namespace ima4
}  // namespace platform

#endif
