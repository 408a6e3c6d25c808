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
// --max-true-peak), reported on stderr with the figures of the result;
// nothing, with the reason on stderr, when the target is out of reach or the
// file cannot be measured. The file is read from `readFrom` and named
// `source` in messages. After one pass over the candidates `convert` writes
// (or measures) the result at the N chosen, at most twice. `search`, when
// given, receives the search's verdict, figures and passes.
std::optional<std::string> AmplificationForTarget(const Arguments& args, const std::string& source,
                                                  const std::string& readFrom, RunHost& host,
                                                  const ResultPass& convert,
                                                  TargetResult* search = nullptr);

// The figures of the result at N, mapped and measured, nothing written.
std::optional<CandidateFigures> MeasureAt(const std::string& readFrom, const Arguments& args,
                                          const std::string& amp, RunHost& host);

// True when the --max-true-peak ceiling chose an N whose result stays below
// --target-lufs: the run converts with it, and warns.
bool CeilingHoldsBelowTarget(const Arguments& args, const TargetResult& result);

}  // namespace tarnwell::cli
