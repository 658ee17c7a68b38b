// --start and --duration: the frames from `start` on, `count` of them at
// most (all the rest when none is given); a start past the end gives none.
#pragma once

#include <memory>
#include <optional>

#include "tools/qoraconv/processing/FrameStage.h"

std::unique_ptr<FrameStage> Trim(std::unique_ptr<FrameStage> from, std::uint64_t start,
                                 std::optional<std::uint64_t> count);
