// Names of qoraconv's own beside an output, where the output is written
// until it is whole and read back, and then renamed into place: so the file
// at the output's name is the old one or the new one whole, whatever stops
// the conversion. A name says it is ours, and which process of which host
// made it: ".qoraconv-HOST-PID-RANDOM.ext" (HOST a hash of the host name),
// so what a killed process left is told from what a running one writes. A
// process id alone cannot tell that: a process of another PID namespace (a
// container), or of another host of the same name on a shared file system,
// may be running under an id that is free here. So the writer also holds its
// working file locked while it lives, and a locked file is never cleared.
#pragma once

#include <string>

// A name beside `path`, not in use as this is called, with `path`'s
// extension.
std::string WorkingNameBeside(const std::string& path);

// Whether the last part of `path` is a working name.
bool IsWorkingName(const std::string& path);

// Opens the working file at `path` and holds it locked (shared) until the
// descriptor is closed, so that no other process clears it; -1 when it
// cannot be opened. Called with the directory locked, right after the
// create.
int HoldWorkingFile(const std::string& path);

// Removes the working files (and SD2 resource forks of working files) in
// `directory` whose process on this host is gone and which no process
// holds (HoldWorkingFile); each directory once per run. Only regular files
// are removed. Called with the directory locked
// (DirectoryLock), so no other qoraconv makes one meanwhile.
void ClearLeftWorkingFiles(const std::string& directory);
