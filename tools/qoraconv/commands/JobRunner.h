// convert's jobs run on a pool of threads, one plug-in handle each.
#pragma once

#include <vector>

#include "tools/qoraconv/commands/Conversion.h"
#include "tools/qoraconv/commands/Progress.h"

struct BatchOutcome {
    std::vector<ConversionOutcome> outcomes;  // one a job, in the jobs' order
    double seconds = 0;                       // the whole batch's, by the wall clock
};

// Up to `threads` jobs at once (0: one per core, never more than the jobs).
BatchOutcome RunJobs(const std::vector<ConversionJob>& jobs, unsigned threads, Progress& progress);
