#include "core/law/curve_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/law/gain_law.h"

namespace tarnwell {

CurveLanes CurveLanesOver(const GainLaw& solved, double from, double to) {
  CurveLanes curve{solved.coefA, solved.coefB, solved.coefC, from, to, 0};
  const double nearest = from - curve.a;
  if (!(nearest >= std::numeric_limits<double>::min()) || !(to >= from)) {
    curve.from = 1;
    curve.to = 0;
    return curve;
  }
  // The series' rests beyond their last terms: below
  // 2 s^(2K+1) / ((2K+1) (1 - s^2)) and z^(K+1) / ((K+1) (1 - z)).
  const int power = 2 * kSeriesTerms + 1;
  const double rest =
      std::max(2 * std::pow(kLargestS, power) / (power * (1 - kLargestS * kLargestS)),
               std::pow(kLargestZ, kLogTerms + 1) / ((kLogTerms + 1) * (1 - kLargestZ)));
  // The roundings, with ulp = 2^-53 of each value, L = ln(v - a), V a value
  // of the curve: the reduction, series and sum here miss ln by at most
  // ulp (|e| / 2 + |L| + 2) with e <= 1.45 |L| + 1; the designed logarithm by
  // below 2 ulp |L|; the products with c and the sums with b each add ulp |c L|
  // and ulp |V|. In all, below ulp (|c| (6 |L| + 3) + 2 |V|); the bound takes
  // sixteen times that. ln(v - a) and the curve are monotonic: their ends
  // bound them.
  const double largestLog =
      std::max(std::fabs(std::log(nearest)), std::fabs(std::log(to - curve.a)));
  const double largestValue =
      std::max(std::fabs(CurveAt(solved, from)), std::fabs(CurveAt(solved, to)));
  const double c = std::fabs(curve.c);
  curve.width = 2 * c * rest + std::ldexp(c * (6 * largestLog + 3) + 2 * largestValue, -49);
  return curve;
}

}  // namespace tarnwell
