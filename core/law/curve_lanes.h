// The curve of the gain law as the vector forms (core/kernels) take it: they
// compute their own logarithm by a short series, and CurveLanes says how far
// from the designed operations' result their value may lie.
#pragma once

namespace tarnwell {

struct GainLaw;

// The curve c * ln(v - a) + b for vector forms, which take their own
// logarithm: over [from, to], a value they compute lies within `width` of
// what the designed operations give (from > to: no lane is curved there).
struct CurveLanes {
  double a = 0, b = 0, c = 0;
  double from = 1, to = 0;
  double width = 0;
};

// The series the vector logarithms sum, which `width` bounds. With AVX2,
// ln m = 2 atanh(s) to the term s^(2 kSeriesTerms - 1), |s| < kLargestS; with
// AVX-512, ln(1 + z) to the term z^kLogTerms, |z| < kLargestZ.
inline constexpr int kSeriesTerms = 8;
inline constexpr double kLargestS = 0.17158;  // above 3 - 2 sqrt(2)
inline constexpr int kLogTerms = 8;
inline constexpr double kLargestZ = 0.0304;  // 1/32 / (1 + 1/32), and the rounding of r

// The curve of `solved` for the vector forms over [from, to] (from > 0).
CurveLanes CurveLanesOver(const GainLaw& solved, double from, double to);

}  // namespace tarnwell
