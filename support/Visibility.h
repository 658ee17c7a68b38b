// Symbol visibility. The library is built with hidden visibility by default;
// only what a host or a converter user may link against is marked for export.
#pragma once

#define QORA_EXPORT __attribute__((visibility("default")))
#define QORA_HIDDEN __attribute__((visibility("hidden")))

// For the inline helpers the library exports: `used` makes every translation
// unit that includes them emit a (weak) definition even where the calls are
// inlined, so the shared library always carries one.
#define QORA_EXPORT_INLINE __attribute__((visibility("default"), used)) inline
