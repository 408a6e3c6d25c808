// The level scan's peak loop in each form the processor may run. PeaksOf
// (levels.h) picks the widest one once; the forms are here for tests.
// They are written out with vector instructions so that every optimising
// build gets the same fast loop, whatever the compiler's vectoriser makes of
// plain code at the level a packager picks.
#pragma once

#include <cstddef>
#include <vector>

#include "core/jobs/levels.h"

namespace tarnwell {

using PeaksFunction = WindowPeaks (*)(const unsigned char* frames, size_t count);

struct PeaksForm {
  const char* name;
  PeaksFunction peaks;
};

// Every form this processor runs, the portable one first, the widest last.
std::vector<PeaksForm> PeaksForms();

}  // namespace tarnwell
