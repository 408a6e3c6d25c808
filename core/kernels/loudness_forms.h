// The loudness meter's hot loops in each form the processor may run: the
// K-weighting filter across lanes (a lane is one channel of one stream), and
// the true-peak interpolator along one lane. Every form gives the portable
// form's results bit for bit: the same operations in the same order, each
// rounded (the build forbids contracting them), as libebur128 orders them.
#pragma once

#include <cstddef>
#include <vector>

namespace tarnwell {

// The K-weighting filter (the shelving pre-filter and the RLB high-pass of
// BS.1770) multiplied out into one fourth-order section.
struct KWeighting {
  double b[5];
  double a[5];  // a[0] is 1
};

// Filters `frames` frames of `lanes` lanes, frame-major (lane k of frame n at
// in[n * lanes + k]), and adds the square of each lane's output to
// squares[k]. `state` is the filter's memory, four values per lane: lane k's
// j-th last value at state[(j - 1) * lanes + k]. `lanes` is a multiple of the
// form's width. Results that would be subnormal are flushed to zero.
using KWeightSpan = void (*)(const KWeighting& filter, double* state, const double* in,
                             size_t frames, size_t lanes, double* squares);

struct KWeightForm {
  const char* name;
  size_t width;  // lanes a step
  KWeightSpan filter;
};

// Every form this processor runs, the portable one first, the widest last.
std::vector<KWeightForm> KWeightForms();

// A polyphase interpolator: `factor` phases between two samples, phase p
// being sum over its taps of coeff * x[n - lag], summed in double in tap
// order and rounded to float.
struct Interpolator {
  static constexpr int kMostPhases = 4;
  static constexpr int kMostTaps = 25;
  int factor = 0;   // 0: none; the samples are the peaks
  int history = 0;  // the largest lag: samples before the first that the phases read
  int taps[kMostPhases] = {};
  double coeff[kMostPhases][kMostTaps] = {};
  int lag[kMostPhases][kMostTaps] = {};
};

// The largest magnitudes of a stretch: of its samples and of the values the
// interpolator gives at each of them.
struct PeakMagnitudes {
  float sample = 0;
  float interpolated = 0;
};

// The magnitudes over `count` samples from `x` on; x[-history] to x[-1] are
// the samples before them.
using TruePeakSpan = PeakMagnitudes (*)(const Interpolator& interpolator, const float* x,
                                        size_t count);

struct TruePeakForm {
  const char* name;
  TruePeakSpan peaks;
};

std::vector<TruePeakForm> TruePeakForms();

// The interpolator of the peak bound, in two stages, 16 points a sample in
// all. First the midpoint between every two samples, by a half-band filter
// of kHalfTaps taps on either side (flat within 0.01 dB to 0.486 of the
// rate, where a short filter gives up); then 8 points between every two of
// those, by kPhases phases of kTaps taps each (the first stage left nothing
// there that a short filter cannot follow). Every phase sums to exactly 1,
// so that a DC offset stays put.
struct FineInterpolator {
  static constexpr int kHalfTaps = 96;
  static constexpr int kPhases = 8;
  static constexpr int kTaps = 8;
  // Midpoint j is sum over k of half[k] * (x[j - k] + x[j + 1 + k]).
  float half[kHalfTaps] = {};
  // Phase p at z[i] (z the samples and midpoints in turn) is sum over k of
  // coeff[p][k] * z[i - k]: the waveform at i - kTaps / 2 + p / kPhases.
  float coeff[kPhases][kTaps] = {};
  // The most the second stage gives per unit of the largest magnitude it
  // reads: the largest sum of a phase's magnitudes, rounded up.
  float gain = 0;
};

// The midpoints j = 0 to count - 1 into `out`, each summed in float in tap
// order, one fused multiply-add a tap; reads x[1 - kHalfTaps] to
// x[count - 1 + kHalfTaps].
using MidpointSpan = void (*)(const FineInterpolator& interpolator, const float* x, size_t count,
                              float* out);
// The largest magnitude of phases 1 to 7 at z[0] to z[count - 1], summed in
// the same way; z[1 - kTaps] to z[-1] are the points before.
using FinePeakSpan = float (*)(const FineInterpolator& interpolator, const float* z, size_t count);

struct FinePeakForm {
  const char* name;
  MidpointSpan midpoints;
  FinePeakSpan peak;
};

std::vector<FinePeakForm> FinePeakForms();

// 24-bit little-endian integer samples to floats at full scale 1.0: each
// value over 2^23, exact. Reads no byte past the last sample.
using Decode24Span = void (*)(const unsigned char* bytes, size_t samples, float* out);

struct Decode24Form {
  const char* name;
  Decode24Span decode;
};

std::vector<Decode24Form> Decode24Forms();

// The widest forms, chosen once.
TruePeakSpan WidestTruePeaks();
Decode24Span WidestDecode24();
const FinePeakForm& WidestFinePeak();
// The narrowest form at least `lanes` wide, or the widest.
KWeightForm KWeightFormFor(size_t lanes);

}  // namespace tarnwell
