#include "platform/codec/ProcessorFeatures.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace ima4 {

namespace {

ProcessorFeatures Ask() {
    ProcessorFeatures features{false, false};
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.sse41 = (ecx & bit_SSE4_1) != 0;
    // AVX2 runs only where the system saves the SSE and AVX register
    // halves on a switch (XCR0 bits 1 and 2), which it shows through xgetbv.
    const bool avxSaved = [&] {
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (low & 6u) == 6u;
    }();
    unsigned leaf7ebx = 0;
    if (avxSaved && __get_cpuid_count(7, 0, &eax, &leaf7ebx, &ecx, &edx)) features.avx2 = (leaf7ebx & bit_AVX2) != 0;
#endif
    // The benchmarks time the narrower paths end to end on the same
    // processor: QORA_VECTOR_UNITS=sse4.1 leaves AVX2 unused, =none both.
    if (const char* units = std::getenv("QORA_VECTOR_UNITS")) {
        if (std::strcmp(units, "sse4.1") == 0) features.avx2 = false;
        if (std::strcmp(units, "none") == 0) features = ProcessorFeatures{false, false};
    }
    return features;
}

}  // namespace

const ProcessorFeatures& Processor() {
    // A function's static: set at the first call, under the runtime's guard.
    static const ProcessorFeatures features = Ask();
    return features;
}

}  // namespace ima4
}  // namespace platform
