// N as text, the form the amplification is read in.
#pragma once

#include <string>

namespace tarnwell {

// The range N is read in; a target searches only inside it.
inline constexpr double kLowestAmp = 12.5;
inline constexpr double kHighestAmp = 3200;

// Gains in decibels against N = 100: the axis on which the loudness of a
// result is nearly a straight line. N = 100 * 10^(G / 20).
double GainOfAmp(double ampPercent);
double AmpOfGain(double gainDb);
// N as --amp takes it at a gain, held within the range.
std::string AmpTextWithin(double gainDb);

// N as --amp takes it: four decimals at most, without trailing zeros.
std::string AmpText(double ampPercent);
// N = 100 * 10^(G / 20), as text; a gain far beyond the range reads as a
// number out of range, so that it is refused as N is.
std::string AmpFromGainDb(double gainDb);

}  // namespace tarnwell
