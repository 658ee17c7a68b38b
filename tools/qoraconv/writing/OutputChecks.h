// The reasons an output cannot or must not be written, found before anything
// is: the plug-in only answers a failed create with null, and never knows
// which of its paths are the user's inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/files/FileIdentity.h"
#include "tools/qoraconv/writing/AudioSink.h"

// Why creating the output at `path` (absolute) would fail; empty when
// nothing stands in the way.
std::string CreateObstacle(const std::string& path, const OutputKind& kind);

// After a create failed: the reason, as far as the system shows it.
// `before` is what stood under each of the output's names (OutputFiles)
// just before the create: the plug-in leaves what stood there when its
// create fails, so only a change there is another program's doing.
std::string CreateFailureReason(const std::string& path, const OutputKind& kind, const AudioShape& shape,
                                const std::vector<std::optional<FileIdentity>>& before);

// After a write failed: the reason, as far as the system shows it.
std::string WriteFailureReason(const std::string& path, int error);

// Every output of the batch that is one of its inputs (the same file, by any
// name or link, or an input's SD2 resource fork) or that two jobs would
// write: one sentence each, naming the inputs.
std::vector<std::string> BatchConflicts(const std::vector<ConversionJob>& jobs);
