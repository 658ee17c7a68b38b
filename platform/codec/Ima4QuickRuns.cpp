#include "platform/codec/Ima4QuickRuns.h"

#include "platform/codec/Ima4CausalChoice.h"
#include "platform/codec/Ima4Chains.h"

namespace platform {
namespace ima4 {

void EncodeQuickRunsScalar(QuickRun* runs, unsigned count, unsigned stride) {
    // The runs take their turns within each pair of samples, so that the
    // processor overlaps their chains; a pair's nibbles go in as one byte,
    // stored without reading it back.
    ChannelState states[kQuickRunsTogether];
    for (unsigned k = 0; k < count; ++k) {
        states[k] = runs[k].start;
        PutHeader(states[k], runs[k].block);
    }
    for (unsigned pair = 0; pair < kFramesPerPacket / 2; ++pair) {
        for (unsigned k = 0; k < count; ++k) {
            const std::int16_t* in = runs[k].samples + std::size_t(2 * pair) * stride;
            const unsigned earlier = QuickStep(states[k], in[0]);
            const unsigned later = QuickStep(states[k], in[stride]);
            runs[k].block[2 + pair] = std::uint8_t(earlier | later << 4);
        }
    }
    for (unsigned k = 0; k < count; ++k) runs[k].end = states[k];
}

void EncodeQuickRuns(QuickRun* runs, unsigned count, unsigned stride) {
    if (count > 1 && Avx2Runs()) return EncodeQuickRunsAvx2(runs, count, stride);
    EncodeQuickRunsScalar(runs, count, stride);
}

}  // namespace ima4
}  // namespace platform
