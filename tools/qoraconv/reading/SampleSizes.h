// The sample sizes of libsndfile's format codes, for reading and for info.
#pragma once

#include <sndfile.h>

// The bits of one sample in the subtype of `format`: its integer PCM size,
// 32 or 64 for floating point; 0 for a compressed codec, which has none.
inline unsigned StoredBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return 0;
    }
}

// The same for integer PCM alone; 0 for anything else.
inline unsigned IntegerBits(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? 0 : StoredBits(format);
}
