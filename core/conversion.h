// The conversion run: copies a WAVE file chunk by chunk and maps the samples
// of every "data" body through the gain law.
#pragma once

#include <string>
#include <string_view>

#include "core/gain_law.h"
#include "core/host.h"

namespace tarnwell {

enum class RunOutcome {
  kCompleted,  // the walk reached the end of the source
  kCancelled,  // Cancel was noticed after a block
  kDeclined,   // the overwrite question was answered "キャンセル"
  kFailed,     // stopped with a message (a refusal or an error)
};

// Converts `source` into `destination`. Reads N from `ampText` into the
// process-wide `law` (as the amplification field is read), then maps with a
// copy of it. Every file it opened is closed when it returns.
RunOutcome ConvertFile(const std::string& source, const std::string& destination,
                       std::string_view ampText, GainLaw& law, RunHost& host);

}  // namespace tarnwell
