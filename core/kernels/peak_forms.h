// The level scan's peak loop in each form the processor may run. PeaksOf
// picks the widest one once; the forms are here for tests.
// They are written out with vector instructions so that every optimising
// build gets the same fast loop, whatever the compiler's vectoriser makes of
// plain code at the level a packager picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwell {

// The peak magnitudes of a window of 16-bit stereo frames.
struct WindowPeaks {
  uint32_t left = 0;   // 0..32768
  uint32_t right = 0;  // 0..32768
};

// Peaks of the 4-byte stereo frames starting below `count`: every frame at
// j = 0, 4, ... < count is taken whole, so up to 3 bytes past `count` are read.
WindowPeaks PeaksOf(const unsigned char* frames, size_t count);

using PeaksFunction = WindowPeaks (*)(const unsigned char* frames, size_t count);

struct PeaksForm {
  const char* name;
  PeaksFunction peaks;
};

// Every form this processor runs, the portable one first, the widest last.
std::vector<PeaksForm> PeaksForms();

}  // namespace tarnwell
