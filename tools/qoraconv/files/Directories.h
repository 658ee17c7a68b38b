// Output directories: made absolute, so the plug-in never sees a relative
// path, and, where the user named one for a command's outputs (demo DIR,
// convert -d DIR), created with its parents when missing.
#pragma once

#include <string>

// `directory` ("" for the current one) made absolute; empty when it is not
// a directory.
std::string AbsoluteDirectory(const std::string& directory);

// `directory` created with its parents when missing, made absolute; empty,
// with the reason in `error`, when that fails.
std::string MakeDirectories(const std::string& directory, std::string* error);
