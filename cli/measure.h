// tarnwell-cli measure, and the choice of N for convert --target-lufs.
#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "core/loudness/target.h"
#include "core/run/host.h"

namespace tarnwell::cli {

// Measures every SRC of `args`; returns the exit status.
int Measure(const Arguments& args);

// The N (as --amp takes it) whose result meets --target-lufs (and keeps
// --max-true-peak), reported on stderr; nothing, with the reason on stderr,
// when the target is out of reach or the file cannot be measured. The file
// is read from `readFrom` and named `source` in messages. `search`, when
// given, receives the search's verdict and figures, and `refusal` what the
// file is when it is refused for its shape.
std::optional<std::string> AmplificationForTarget(const Arguments& args, const std::string& source,
                                                  const std::string& readFrom, RunHost& host,
                                                  TargetResult* search = nullptr,
                                                  std::string* refusal = nullptr);

// True when the --max-true-peak ceiling chose an N whose result stays below
// --target-lufs: the run converts with it, and warns.
bool CeilingHoldsBelowTarget(const Arguments& args, const TargetResult& result);

// True for valid UTF-8. JSON shows other file names with U+FFFD for each
// stray byte, and gives their bytes in hex beside them.
bool IsUtf8(const std::string& text);

}  // namespace tarnwell::cli
