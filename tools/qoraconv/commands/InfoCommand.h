// qoraconv info: what CAF and SD2 files we wrote hold, and other audio files.
#pragma once

#include <string>

#include <vector>

// One block of lines per file, a blank line between; 1 when any file could
// not be read, after the others are shown.
int ShowFilesInfo(const std::vector<std::string>& paths);
