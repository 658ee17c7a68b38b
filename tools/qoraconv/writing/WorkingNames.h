// Names of qoraconv's own beside an output, where the output is written
// until it is whole and read back, and then put in place: so the file at the
// output's name is the old one or the new one whole, whatever stops the
// conversion. They are the library's hidden names (platform/fileio), with the
// output's extension, and follow its one rule: a working file is held by its
// writer's lock while it lives, and only a file that no one holds is ever
// cleared, whichever process, namespace, host or copy of the library made it.
#pragma once

#include <string>

// A new name beside `path`, with as much of `path`'s extension as fits.
std::string WorkingNameBeside(const std::string& path);

// Whether the last part of `path` is a working name, or a working name's SD2
// resource fork.
bool IsWorkingName(const std::string& path);

// Opens the working file at `path` and holds it as its writer's until the
// descriptor is closed, so that no one clears it; -1 when it cannot be
// opened. Called right after the create, while the creator still holds it.
int HoldWorkingFile(const std::string& path);

// Clears what killed writers left under hidden names in `directory`, and
// completes what they had committed (platform/fileio/Sweep.h).
void ClearLeftWorkingFiles(const std::string& directory);
