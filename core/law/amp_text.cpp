/*
 * Writes N as decimal text by integer arithmetic on ten-thousandths and converts between N and
 * decibels; gains become text through the same formatter, either clamped to the range first or
 * turned away beyond 200 dB.
 */
#include "core/law/amp_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwell {

std::string AmpText(double ampPercent) {
  const int64_t tenThousandths = std::llround(ampPercent * 10000);
  std::string text = std::to_string(tenThousandths / 10000);
  int64_t fraction = tenThousandths % 10000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // The fraction's leading zeros count: 12.05 leaves 500, padded to 0500 and trimmed to 05.
  digits.insert(0, 4 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

double GainOfAmp(double ampPercent) {
  return 20 * std::log10(ampPercent / 100);
}

double AmpOfGain(double gainDb) {
  return 100 * std::pow(10.0, gainDb / 20);
}

std::string AmpTextWithin(double gainDb) {
  return AmpText(std::clamp(AmpOfGain(gainDb), kLowestAmp, kHighestAmp));
}

std::string AmpFromGainDb(double gainDb) {
  if (!std::isfinite(gainDb) || std::fabs(gainDb) > 200) return gainDb > 0 ? "1e400" : "0";
  return AmpText(AmpOfGain(gainDb));
}

}  // namespace tarnwell
