// Properties of the amplification reader and the law it prepares, for any text.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::hardening {

// The amplification grammar, written as a plain scan apart from the reader:
// spaces, a sign, digits with at most one '.', at least one digit or the '.',
// then E or e with an optional sign and any number of digits, spaces.
bool GrammarAccepts(std::string_view text);

// Checks StrToFloat and the reading of N on `text`: the reader accepts exactly the
// grammar and then agrees with strtod in the C locale; an accepted N lies in
// 12.5..3200 with finite coefficients, the law keeps the sign of every sample
// and its order, and above 100 maps full scale to full scale; a refusal shows
// its message and changes only what it may. Returns the first broken
// property, or an empty text.
std::string CheckAmplification(std::string_view text);

}  // namespace tarnwell::hardening
