// The preview window's two pictures as PNG files, drawn without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/jobs/levels.h"
#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell::cli {

// Takes the bytes of a picture's PNG; false when they could not be kept.
using PngWriter = std::function<bool(const unsigned char* bytes, int64_t count)>;

// The transfer curve of `law`, 201 x 201 as in the window, to `write`.
// False when it could not be drawn (said on stderr) or `write` failed.
bool WriteCurvePicture(const GainLaw& law, const PngWriter& write);

// The level chart of `source`, 529 x 153 as in the window: the empty chart,
// then the scan through `host`. The picture goes to `write` only when the
// scan reached the end of the source; one that could not be drawn or
// written makes it kFailed. With `everyShape`, every PCM WAVE shape is
// scanned.
RunOutcome WriteLevelPicture(const std::string& source, const GainLaw& law, RunHost& host,
                             const PngWriter& write, bool everyShape = false);

}  // namespace tarnwell::cli
