/*
 * Turns a gain law into the texts that label its curve, each number written by FloatToStrF.
 */
#include "core/law/labels.h"

#include "platform/numbers.h"

namespace tarnwell {
namespace {

std::string Coefficient(double value) {
  return platform::FloatToStrF(value, platform::FloatFormat::kGeneral, 8, 2);
}

}  // namespace

LawLabels FormatLawLabels(const GainLaw& law) {
  LawLabels labels;
  labels.n = platform::FloatToStrF(law.ampPercent, platform::FloatFormat::kFixed, 7, 3);
  // At or below 100 the coefficients may be left from an earlier N.
  if (law.ampPercent > 100) {
    labels.a = Coefficient(law.coefA);
    labels.b = Coefficient(law.coefB);
    labels.c = Coefficient(law.coefC);
  } else {
    labels.a = labels.b = labels.c = "none";
  }
  return labels;
}

}  // namespace tarnwell
