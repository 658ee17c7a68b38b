// The reasons an output cannot or must not be written, found before anything
// is: the plug-in only answers a failed create with null, and never knows
// which of its paths are the user's inputs.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/writing/AudioSink.h"

// Why creating the output at `path` (absolute) would fail; empty when
// nothing stands in the way.
std::string CreateObstacle(const std::string& path, const OutputKind& kind);

// Why the output cannot be written to standard output as a stream; empty
// when nothing stands in the way.
std::string StreamObstacle(const OutputKind& kind);

// After the plug-in's create of `working`, the working file beside `path`,
// failed: the reason, as far as the system shows it.
std::string CreateFailureReason(const std::string& path, const std::string& working, const OutputKind& kind,
                                const AudioShape& shape);

// After a write to `path` (empty: standard output) failed with `error`:
// the reason that errno gives, or when the writer gave none (0), as far as
// the system shows it afterwards.
std::string WriteFailureReason(const std::string& path, int error);

// Every output of the batch that is one of its inputs (the same file, by any
// name or link, or an input's SD2 resource fork) or that two jobs would
// write: one sentence each, naming the inputs.
std::vector<std::string> BatchConflicts(const std::vector<ConversionJob>& jobs);
