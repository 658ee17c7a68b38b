// The three media-file functions. Hosts reach them only through the pointers
// of the FileFormat records, so they are not exported.
#pragma once

#include "QoraMacOS.h"
#include "support/Visibility.h"

// Creates the output file at `path` for the format and PCM of `params`;
// returns the handle, or null.
QORA_HIDDEN void* CreateMediaFile(const wchar_t* path, const EncodeParam* params);

// Writes one frame; returns the bytes written, or -1. `reserved` is ignored.
QORA_HIDDEN int WriteAudioPacket(void* handle, const MEDIA_FRAME* frame, int* reserved);

// Completes the file and destroys the handle; the callback is never called.
QORA_HIDDEN void CloseMediaFile(void* handle, CloseMediaFileCallback callback, void* context);
