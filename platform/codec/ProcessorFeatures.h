// What the processor's vector units can run, asked once at first use: a
// library that is only loaded runs nothing.
#pragma once

namespace platform {
namespace ima4 {

struct ProcessorFeatures {
    bool sse41;
    bool avx2;  // with the operating system saving the 256-bit registers
};

// The same answer on every call and thread; all false off x86.
const ProcessorFeatures& Processor();

}  // namespace ima4
}  // namespace platform
