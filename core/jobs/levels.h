// The level overview: walks a WAVE file's chunks and, for every 10 ms of each
// "data" body, plots the peak of each channel after the gain law, in decibels
// against the position in the body. One walk for every shape: windows of
// rate / 100 frames (at least one), the first two channels as the two curves
// (a mono file draws its one channel as both), each peak through the law at
// the format's own full scale and placed on the 16-bit level scale. The
// window's 16-bit stereo frames take a fast form of the same walk: their
// peaks found by vector kernels and their levels read from a table. For a
// host that steps freely, a long body of a regular file is read in parts on
// several cores at once and drawn in order, as one pass draws it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell {

// Chart coordinates: time positions 0..499 across a data body, levels 0..128
// where 128 pixels stand for 96.32 dB.
inline constexpr int kLevelTimeSteps = 500;
inline constexpr int kLevelTop = 128;

enum class LevelChannel { kLeft, kRight };

// Where the overview draws; the window and the command line each give one.
class LevelPlotter {
 public:
  virtual ~LevelPlotter() = default;
  // Wipes the chart back to its empty grid.
  virtual void ClearChart() = 0;
  // A one-pixel line from (t0, level0) up to (t1, level1), the end point left
  // out. The right channel's segment of a window comes first, then the left's.
  virtual void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) = 0;
};

// Which files the overview takes, and how it reads their samples. In each the
// first format chunk rules, as in the conversion.
enum class LevelRules {
  kWindow,      // the window's: what the conversion refuses under ShapeRules::kWindow,
                // and data before any format chunk, get its "not standard format"
                // box and the empty chart
  kEveryShape,  // every PCM WAVE shape the conversion takes, RF64 and BW64 too; a
                // file refused for its shape gets the "not standard format" box, and
                // the outcome says what the file is and why
};

// Wipes the chart, then scans `source` with a copy of `law` (as the function
// preview left it) through `host`'s progress display, message pump and
// Cancel flag. Every path closes the file and the progress display.
Outcome ScanLevels(const std::string& source, const GainLaw& law, RunHost& host,
                   LevelPlotter& plotter, LevelRules rules);

// The pieces of one window, for tests and tools.

// The level scale: the chart level of a mapped peak `mapped` on a format of
// full scale `fullScale`, 20 log10(2 v 32768 / F) / 96.32 * 128, truncated and
// kept within 0..128; 0 for v = 0 (and NaN). For F = 32768 the factor is
// exactly 1, so this is the window's 16-bit scale, 20 log10(2v) / 96.32 * 128.
int LevelOf(double mapped, double fullScale = 32768.0);

// The level of every peak 0..32768 after the law: MapMagnitude then LevelOf.
class PeakLevels {
 public:
  explicit PeakLevels(const GainLaw& law);
  int operator[](uint32_t peak) const { return table_[peak]; }

 private:
  std::array<uint8_t, 32769> table_;
};

}  // namespace tarnwell
