// Output directories: made absolute, so the plug-in never sees a relative
// path, and, where the user named one for a command's outputs (demo DIR,
// convert -d DIR), created with its parents when missing.
#pragma once

#include <string>

// `directory` ("" for the current one) made absolute; empty when it is not
// a directory, with the sentence that says why in `error` when given.
std::string AbsoluteDirectory(const std::string& directory, std::string* error = nullptr);

// `directory` created with its parents when missing, made absolute; empty,
// with the reason in `error`, when that fails.
std::string MakeDirectories(const std::string& directory, std::string* error);
