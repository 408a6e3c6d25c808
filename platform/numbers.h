// Number text in and out, with '.' as the decimal separator whatever the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::platform {

// Reads the amplification grammar: optional spaces around an optional sign,
// digits with at most one '.', at least one digit or the '.' before an
// optional exponent (E or e, optional sign, any number of digits). Anything
// else fails. A value beyond the range of a double reads as an infinity.
std::optional<double> StrToFloat(std::string_view text);

enum class FloatFormat { kGeneral, kFixed };

// kFixed: rounded to `digits` decimals (or `precision` significant digits if
// fewer), written with exactly that many; a value with more integer digits
// than `precision` is written in the general form instead.
// kGeneral: rounded to `precision` significant digits, trailing zeros dropped,
// scientific (1.2345E8, 1E-5) outside 0.0001 <= |v| < 10^precision.
// Both round the exact value of the double once, half away from zero; a value
// that rounds to zero has no sign. Infinities and NaN give "INF", "-INF", "NAN".
// `precision` is taken within 1 to 18 and `digits` within 0 to 18.
std::string FloatToStrF(double value, FloatFormat format, int precision, int digits);

}  // namespace tarnwell::platform
