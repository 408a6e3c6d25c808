// tarnwell-cli measure, and the choice of N for convert --target-lufs.
#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "core/run/host.h"

namespace tarnwell::cli {

// Measures every SRC of `args`; returns the exit status.
int Measure(const Arguments& args);

// The N (as --amp takes it) whose result meets --target-lufs (and keeps
// --max-true-peak), reported on stderr; nothing, with the reason on stderr,
// when the target is out of reach or the file cannot be measured. The file
// is read from `readFrom` and named `source` in messages.
std::optional<std::string> AmplificationForTarget(const Arguments& args, const std::string& source,
                                                  const std::string& readFrom, RunHost& host);

// True for valid UTF-8. JSON shows other file names with U+FFFD for each
// stray byte, and gives their bytes in hex beside them.
bool IsUtf8(const std::string& text);

}  // namespace tarnwell::cli
