// An independent reading of the --any-format conversion, written apart from
// core/'s chunk walker and format reader: RIFF, RF64 and BW64 with ds64, the
// accepted sample formats, and every whole sample of a "data" body through
// the law computed with a logarithm per sample (not the run's table).
#pragma once

#include <string>
#include <string_view>

#include "core/jobs/conversion.h"
#include "core/law/gain_law.h"

namespace tarnwell::hardening {

struct ExpectedAnyFormat {
  std::string destination;
  RunOutcome outcome = RunOutcome::kCompleted;
  std::string box;  // the one box shown, if any
};

ExpectedAnyFormat ExpectAnyFormatConversion(std::string_view source, const GainLaw& law);

// Runs the conversion of every shape from `dir`/in.wav to `dir`/out.wav and checks it
// against ExpectAnyFormatConversion, the source unchanged, no handle left
// open, the dialog closed, the bar within 0..100, and a refusal line exactly
// when the file was refused for its shape. Returns the first property that
// does not hold, or an empty text.
std::string CheckAnyFormatConversion(const std::string& dir, const std::string& source,
                                     std::string_view ampText);

}  // namespace tarnwell::hardening
