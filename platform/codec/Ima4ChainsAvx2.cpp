// The chains eight at a time with AVX2, on x86 processors that have it
// (in 32-bit mode too).
#include "platform/codec/Ima4Chains.h"
#include "platform/codec/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// The kernel header puts this macro on its vector methods, so it has to be defined before the
// include below. The attribute permits AVX2 instructions in the marked functions alone, whatever
// the build's flags.
#define QORA_KERNEL __attribute__((target("avx2")))
#include "platform/codec/Ima4ChainsKernel.h"

namespace platform {
namespace ima4 {

namespace {

// Stateless operations for kernel::Kernel, which sizes its lane arrays by kLanes.
struct Avx2 {
    using V = __m256i;
    static constexpr unsigned kLanes = 8;

    QORA_KERNEL static V Set1(std::int32_t value) { return _mm256_set1_epi32(value); }
    QORA_KERNEL static V Zero() { return _mm256_setzero_si256(); }
    // Load and Store fault on addresses that aren't 32-byte aligned; the kernel declares its lane
    // arrays alignas(32) for this.
    QORA_KERNEL static V Load(const std::int32_t* aligned) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(aligned)); }
    QORA_KERNEL static void Store(std::int32_t* aligned, V value) { _mm256_store_si256(reinterpret_cast<__m256i*>(aligned), value); }
    QORA_KERNEL static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    QORA_KERNEL static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    QORA_KERNEL static V Mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
    // Lanes below 2^16 have zero upper halves, so 16-bit multiplies do.
    QORA_KERNEL static V MulHigh16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    // Multiplies signed halves and adds each pair, so a lane must stay below 2^15: 40000 would be
    // read as -25536.
    QORA_KERNEL static V MulSmall(V a, V b) { return _mm256_madd_epi16(a, b); }
    QORA_KERNEL static V Min(V a, V b) { return _mm256_min_epi32(a, b); }
    QORA_KERNEL static V Max(V a, V b) { return _mm256_max_epi32(a, b); }
    QORA_KERNEL static V Abs(V a) { return _mm256_abs_epi32(a); }
    QORA_KERNEL static V Greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    QORA_KERNEL static V Equal(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    QORA_KERNEL static V And(V a, V b) { return _mm256_and_si256(a, b); }
    QORA_KERNEL static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    QORA_KERNEL static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    QORA_KERNEL static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    // Selects byte by byte on each mask byte's top bit, so masks must be all ones or all zeros
    // across a lane, as the comparisons produce.
    QORA_KERNEL static V Blend(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }  // b where mask
    template <int bits>
    QORA_KERNEL static V ShiftRightLogical(V a) { return _mm256_srli_epi32(a, bits); }
    template <int bits>
    QORA_KERNEL static V ShiftRightArithmetic(V a) { return _mm256_srai_epi32(a, bits); }
    // Magnitudes of 0 to 7 pick from eight lanes.
    template <int bit>
    QORA_KERNEL static V HasBit(V magnitude) {
        // Entry m is all ones where m has the bit: for bit 2, entries 2, 3, 6 and 7.
        return _mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, bit & 1 ? -1 : 0, bit & 2 ? -1 : 0, bit & 3 ? -1 : 0,
                                                             bit & 4 ? -1 : 0, bit & 5 ? -1 : 0, bit & 6 ? -1 : 0,
                                                             bit & 7 ? -1 : 0),
                                           magnitude);
    }
    QORA_KERNEL static V IndexChange(V magnitude) {
        return _mm256_permutevar8x32_epi32(_mm256_setr_epi32(kIndexTable[0], kIndexTable[1], kIndexTable[2], kIndexTable[3],
                                                             kIndexTable[4], kIndexTable[5], kIndexTable[6], kIndexTable[7]),
                                           magnitude);
    }
    // An unaligned load, since the table is only guaranteed int32 alignment. The permute uses an
    // index's low three bits, so 8 would wrap to entry 0; the kernel caps magnitudes at 7 first.
    QORA_KERNEL static V Pick(const std::int32_t (&table)[8], V index) {
        return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table)), index);
    }
    // Indexes count 4-byte entries and aren't bounds-checked; the kernel clamps step indexes
    // before looking them up.
    QORA_KERNEL static V Gather(const std::int32_t* table, V indexes) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), indexes, 4);
    }
    // 32 bits read at each sample, sign-extended from their low half: the
    // last chain's last sample needs one sample of padding after it.
    QORA_KERNEL static V GatherSamples(const std::int16_t* samples, V indexes) {
        // Scale 2 makes indexes count samples. A read of 0x1234FFFE holds the sample 0xFFFE;
        // shifting left gives 0xFFFE0000, and the arithmetic shift back gives -2.
        const V read = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), indexes, 2);
        return _mm256_srai_epi32(_mm256_slli_epi32(read, 16), 16);
    }
};

// Two groups interleaved fill x86-64's sixteen vector registers; 32-bit
// mode has eight.
#if defined(__x86_64__)
constexpr unsigned kInterleaved = 2;
#else
constexpr unsigned kInterleaved = 1;
#endif

}  // namespace

// Has to be true before either encoder below is called, as neither checks the processor itself.
bool Avx2Runs() {
    return Processor().avx2;
}

// Encodes from the starts already in the chains. On x86-64, 20 chains go as one pass of 16, then
// the last 4 to the SSE4.1 path; with 21, the 5 left fill an AVX2 group padded with copies of the
// last.
void EncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    kernel::Kernel<Avx2>::EncodeAll<kInterleaved>(samples, stride, chains, count, false, EncodeChainsSse41, StartAndEncodeChainsSse41);
}

// Chooses and writes each chain's start first, which reads its `before` state, so that must be
// set.
void StartAndEncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    kernel::Kernel<Avx2>::EncodeAll<kInterleaved>(samples, stride, chains, count, true, EncodeChainsSse41, StartAndEncodeChainsSse41);
}

}  // namespace ima4
}  // namespace platform

#else

namespace platform {
namespace ima4 {

bool Avx2Runs() { return false; }

// Keeps the function callable on other processors, one chain at a time.
void EncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    EncodeChainsScalar(samples, stride, chains, count);
}

void StartAndEncodeChainsAvx2(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    StartAndEncodeChainsScalar(samples, stride, chains, count);
}

}  // namespace ima4
}  // namespace platform

#endif
