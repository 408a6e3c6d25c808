#include "core/law/gain_law.h"

#include <cmath>

#include "core/law/amp_text.h"
#include "platform/numbers.h"

namespace tarnwell {
namespace {

constexpr int kMaxNewtonSteps = 20;
constexpr double kNewtonTolerance = 0.000001;

struct Root {
  double k;
  int steps;
};

// The positive root of e^K = u*K + 1, approached from above by Newton's
// method; the step is written as (K-1) + ((K-1)u+1)/(e^K-u), which keeps the
// iterates above the root.
Root SolveKnee(double u) {
  double k = 10.0;
  double next = k;
  int steps = 0;
  while (steps < kMaxNewtonSteps) {
    next = (k - 1) + ((k - 1) * u + 1) / (std::exp(k) - u);
    ++steps;
    if (std::fabs(k - next) < kNewtonTolerance) break;
    k = next;
  }
  return {next, steps};
}

void SolveCurve(GainLaw& law) {
  const double n = law.ampPercent;
  const double u = 2 * n * 0.01 - 1;
  const double k = SolveKnee(u).k;
  law.coefC = law.fullScale / k * 0.5;
  law.coefA = (law.fullScale * 0.5 - law.coefC) * 100 / n;
  // The same rounded product ln(FS - a) * c reappears in the mapping, so full
  // scale maps to full scale exactly.
  const double logProduct = std::log(law.fullScale - law.coefA) * law.coefC;
  law.coefB = law.fullScale - logProduct;
}

}  // namespace

LawVerdict ReadAmplification(GainLaw& law, std::string_view text) {
  const std::optional<double> value = platform::StrToFloat(text);
  if (!value) return LawVerdict::kNotANumber;
  law.ampPercent = *value;
  // Written so that NaN could never pass; StrToFloat gives none, but infinity.
  if (!(law.ampPercent >= kLowestAmp && law.ampPercent <= kHighestAmp))
    return LawVerdict::kOutOfRange;
  if (law.ampPercent > 100) SolveCurve(law);
  return LawVerdict::kAccepted;
}

GainLaw SolvedAtFullScale(const GainLaw& law, double fullScale) {
  GainLaw solved = law;
  solved.fullScale = fullScale;
  if (solved.ampPercent > 100) SolveCurve(solved);
  return solved;
}

int SolveSteps(double ampPercent) {
  return SolveKnee(2 * ampPercent * 0.01 - 1).steps;
}

double KneeOf(double fullScale, double ampPercent) {
  return (100.0 * fullScale) / ampPercent * 0.5;
}

Knees KneesAt(double fullScale, double ampPercent) {
  const double x0 = KneeOf(fullScale, ampPercent);
  return {static_cast<int64_t>(x0), static_cast<int64_t>(2.0 * fullScale - x0)};
}

Knees ComputeKnees(const GainLaw& law) {
  return KneesAt(law.fullScale, law.ampPercent);
}

}  // namespace tarnwell
