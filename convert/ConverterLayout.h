// The exported converters' constructors let outside code allocate them, so
// their layout is fixed: the virtual-table pointer, then m_clientFormat and
// m_fileFormat (40 bytes each), then m_audioFile and nothing more; 88 bytes
// on the 32-bit builds, 96 on LP64. Checked where the members are in reach,
// within the converter's own members.
#pragma once

#include <cstddef>

#include "platform/PlatformTypes.h"

// offsetof on a class with virtual functions is supported by the compiler,
// which warns only because the language leaves it to the implementation.
#define QORA_CHECK_CONVERTER_LAYOUT(Converter)                                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") static_assert(      \
        offsetof(Converter, m_clientFormat) == sizeof(void*) &&                                                 \
            offsetof(Converter, m_fileFormat) == sizeof(void*) + sizeof(AudioStreamBasicDescription) &&         \
            offsetof(Converter, m_audioFile) == sizeof(void*) + 2 * sizeof(AudioStreamBasicDescription) &&      \
            sizeof(Converter) == 2 * sizeof(void*) + 2 * sizeof(AudioStreamBasicDescription),                   \
        #Converter " is laid out as its exported constructors allocate it");                                    \
    _Pragma("GCC diagnostic pop")
