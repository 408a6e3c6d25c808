// N as text, the form the amplification is read in.
#pragma once

#include <string>

namespace tarnwell {

// N as --amp takes it: four decimals at most, without trailing zeros.
std::string AmpText(double ampPercent);
// N = 100 * 10^(G / 20), as text; a gain far beyond the range reads as a
// number out of range, so that it is refused as N is.
std::string AmpFromGainDb(double gainDb);

}  // namespace tarnwell
