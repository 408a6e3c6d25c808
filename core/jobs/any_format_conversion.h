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
// the usual "not standard format" message, and the outcome says what the
// file is and why it is refused.
Outcome ConvertAnyFormat(const std::string& source, const std::string& destination,
                         std::string_view ampText, GainLaw& law, RunHost& host);

// True only for a RIFF file whose first format chunk, met before any data, is
// the window's 16-bit stereo 44.1 kHz PCM: the designed rule takes it.
bool DesignedRuleTakes(const std::string& source);

}  // namespace tarnwell
