#include "core/law/gain_law.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/run/host.h"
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

int FullScaleInt(const GainLaw& law) {
  return static_cast<int>(law.fullScale);
}

double Curve(const GainLaw& law, double v) {
  const double logProduct = std::log(v - law.coefA) * law.coefC;
  return logProduct + law.coefB;
}

double Linear(const GainLaw& law, int v) {
  return v * law.ampPercent * 0.01;
}

}  // namespace

LawVerdict ReadAmplification(GainLaw& law, std::string_view text) {
  const std::optional<double> value = platform::StrToFloat(text);
  if (!value) return LawVerdict::kNotANumber;
  law.ampPercent = *value;
  // Written so that NaN could never pass; StrToFloat gives none, but infinity.
  if (!(law.ampPercent >= 12.5 && law.ampPercent <= 3200)) return LawVerdict::kOutOfRange;
  if (law.ampPercent > 100) SolveCurve(law);
  return LawVerdict::kAccepted;
}

Reason PrepareLaw(GainLaw& law, std::string_view text, MessageBoxes& boxes) {
  Reason reason = Reason::kNone;
  switch (ReadAmplification(law, text)) {
    case LawVerdict::kAccepted:
      return Reason::kNone;
    case LawVerdict::kNotANumber:
      reason = Reason::kNotANumber;
      break;
    case LawVerdict::kOutOfRange:
      reason = Reason::kOutOfRange;
      break;
  }
  boxes.Report(Outcome::Failed(reason));
  return reason;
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

Knees ComputeKnees(const GainLaw& law) {
  const int f = FullScaleInt(law);
  const double x0 = (100.0 * f) / law.ampPercent * 0.5;
  return {static_cast<int>(x0), static_cast<int>(2.0 * f - x0)};
}

int MapSample(const GainLaw& law, const Knees& knees, int m) {
  const int f = FullScaleInt(law);
  const int wrap = 2 * f;
  if (law.ampPercent <= 100) {
    if (m < f) return static_cast<int>(Linear(law, m));
    return static_cast<int>(wrap - Linear(law, wrap - m));
  }
  if (m <= knees.positive) return static_cast<int>(Linear(law, m));
  if (m < f) return static_cast<int>(Curve(law, m));
  if (m < knees.negative) return static_cast<int>(wrap - Curve(law, wrap - m));
  return static_cast<int>(wrap - Linear(law, wrap - m));
}

int MapMagnitude(const GainLaw& law, int kneePositive, int p) {
  if (law.ampPercent <= 100 || p <= kneePositive) return static_cast<int>(Linear(law, p));
  return static_cast<int>(Curve(law, p));
}

// MapSample for every raw value. A magnitude above the knee meets the curve
// for both signs; its logarithm, most of a short run's start-up, is worked
// out once.
SampleTable::SampleTable(const GainLaw& law) {
  const Knees knees = law.ampPercent > 100 ? ComputeKnees(law) : Knees{};
  const int f = FullScaleInt(law);
  const int wrap = 2 * f;
  if (law.ampPercent <= 100 || wrap != 65536) {
    for (int m = 0; m < 65536; ++m) {
      table_[m] = static_cast<uint16_t>(MapSample(law, knees, m) & 0xFFFF);
    }
    return;
  }
  std::vector<double> curve(static_cast<size_t>(f) + 1, std::nan(""));
  const auto curveAt = [&](int p) {
    if (std::isnan(curve[p])) curve[p] = Curve(law, p);
    return curve[p];
  };
  for (int m = 0; m < 65536; ++m) {
    int r;
    if (m <= knees.positive) {
      r = static_cast<int>(Linear(law, m));
    } else if (m < f) {
      r = static_cast<int>(curveAt(m));
    } else if (m < knees.negative) {
      r = static_cast<int>(wrap - curveAt(wrap - m));
    } else {
      r = static_cast<int>(wrap - Linear(law, wrap - m));
    }
    table_[m] = static_cast<uint16_t>(r & 0xFFFF);
  }
}

void SampleTable::MapInPlace(unsigned char* bytes, size_t length) const {
  static_assert(std::endian::native == std::endian::little, "samples are mapped as host words");
  // Four samples per 64-bit word: one load and one store for four lookups.
  size_t j = 0;
  for (; j + 8 <= length; j += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + j, 8);
    const uint64_t mapped =
        uint64_t{table_[word & 0xFFFF]} | uint64_t{table_[(word >> 16) & 0xFFFF]} << 16 |
        uint64_t{table_[(word >> 32) & 0xFFFF]} << 32 | uint64_t{table_[word >> 48]} << 48;
    std::memcpy(bytes + j, &mapped, 8);
  }
  for (; j + 2 <= length; j += 2) {
    uint16_t m;
    std::memcpy(&m, bytes + j, 2);
    const uint16_t r = table_[m];
    std::memcpy(bytes + j, &r, 2);
  }
}

}  // namespace tarnwell
