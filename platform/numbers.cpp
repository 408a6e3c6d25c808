#include "platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <locale.h>

namespace tarnwell::platform {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view TakeDigits(std::string_view text, size_t& at) {
  const size_t begin = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return text.substr(begin, at - begin);
}

// The "C" locale, made once: strtod_l reads '.' whatever the process locale.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

// A finite non-negative value as exact decimal digits: digits d0 d1 d2 ... stand for
// d0.d1d2... x 10^exponent, without trailing zeros. No digits means zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal ExactDecimal(double magnitude) {
  Decimal result;
  if (magnitude == 0) return result;
  // A double's exact expansion has at most 767 significant digits, so with 800
  // glibc prints it whole, with nothing rounded.
  char text[900];
  std::snprintf(text, sizeof text, "%.*e", 800, magnitude);
  // The digits before the 'e'; the separator between them is the locale's,
  // of one byte or more, and is passed over.
  const char* at = text;
  for (; *at != '\0' && *at != 'e'; ++at) {
    if (IsDigit(*at)) result.digits.push_back(*at);
  }
  result.exponent = std::atoi(at + 1);
  result.digits.erase(result.digits.find_last_not_of('0') + 1);
  return result;
}

// Keeps `keep` significant digits, rounding half away from zero on the exact
// digits: a dropped first digit of 5 or more rounds up, whatever follows it.
Decimal RoundTo(const Decimal& value, int keep) {
  if (keep < 0) return {};
  if (static_cast<size_t>(keep) >= value.digits.size()) return value;
  Decimal result{value.digits.substr(0, keep), value.exponent};
  if (value.digits[keep] >= '5') {
    int i = keep - 1;
    while (i >= 0 && result.digits[i] == '9') result.digits[i--] = '0';
    if (i < 0) {
      result.digits.insert(result.digits.begin(), '1');
      ++result.exponent;
    } else {
      ++result.digits[i];
    }
  }
  result.digits.erase(result.digits.find_last_not_of('0') + 1);
  if (result.digits.empty()) result.exponent = 0;
  return result;
}

// The digit that stands for 10^power.
char DigitAt(const Decimal& value, int power) {
  const int index = value.exponent - power;
  if (index < 0 || index >= static_cast<int>(value.digits.size())) return '0';
  return value.digits[index];
}

std::string FormatGeneral(const Decimal& rounded, bool negative, int precision) {
  if (rounded.digits.empty()) return "0";
  std::string out = negative ? "-" : "";
  const std::string& d = rounded.digits;
  const int exponent = rounded.exponent;
  const int count = static_cast<int>(d.size());
  if (exponent >= -4 && exponent < precision) {
    if (exponent < 0) {
      out += "0.";
      out.append(-exponent - 1, '0');
      out += d;
    } else {
      for (int power = exponent; power >= 0; --power) out += DigitAt(rounded, power);
      if (count > exponent + 1) {
        out += '.';
        out.append(d, exponent + 1);
      }
    }
    return out;
  }
  out += d[0];
  if (count > 1) {
    out += '.';
    out.append(d, 1);
  }
  out += 'E';
  if (exponent < 0) out += '-';
  out += std::to_string(std::abs(exponent));
  return out;
}

}  // namespace

std::optional<double> StrToFloat(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::string_view integer_digits = TakeDigits(text, at);
  bool point = false;
  std::string_view fraction_digits;
  if (at < text.size() && text[at] == '.') {
    point = true;
    ++at;
    fraction_digits = TakeDigits(text, at);
  }
  if (integer_digits.empty() && fraction_digits.empty() && !point) return std::nullopt;

  // The exponent, saturated: beyond the mantissa's length plus 1000 the value is
  // surely an infinity or a zero, so a longer digit string cannot change it.
  const int64_t limit = static_cast<int64_t>(integer_digits.size() + fraction_digits.size()) + 1000;
  int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      exponent_negative = text[at] == '-';
      ++at;
    }
    for (const char c : TakeDigits(text, at)) exponent = std::min(limit, exponent * 10 + (c - '0'));
    if (exponent_negative) exponent = -exponent;
  }
  if (at != text.size()) return std::nullopt;

  // A canonical text that strtod_l reads whole, rounding correctly; a value
  // beyond the range reads as an infinity, one below it as a denormal or zero.
  std::string canonical = negative ? "-" : "";
  canonical += integer_digits.empty() ? std::string_view("0") : integer_digits;
  canonical += '.';
  canonical += fraction_digits.empty() ? std::string_view("0") : fraction_digits;
  canonical += 'e';
  canonical += std::to_string(exponent);
  char* end = nullptr;
  const double value = strtod_l(canonical.c_str(), &end, CLocale());
  if (end != canonical.c_str() + canonical.size()) return std::nullopt;
  return value;
}

std::string FloatToStrF(double value, FloatFormat format, int precision, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // The ranges of the classic run-time library.
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  const bool negative = std::signbit(value);
  const Decimal exact = ExactDecimal(std::fabs(value));

  if (format == FloatFormat::kFixed) {
    // One rounding, at whichever comes first: `precision` significant digits
    // or `digits` decimals.
    const Decimal rounded = RoundTo(exact, std::min(precision, exact.exponent + 1 + digits));
    if (!rounded.digits.empty() && rounded.exponent + 1 > precision) {
      // More integer digits than the precision holds: the classic run-time
      // writes the general form, rounded the same way.
      return FormatGeneral(rounded, negative, precision);
    }
    std::string out = negative && !rounded.digits.empty() ? "-" : "";
    if (rounded.exponent < 0 || rounded.digits.empty()) {
      out += '0';
    } else {
      for (int power = rounded.exponent; power >= 0; --power) out += DigitAt(rounded, power);
    }
    if (digits > 0) {
      out += '.';
      for (int power = -1; power >= -digits; --power) out += DigitAt(rounded, power);
    }
    return out;
  }
  return FormatGeneral(RoundTo(exact, precision), negative, precision);
}

}  // namespace tarnwell::platform
