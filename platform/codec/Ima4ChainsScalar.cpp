// The chains one at a time, in plain integer arithmetic: the path every
// processor runs, and the one the vector paths must equal.
#include <cstdint>

#include "platform/codec/Ima4Chains.h"

#define QORA_KERNEL
#include "platform/codec/Ima4ChainsKernel.h"

namespace platform {
namespace ima4 {

namespace {

// One lane. Sums and products wrap as the vector lanes' do.
struct Scalar {
    using V = std::int32_t;
    static constexpr unsigned kLanes = 1;

    static V Wrap(std::uint32_t value) { return V(value); }
    static V Set1(std::int32_t value) { return value; }
    static V Zero() { return 0; }
    static V Load(const std::int32_t* aligned) { return *aligned; }
    static void Store(std::int32_t* aligned, V value) { *aligned = value; }
    static V Add(V a, V b) { return Wrap(std::uint32_t(a) + std::uint32_t(b)); }
    static V Sub(V a, V b) { return Wrap(std::uint32_t(a) - std::uint32_t(b)); }
    static V Mul(V a, V b) { return Wrap(std::uint32_t(a) * std::uint32_t(b)); }
    static V MulHigh16(V a, V b) { return V((std::uint32_t(a) * std::uint32_t(b)) >> 16); }
    static V MulSmall(V a, V b) { return a * b; }
    static V Min(V a, V b) { return a < b ? a : b; }
    static V Max(V a, V b) { return a > b ? a : b; }
    static V Abs(V a) { return a < 0 ? Wrap(0u - std::uint32_t(a)) : a; }
    static V Greater(V a, V b) { return a > b ? -1 : 0; }
    static V Equal(V a, V b) { return a == b ? -1 : 0; }
    static V And(V a, V b) { return a & b; }
    static V AndNot(V a, V b) { return ~a & b; }
    static V Or(V a, V b) { return a | b; }
    static V Xor(V a, V b) { return a ^ b; }
    static V Blend(V a, V b, V mask) { return mask ? b : a; }  // b where mask
    template <int bits>
    static V ShiftRightLogical(V a) { return V(std::uint32_t(a) >> bits); }
    template <int bit>
    static V HasBit(V magnitude) { return magnitude & bit ? -1 : 0; }
    static V IndexChange(V magnitude) { return kIndexTable[magnitude]; }
    static V Pick(const std::int32_t (&table)[8], V index) { return table[index]; }
    static V Gather(const std::int32_t* table, V index) { return table[index]; }
};

}  // namespace

void EncodeChainsScalar(const std::int16_t* samples, unsigned stride, Chain* chains, std::size_t count) {
    kernel::Kernel<Scalar>::EncodeAll<1>(samples, stride, chains, count);
}

}  // namespace ima4
}  // namespace platform
