// N and the curve's coefficients as the transfer-curve preview writes them.
#pragma once

#include <string>

#include "core/law/gain_law.h"

namespace tarnwell {

struct LawLabels {
  std::string n;  // fixed, 3 decimals: "200.000"
  std::string a;  // general, 8 significant digits, or "none" for N <= 100
  std::string b;
  std::string c;
};

LawLabels FormatLawLabels(const GainLaw& law);

}  // namespace tarnwell
