// qoraconv info: what CAF and SD2 files we wrote hold, and other audio files.
#pragma once

#include <string>
#include <vector>

// One block of lines per file, a blank line between, or with `json` one
// array of objects, one a file (with "error" for one that cannot be read);
// 1 when any file could not be read, after the others are shown.
int ShowFilesInfo(const std::vector<std::string>& paths, bool json);
