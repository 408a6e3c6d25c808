// An --out-dir batch: what it checks and prepares before any file is
// touched, and the run of its files, several at once with --jobs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/terminal_host.h"
#include "core/jobs/conversion.h"
#include "core/loudness/stored_figures.h"
#include "core/loudness/target.h"

namespace tarnwell::cli {

// DIR/name of the source's file name.
std::string DestinationIn(const std::string& dir, const std::string& source);
// Where a batch writes `source`: into --out-dir, or over itself --in-place.
std::string DestinationOf(const Arguments& args, const std::string& source);

// Names the sources that share a file name, and so one destination in the
// folder, on one line; nothing when every name is its own.
std::optional<std::string> NameClash(const std::vector<std::string>& sources);

// Creates `dir` and its missing parents. False, with the reason in `error`,
// when it cannot be made or is not a folder.
bool MakeFolders(const std::string& dir, std::string& error);

enum class FileOutcome {
  kConverted,
  kRefused,  // not a WAVE file we take, not overwritten, or the source itself
  kFailed,   // a system call failed
  kCancelled,
  kNotStarted,  // left after Ctrl-C
  kLeftAlone,   // --no-clobber kept an existing destination
  kPlanned,     // --dry-run: checked, and would be converted
};

// What became of one file: for the exit status, a batch's tally and --json.
struct FileReport {
  RunFiles files;
  FileOutcome outcome = FileOutcome::kFailed;
  std::optional<std::string> amp;      // N as --amp takes it, once known
  std::optional<TargetResult> target;  // the search's result, for --target-lufs
  TerminalHost::Failure error;         // why a file was refused or failed
  bool declined = false;  // --dry-run: the run would leave the destination, and fail for it
  // The destination had other hard links, which keep the old file.
  int otherLinks = 0;
  // Converted, but syncing the destination's folder after the rename failed
  // with this errno: the result holds the name, its durability unconfirmed.
  int unconfirmed = 0;
  // The chunks of the result that store figures of the samples, and what
  // became of them.
  std::vector<StoredChunk> stored;
};

// Converts one file through `host`, which is left holding the file's
// messages (and a line naming a destination cut short by Ctrl-C), with N as
// args give it: --amp, --gain-db, or found for --target-lufs; with
// --any-format in every PCM WAVE shape. With --dry-run the source is only
// checked, and a line on stdout says what would be written where.
FileReport ConvertOne(const RunFiles& files, const Arguments& args, GainLaw& law,
                      TerminalHost& host);

class ConvertReport;

struct Tally {
  int converted = 0;
  int refused = 0;
  int failed = 0;
  int cancelled = 0;
  int notStarted = 0;
  int leftAlone = 0;
  int planned = 0;
  int declined = 0;     // --dry-run: left alone, where the run would fail for it
  int unconfirmed = 0;  // converted, among them, whose durability is unconfirmed
};

// Converts each of args.files to DestinationOf it, args.jobs at a time, each
// file's messages printed together once it is done, and each file's object
// added to `report`. The amplification must have been checked, and the
// folder made.
Tally ConvertBatch(const Arguments& args, const TerminalOptions& options, ConvertReport& report);

// How many files may be converted at once when `wanted` are asked for: each
// holds a few descriptors and some MiB, so the open-file limit (RLIMIT_NOFILE)
// and a share of the memory bound it. `why` says what held it back, when
// anything did.
int JobsAllowed(int wanted, std::string& why);

// "3 converted, 1 refused, 0 failed", and what Ctrl-C and --no-clobber left
// (with --dry-run, "3 would be converted").
std::string SummaryOf(const Tally& tally, bool dryRun = false);

}  // namespace tarnwell::cli
