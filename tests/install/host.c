/*
 * A host built from the installed files alone: it loads the plug-in at
 * QORA_PLUGIN (its path, given when the host is built) and writes one second
 * of a stereo tone in every format the plug-in offers, as DIR/host.caf and
 * DIR/host.sd2. The same source compiles as C and as C++.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "QoraMacOS.h"

enum { kRate = 44100, kChannels = 2, kFrames = 44100, kFramesPerWrite = 4410 };

static uint8_t pcm[kFrames * kChannels * 2];

static int WriteFile(const FileFormat* format, const char* directory) {
    wchar_t path[4096];
    swprintf(path, sizeof path / sizeof path[0], L"%s/host%ls", directory, format->extension);

    /* Zeroed: the plug-in reads four fields, the rest are the host's own. */
    static EncodeParam params;
    memset(&params, 0, sizeof params);
    params.sampleRate = kRate;
    params.channels = kChannels;
    params.bitsPerSample = 16;
    params.fourCC = format->fourCC;
    void* file = format->createMediaFile(path, &params);
    if (!file) {
        fprintf(stderr, "host: the plug-in refused %ls\n", path);
        return 1;
    }
    int failed = 0;
    const unsigned chunk = kFramesPerWrite * kChannels * 2;
    for (unsigned offset = 0; offset < sizeof pcm; offset += chunk) {
        MEDIA_FRAME frame;
        memset(&frame, 0, sizeof frame);
        frame.frameKind = QORA_FRAME_KIND_AUDIO;
        frame.data = pcm + offset;
        frame.dataSize = chunk;
        if (format->writeAudioPacket(file, &frame, NULL) < 0) failed = 1;
    }
    format->closeMediaFile(file, NULL, NULL);
    if (failed) fprintf(stderr, "host: writing %ls failed\n", path);
    return failed;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    void* library = dlopen(QORA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    typedef const FileFormat* (*GetFileFormatsFunc)(void);
    GetFileFormatsFunc getFileFormats = (GetFileFormatsFunc)dlsym(library, "GetFileFormats");
    if (!getFileFormats) {
        fprintf(stderr, "host: %s exports no GetFileFormats\n", QORA_PLUGIN);
        return 1;
    }

    /* 440 Hz left, 660 Hz right, half scale, as little-endian 16-bit. */
    for (unsigned i = 0; i < kFrames * kChannels; ++i) {
        const double tone = (i % kChannels) ? 660.0 : 440.0;
        const int16_t sample = (int16_t)lrint(16383.0 * sin(2.0 * 3.14159265358979323846 * tone * (i / kChannels) / kRate));
        pcm[2 * i] = (uint8_t)((uint16_t)sample & 0xFF);
        pcm[2 * i + 1] = (uint8_t)((uint16_t)sample >> 8);
    }

    int failures = 0, formats = 0;
    for (const FileFormat* format = getFileFormats(); format->fourCC != 0; ++format, ++formats) {
        failures += WriteFile(format, argv[1]);
    }
    dlclose(library);
    printf("host: %d formats, %d failed\n", formats, failures);
    return failures == 0 && formats == 2 ? 0 : 1;
}
