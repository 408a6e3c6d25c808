/*
 * Puts one text through the amplification reader and the law and returns the first property that
 * breaks, or an empty string. CheckAmplification first holds the value from StrToFloat against a
 * separate scan and strtod, since CheckLaw then takes that value as the N to expect. CheckLaw
 * reads the same text once more into a law with known contents, and an N in range goes on through
 * CheckAccepted to CheckMapping, which tries all 65536 sixteen-bit samples.
 */
#include "amplification_check.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/law/gain_law.h"
#include "core/law/sample_laws.h"
#include "core/run/host.h"
#include "platform/numbers.h"
#include "wave_fixture.h"

namespace tarnwell::hardening {
namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Compares bytes and not values, so an untouched NaN counts as the same and 0.0 differs from -0.0.
bool SameBits(double x, double y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

bool SameLaw(const GainLaw& x, const GainLaw& y) {
  return SameBits(x.fullScale, y.fullScale) && SameBits(x.ampPercent, y.ampPercent) &&
         SameBits(x.coefA, y.coefA) && SameBits(x.coefB, y.coefB) && SameBits(x.coefC, y.coefC);
}

// Strips spaces only; a tab stays and makes GrammarAccepts fail. In " 75 " the first non-space is
// at 1 and the last at 2, which gives 2 characters.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// strtod in the C locale on the trimmed text; for a lone separator, which
// strtod does not take, 0.
double CReading(std::string_view text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string trimmed = Trimmed(text);
  // strtod stops at the end of the longest number it can read, so "5e" gives 5 and needs no case
  // of its own.
  return strtod_l(trimmed.c_str(), nullptr, c);
}

// Every raw sample through the law: within 0..65535, the sign kept, the order
// of the signed values kept; above 100 the full-scale sample stays full scale.
std::string CheckMapping(const GainLaw& law) {
  const IntegerLaw sixteen(law, 16);
  // Below the lowest signed result, -32768, so the first sample passes the order test.
  int64_t previous = -65536;
  for (int s = -32768; s <= 32767; ++s) {
    const int64_t r = sixteen.MapRaw(s & 0xFFFF);
    if (r < 0 || r > 65535) return "MapRaw(" + std::to_string(s & 0xFFFF) + ") out of range";
    // Back from the 16-bit pattern to a signed value: 65535 becomes -1.
    const int64_t signedR = r >= 32768 ? r - 65536 : r;
    // Zero counts as non-negative here, so -1 may not map to 0.
    if ((s < 0) != (signedR < 0)) return "the sample " + std::to_string(s) + " changed sign";
    if (signedR < previous) return "the law is not monotonic at " + std::to_string(s);
    previous = signedR;
  }
  if (law.ampPercent > 100) {
    if (sixteen.MapRaw(32768) != 32768) return "full scale did not stay full scale";
    const int knee = static_cast<int>(ComputeKnees(law).positive);
    if (MapMagnitude(law, knee, 32768) != 32768) return "MapMagnitude(32768) != 32768";
  }
  return "";
}

std::string CheckAccepted(const GainLaw& before, const GainLaw& law) {
  // Written as a negated range so that NaN fails as well.
  if (!(law.ampPercent >= 12.5 && law.ampPercent <= 3200)) return "accepted N outside 12.5..3200";
  if (law.ampPercent <= 100) {
    if (!SameBits(law.coefA, before.coefA) || !SameBits(law.coefB, before.coefB) ||
        !SameBits(law.coefC, before.coefC))
      return "coefficients changed for N <= 100";
  } else if (!std::isfinite(law.coefA) || !std::isfinite(law.coefB) || !std::isfinite(law.coefC)) {
    return "coefficients not finite";
  }
  return CheckMapping(law);
}

std::string CheckLaw(std::string_view text, const std::optional<double>& value) {
  // A state no text gives, so that any change shows.
  const GainLaw before{32768.0, 77.25, 1.5, -2.5, 3.5};
  GainLaw law = before;
  testing_support::ScriptedHost boxes;
  const Reason result = testing_support::ReadLawAsHost(law, text, boxes);
  if (!value) {
    if (result != Reason::kNotANumber ||
        boxes.boxes != std::vector<std::string>{testing_support::Said(Reason::kNotANumber)})
      return "a text that is no number was not refused with its message";
    return SameLaw(law, before) ? "" : "a text that is no number changed the law";
  }
  // N is stored even when it is out of range, so this must hold for both cases below.
  if (!SameBits(law.ampPercent, *value)) return "N does not hold the value read";
  if (*value >= 12.5 && *value <= 3200) {
    if (result != Reason::kNone || !boxes.boxes.empty()) return "an N in range was refused";
    return CheckAccepted(before, law);
  }
  if (result != Reason::kOutOfRange ||
      boxes.boxes != std::vector<std::string>{testing_support::Said(Reason::kOutOfRange)})
    return "an N out of range was not refused with its message";
  // A refused N replaces ampPercent and nothing else.
  GainLaw expected = before;
  expected.ampPercent = *value;
  return SameLaw(law, expected) ? "" : "a refused N changed the coefficients";
}

}  // namespace

bool GrammarAccepts(std::string_view text) {
  const std::string body = Trimmed(text);
  size_t i = 0;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
  bool mantissa = false;
  while (i < body.size() && Digit(body[i])) ++i, mantissa = true;
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa = true;
    while (i < body.size() && Digit(body[i])) ++i;
  }
  if (!mantissa) return false;
  // The exponent may lack digits: "5e" and "5e+" pass, while "e5" has already failed for want of a
  // mantissa.
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    while (i < body.size() && Digit(body[i])) ++i;
  }
  // Leftover characters refuse the text: "1 2" stops at i = 1 of 3.
  return i == body.size();
}

std::string CheckAmplification(std::string_view text) {
  const std::optional<double> value = platform::StrToFloat(text);
  const bool grammar = GrammarAccepts(text);
  if (value.has_value() != grammar)
    return grammar ? "the reader refused a text of the grammar"
                   : "the reader took a text outside it";
  if (value && std::isnan(*value)) return "the reader gave NaN";
  // NaN is ruled out above, so == is enough; a text too large for a double passes when both
  // readings are infinite.
  if (value && !(*value == CReading(text))) return "the reader disagrees with strtod";
  return CheckLaw(text, value);
}

}  // namespace tarnwell::hardening
