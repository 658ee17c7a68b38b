// The platform's audio-file service and format query. Every operation returns
// 0 on success and a non-zero status on failure.
#pragma once

#include "platform/PlatformTypes.h"

extern "C" {

// Creates a new audio file named `name` in the directory `parent`, of type
// `fileType`, holding `format`. On success *out holds the new object, and the
// file stands at the name with its header written. Never creates over what
// stands at the name (or the SD2 sidecar's): that fails with dupFNErr, which
// is given only once the directory, the name and the format are found right.
OSStatus ExtAudioFileCreateNew(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                               const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
                               ExtAudioFileRef* out);

// Creates as ExtAudioFileCreateNew does, but replaces what stands at the name
// (and, for SD2, at the sidecar's name) where it may: a regular file, or a
// symbolic link itself, never its target. The new file takes the name whole,
// its header written, in one step, so the name holds the earlier file or the
// new one at every moment; whenever the creation fails, every name holds
// what it held before. Refuses, touching nothing, what AudioFileRemove
// refuses. Files left under hidden names by a process killed part-way are
// removed by the first creation of a later process in that directory.
OSStatus ExtAudioFileCreateReplacing(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                                     const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
                                     ExtAudioFileRef* out);

// Removes the audio file of `fileType` named `name` in the directory
// `parent`, with any file the type keeps beside it, so that a new one can be
// created there: a regular file, or a symbolic link itself, never its target.
// Refuses, removing nothing, a directory, device, FIFO or socket at the name,
// a file this service has open for writing, and a name another call of this
// process is creating or removing at that moment. 0 when the name is free.
OSStatus AudioFileRemove(const FSRef* parent, CFStringRef name, std::uint32_t fileType);

// Sets a property of an open file; the client data format is the one used here.
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, std::uint32_t propertyID, std::uint32_t dataSize,
                                 const void* data);

// Appends `frames` frames in the client data format.
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, std::uint32_t frames, const AudioBufferList* data);

// Bytes a writer keeps with its open file between writes, not in the file:
// the start of a sample that one call began and a later one completes, for
// a writer that must see a sample whole before it hands it on. A new file
// holds none; at most kExtAudioFileMaxHeldBytes are held.
constexpr std::uint32_t kExtAudioFileMaxHeldBytes = 4;

// Copies the bytes held with `file` into `bytes` (room for
// kExtAudioFileMaxHeldBytes) and their count into *count.
OSStatus ExtAudioFileGetHeldBytes(ExtAudioFileRef file, std::uint8_t* bytes, std::uint32_t* count);

// Appends the `headSize` bytes at `head` and then the `size` bytes at `data`,
// client bytes as they are to stand in the file, in one write, and then
// holds the `keepSize` bytes at `keep` in place of those held before. A call
// that fails leaves the file and the bytes held as they were.
OSStatus ExtAudioFileWriteHolding(ExtAudioFileRef file, const void* head, std::uint32_t headSize, const void* data,
                                  std::uint32_t size, const void* keep, std::uint32_t keepSize);

// Completes the file with everything written and frees the object.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

// Answers a format query; the format-information query completes a
// description in place.
OSStatus AudioFormatGetProperty(std::uint32_t propertyID, std::uint32_t specifierSize, const void* specifier,
                                std::uint32_t* ioDataSize, void* outData);
}
