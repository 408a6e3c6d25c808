// The level overview: walks a WAVE file's chunks and, for every 10 ms of each
// "data" body, plots the peak of each channel after the gain law, in decibels
// against the position in the body.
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

// Which files the overview refuses for their format.
enum class FormatCheck {
  kNone,          // every data body is drawn as 16-bit stereo frames
  kAsConversion,  // what the conversion refuses (TakenByWindowRules), and data before
                  // any format chunk, get its "not standard format" box and the
                  // empty chart; the first format chunk rules
};

// Wipes the chart, then scans `source` with a copy of `law` (as the function
// preview left it) through `host`'s progress display, message pump and
// Cancel flag. Every path closes the file and the progress display.
Outcome ScanLevels(const std::string& source, const GainLaw& law, RunHost& host,
                   LevelPlotter& plotter, FormatCheck check = FormatCheck::kNone);

// The pieces of one window, for tests and tools.

struct WindowPeaks {
  uint32_t left = 0;   // 0..32768
  uint32_t right = 0;  // 0..32768
};

// Peaks of the 4-byte stereo frames starting below `count`: every frame at
// j = 0, 4, ... < count is taken whole, so up to 3 bytes past `count` are read.
WindowPeaks PeaksOf(const unsigned char* frames, size_t count);

// 20 * log10(2v) / 96.32 * 128, truncated; 0 for v = 0.
int LevelOf(int mappedValue);

// The level of every peak 0..32768 after the law: MapMagnitude then LevelOf.
class PeakLevels {
 public:
  explicit PeakLevels(const GainLaw& law);
  int operator[](uint32_t peak) const { return table_[peak]; }

 private:
  std::array<uint8_t, 32769> table_;
};

}  // namespace tarnwell
