// The command line of tarnwell-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/riff/sample_format.h"

namespace tarnwell::cli {

enum class Command { kHelp, kVersion, kConvert, kCurve, kLevels, kMeasure };

// "-" as a file: standard input as a source, standard output as a destination.
inline constexpr char kStandardStream[] = "-";

struct Arguments {
  Command command = Command::kHelp;
  bool help = false;  // print the command's own help and do nothing else
  std::vector<std::string> files;
  std::string amp = "100";
  std::optional<std::string> outDir;
  std::optional<std::string> png;  // curve and levels: where the picture goes
  int jobs = 1;                    // convert: files converted at once
  bool yes = false;
  bool quiet = false;
  bool keepPartial = false;           // convert: Ctrl-C makes the part written the destination
  bool sync = false;                  // convert: sync new destinations too
  bool windowRules = false;           // convert, levels, measure: only the window's shape and walk
  bool json = false;                  // measure, convert: one JSON object per file
  std::optional<std::string> report;  // convert: where the JSON lines go instead of stdout
  bool inPlace = false;               // convert: each SRC is replaced by its result
  bool noClobber = false;             // convert: an existing destination is left alone
  bool dryRun = false;                // convert: checks and tells, writes nothing
  bool ampGiven = false;              // --amp stood on the line
  std::optional<double> gainDb;       // convert and measure: N = 100 * 10^(G/20)
  std::optional<double> targetLufs;   // convert: N chosen per file to meet it
  std::optional<double> maxTruePeak;  // convert with --target-lufs: a ceiling in dBTP
  bool noCeiling = false;             // --max-true-peak none: a target without the -1 dBTP default
  bool dualMono = false;             // measure, convert: a mono file as heard from two loudspeakers
  bool updateStoredFigures = false;  // convert: bext, PEAK and levl get the result's figures
  bool album = false;                // measure: the files' figures as one programme too
  bool brief = false;                // measure: one line per file
};

// The ceiling of a target where none is given: EBU R128's.
inline constexpr double kDefaultMaxTruePeak = -1;

// The shapes convert and measure take: --window-rules takes the window's only.
inline ShapeRules RulesOf(const Arguments& args) {
  return args.windowRules ? ShapeRules::kWindow : ShapeRules::kEveryShape;
}

// Nothing and a one-line reason in `error` when the line is not a valid one.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error);

// What the messages about N name: "N = 250", or the gain it came from.
std::string SubjectOf(const Arguments& args, const std::string& amp);

// One option as the parser takes it: the helps and the completion are drawn
// from the same table, and the manual page describes it.
struct OptionEntry {
  std::string name;  // the long form
  char letter;       // the short form, or 0
  bool takesValue;
  const char* completes;          // "number", "file", "dir", or "-" for no value
  std::vector<Command> commands;  // convert, curve, levels, measure: those that take it
};
std::vector<OptionEntry> OptionTable();
// "convert", "curve", "levels", "measure"; "tarnwell-cli" for the program.
const char* CommandName(Command command);

// The program's usage lines: "tarnwell-cli convert SRC DST [-a N] ...".
std::vector<std::string> UsageLines();

// The whole program's help (Command::kHelp), and each command's own, in the
// language of the environment.
std::string HelpOf(Command command);

}  // namespace tarnwell::cli
