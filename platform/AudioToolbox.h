// The platform's audio-file service and format query. Every operation returns
// 0 on success and a non-zero status on failure.
#pragma once

#include "platform/PlatformTypes.h"

extern "C" {

// Creates a new audio file named `name` in the directory `parent`, of type
// `fileType`, holding `format`. On success *out holds the new object. Never
// creates over what stands at the name: that fails with dupFNErr, which is
// given only once the directory, the name and the format are found right.
OSStatus ExtAudioFileCreateNew(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                               const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
                               ExtAudioFileRef* out);

// Removes the audio file of `fileType` named `name` in the directory
// `parent`, with any file the type keeps beside it, so that a new one can be
// created there: a regular file, or a symbolic link itself, never its target.
// Refuses, removing nothing, a directory, device, FIFO or socket at the name
// and a file this service has open for writing. 0 when the name is free.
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
