// An SD2 data file holds nothing but samples: without its resource fork
// beside it there is nothing to read it by, and a format guess would take
// the samples for something else (MPEG, say). Such a file is refused by
// name, by convert and info alike.
#pragma once

#include <string>

// Whether `path` has the extension of an SD2 data file, in either case.
bool HasSd2Extension(const std::string& path);

// Why the SD2 data file at `path` cannot be read: no resource fork beside it,
// one that is none, or `path` being a resource fork itself; empty when its
// fork is there or `path` has no SD2 extension.
std::string Sd2ForkProblem(const std::string& path);
