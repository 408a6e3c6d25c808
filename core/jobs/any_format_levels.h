// The level overview for every PCM WAVE shape that the --any-format
// conversion takes: windows of 10 ms (rate / 100 frames, at least one), the
// first two channels as the two curves (a mono file draws its one channel as
// both), each peak through the law at the format's own full scale and placed
// on the same decibel scale as 16-bit peaks.
#pragma once

#include <string>

#include "core/jobs/level_scan.h"
#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell {

// As ScanLevels. A file refused for its shape gets the "not standard format"
// message, and the outcome says what the file is and why.
Outcome ScanLevelsAnyFormat(const std::string& source, const GainLaw& law, RunHost& host,
                            LevelPlotter& plotter);

// The chart level of a mapped peak on a format of full scale `fullScale`:
// 20 log10(2 v 32768 / F) / 96.32 * 128, truncated, kept within 0..128; 0 for
// v = 0. For F = 32768 this is the 16-bit level scale.
int LevelOnScale(double mapped, double fullScale);

}  // namespace tarnwell
