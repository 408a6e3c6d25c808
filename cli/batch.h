// An --out-dir batch: what it checks and prepares before any file is
// touched, and the run of its files, several at once with --jobs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/terminal_host.h"
#include "core/jobs/conversion.h"

namespace tarnwell::cli {

// DIR/name of the source's file name.
std::string DestinationIn(const std::string& dir, const std::string& source);

// Names the sources that share a file name, and so one destination in the
// folder, on one line; nothing when every name is its own.
std::optional<std::string> NameClash(const std::vector<std::string>& sources);

// Creates `dir` and its missing parents. False, with the reason in `error`,
// when it cannot be made or is not a folder.
bool MakeFolders(const std::string& dir, std::string& error);

// Converts one file through `host`, which is left holding the file's
// messages (and a line naming a destination cut short by Ctrl-C), with N as
// args give it: --amp, --gain-db, or found for --target-lufs; with
// --any-format in every PCM WAVE shape.
RunOutcome ConvertOne(const RunFiles& files, const Arguments& args, GainLaw& law,
                      TerminalHost& host);

struct Tally {
  int converted = 0;
  int refused = 0;  // not a WAVE file we take, not overwritten, or the source itself
  int failed = 0;   // a system call failed
  int cancelled = 0;
  int notStarted = 0;  // left after Ctrl-C
};

// Converts each of args.files into *args.outDir, args.jobs at a time, each
// file's messages printed together once it is done. The amplification must
// have been checked, and the folder made.
Tally ConvertBatch(const Arguments& args, const TerminalOptions& options);

// "3 converted, 1 refused, 0 failed", and what Ctrl-C left.
std::string SummaryOf(const Tally& tally);

}  // namespace tarnwell::cli
