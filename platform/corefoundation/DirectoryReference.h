// Directory references (FSRef) that stay valid for the rest of the process,
// also when the directory is renamed: each names a slot of a process-wide
// table holding an open descriptor of the directory, keyed by device and
// inode, so one directory always gives the same reference.
#pragma once

#include "platform/PlatformTypes.h"

namespace platform {

// Fills `ref` for the existing directory at `path` (a symbolic link to one
// is followed). False, with `ref` untouched, when the path does not resolve
// to a directory or no descriptor can be opened.
bool ResolveDirectory(const char* path, FSRef* ref);

// The directory's descriptor, valid for the rest of the process and usable
// with the *at() calls; -1 for a reference this table did not make.
int DirectoryDescriptor(const FSRef& ref);

}  // namespace platform
