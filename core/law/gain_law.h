// core/law: the gain law at every sample width and for float samples, and
// the labels of its curve.
//
// The gain law: N/100 up to the knee at half of full scale, then
// c * ln(x - a) + b, which meets full scale exactly; negative samples mirror it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace tarnwell {

// The law's state. Commands keep one process-wide instance; a run copies it
// at its start and maps with the copy to its end.
struct GainLaw {
  double fullScale = 32768.0;
  double ampPercent = 100.0;  // N
  double coefA = 0.0;
  double coefB = 0.0;
  double coefC = 0.0;
};

enum class LawVerdict { kAccepted, kNotANumber, kOutOfRange };

// Reads N from `text` into `law`: a text that does not parse changes nothing;
// a parsed value always replaces N; a, b and c change only for an accepted N
// above 100.
LawVerdict ReadAmplification(GainLaw& law, std::string_view text);

// Number of Newton steps the solve took for `law`'s N (for tests and tools).
int SolveSteps(double ampPercent);

// `law` (an accepted N) solved anew at another full scale, as the 16-bit
// law is solved at 32768: for samples of other widths and for float samples.
GainLaw SolvedAtFullScale(const GainLaw& law, double fullScale);

// The designed operations of the straight line, v N / 100 as v * N * 0.01.
inline double LineAt(const GainLaw& law, double v) {
  return v * law.ampPercent * 0.01;
}

// The designed operations of the curve (coefficients of `law`, N > 100):
// ln(v - a) * c rounded to a double, then b added. The solve's own rounded
// product at full scale is the same, so full scale maps to full scale.
inline double CurveAt(const GainLaw& law, double v) {
  const double logProduct = std::log(v - law.coefA) * law.coefC;
  return logProduct + law.coefB;
}

// The knee x0 = 100 F / N * 0.5 (N > 100): magnitudes above it are curved.
double KneeOf(double fullScale, double ampPercent);

struct Knees {
  int64_t positive = 0;  // largest non-negative value still on the straight line
  int64_t negative = 0;  // smallest raw value of a negative sample on it
};

// The knees of the integers of full scale F: trunc(x0) and trunc(2F - x0).
Knees KneesAt(double fullScale, double ampPercent);

// KneesAt at the law's full scale; only meaningful for N > 100.
Knees ComputeKnees(const GainLaw& law);

// The curve's result truncated, by the designed operations, at a magnitude v
// of a positive sample and of a negative one (2F minus the curve).
struct DesignedCurve {
  const GainLaw& law;  // solved at its full scale F
  int64_t Positive(double v) const { return static_cast<int64_t>(CurveAt(law, v)); }
  int64_t Negative(double v) const {
    return static_cast<int64_t>(2 * law.fullScale - CurveAt(law, v));
  }
};

// A magnitude 0..F through `law` (solved at F): on the line up to
// `kneePositive`, above it the curve as `curved` gives it (see DesignedCurve).
template <typename Curved>
int64_t MagnitudeBy(const GainLaw& law, int64_t kneePositive, int64_t p, const Curved& curved) {
  const double v = static_cast<double>(p);
  if (p <= kneePositive || law.ampPercent <= 100) return static_cast<int64_t>(LineAt(law, v));
  return curved.Positive(v);
}

// Level 0..F to level through `law` at its full scale; the knee test
// compares with `kneePositive`.
inline int MapMagnitude(const GainLaw& law, int kneePositive, int p) {
  return static_cast<int>(MagnitudeBy(law, kneePositive, p, DesignedCurve{law}));
}

}  // namespace tarnwell
