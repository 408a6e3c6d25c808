// The conversion for every PCM WAVE shape that recorders and editors write:
// integer samples of 8 to 32 bits, float samples of 32 and 64 bits, 1 to 64
// channels at any rate, plain, float or extensible format chunks, and RF64 /
// BW64 files whose sizes stand in "ds64". Only the samples change; every
// other byte of the file keeps its place and value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/jobs/conversion.h"
#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell {

// As ConvertFile, for any of those shapes. A file refused for its shape gets
// the usual "not standard format" message, and `refusal` says what the file
// is and why it is refused (empty otherwise).
RunOutcome ConvertAnyFormat(const std::string& source, const std::string& destination,
                            std::string_view ampText, GainLaw& law, RunHost& host,
                            std::string& refusal);

// For a file that the designed rule (16-bit stereo 44.1 kHz PCM in a RIFF
// file) refuses for its shape: what the file is, and whether ConvertAnyFormat
// takes it (otherwise why not). Nothing when the rule takes the file or it
// cannot be read that far.
struct ShapeVerdict {
  std::string what;
  std::string why;  // empty when ConvertAnyFormat takes it
};
std::optional<ShapeVerdict> ShapeOutsideDesignedRule(const std::string& source);

// True only for a RIFF file whose first format chunk, met before any data, is
// the window's 16-bit stereo 44.1 kHz PCM: the designed rule takes it.
bool DesignedRuleTakes(const std::string& source);

}  // namespace tarnwell
