// The preview window's two pictures as PNG files, drawn without a display.
#pragma once

#include <string>

#include "core/jobs/levels.h"
#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell::cli {

// The transfer curve of `law`, 201 x 201 as in the window. False, after
// saying why on stderr, when the file cannot be written.
bool WriteCurvePicture(const GainLaw& law, const std::string& path);

// The level chart of `source`, 529 x 153 as in the window: the empty chart,
// then the scan through `host`. The picture is written unless the scan
// stopped with a message; a picture that cannot be written makes it kFailed.
// With `everyShape`, every PCM WAVE shape is scanned.
RunOutcome WriteLevelPicture(const std::string& source, const GainLaw& law, RunHost& host,
                             const std::string& path, bool everyShape = false);

}  // namespace tarnwell::cli
