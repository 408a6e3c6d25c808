// core/jobs: the three things a user asks for: convert, the level overview,
// and (in core/loudness) measure. Each is one walk over the run base.
//
// The conversion run: copies a WAVE file chunk by chunk and maps the samples
// of every "data" body through the gain law.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell {

// The designed rule for a format chunk of `size` bytes whose first `got`
// bytes are in `body`: false where the conversion refuses it with "not
// standard format" (a size outside 8 to 256; not PCM, 2 channels, 44100 Hz;
// frames other than 4 bytes of 16-bit samples). Only the bytes read are judged.
bool FormatTaken(const unsigned char* body, uint32_t size, int64_t got);

// Converts `source` into `destination`. Reads N from `ampText` into the
// process-wide `law` (as the amplification field is read), then maps with a
// copy of it. Every file it opened is closed when it returns.
Outcome ConvertFile(const std::string& source, const std::string& destination,
                    std::string_view ampText, GainLaw& law, RunHost& host);

}  // namespace tarnwell
