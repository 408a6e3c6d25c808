// tarnwell-cli: the conversion, the curve's figures and the preview's pictures
// for scripts and batches.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/measure.h"
#include "cli/pictures.h"
#include "cli/terminal_host.h"
#include "core/jobs/conversion.h"
#include "core/law/labels.h"
#include "core/loudness/target.h"
#include "platform/files.h"

namespace tarnwell::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;
int ExitStatus(RunOutcome outcome) {
  if (Interrupted()) return InterruptedStatus();
  return outcome == RunOutcome::kCompleted ? kExitOk : kExitStopped;
}

bool ReadsStandardInput(const Arguments& args) {
  for (const std::string& file : args.files)
    if (file == kStandardStream) return true;
  return false;
}

// The questions must not eat the source when it comes on standard input.
TerminalOptions OptionsFor(const Arguments& args) {
  return {args.yes, !args.quiet, !ReadsStandardInput(args), args.keepPartial, args.sync};
}

// The folder is made, or refused, before the first file is opened.
int ConvertInto(const Arguments& args) {
  std::string error;
  if (!MakeFolders(*args.outDir, error)) {
    std::fprintf(stderr, "tarnwell-cli: %s\n", error.c_str());
    return kExitStopped;
  }
  const Tally tally = ConvertBatch(args, OptionsFor(args));
  if (!args.quiet) std::fprintf(stderr, "tarnwell-cli: %s\n", SummaryOf(tally).c_str());
  if (Interrupted()) return InterruptedStatus();
  return tally.refused + tally.failed > 0 ? kExitStopped : kExitOk;
}

// Unlike the window, a refused amplification writes nothing at all: a stub
// left behind would only stand in the way of the retry. (A loudness target
// is checked by its own search, file by file.)
int Convert(const Arguments& args) {
  InstallInterruptHandler();
  TerminalHost host(OptionsFor(args));
  GainLaw law;
  const std::string amp = args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
  host.SetSubject("N = " + amp);
  if (!args.targetLufs && PrepareLaw(law, amp, host) != Reason::kNone) return kExitStopped;
  if (args.outDir) {
    host.Flush();
    return ConvertInto(args);
  }
  const RunOutcome outcome = ConvertOne({args.files[0], args.files[1]}, args, law, host);
  host.Flush();
  return ExitStatus(outcome);
}

int Curve(const Arguments& args) {
  TerminalHost host({false, false});
  host.SetSubject("N = " + args.amp);
  GainLaw law;
  if (PrepareLaw(law, args.amp, host) != Reason::kNone) return kExitStopped;
  const LawLabels labels = FormatLawLabels(law);
  std::printf("N = %s\na = %s\nb = %s\nc = %s\n", labels.n.c_str(), labels.a.c_str(),
              labels.b.c_str(), labels.c.c_str());
  std::fflush(stdout);
  if (args.png && !WriteCurvePicture(law, *args.png)) return kExitStopped;
  return kExitOk;
}

// The amplification is checked before the scan, as the function preview does
// before its window opens.
int Levels(const Arguments& args) {
  InstallInterruptHandler();
  TerminalHost host({false, !args.quiet});
  host.SetSubject("N = " + args.amp);
  GainLaw law;
  if (PrepareLaw(law, args.amp, host) != Reason::kNone) return kExitStopped;
  platform::ClearLastFailure();
  host.SetFiles({args.files[0], ""});
  const RunOutcome outcome =
      WriteLevelPicture(args.files[0], law, host, *args.png, !args.windowRules);
  host.NoteRefusal("drawn");
  host.Flush();
  if (Interrupted()) return InterruptedStatus();
  return outcome == RunOutcome::kCompleted ? kExitOk : kExitStopped;
}

int Run(const std::vector<std::string>& argv) {
  std::string error;
  const std::optional<Arguments> args = ParseArguments(argv, error);
  if (!args) {
    std::fprintf(stderr,
                 "tarnwell-cli: %s\ntarnwell-cli: try 'tarnwell-cli --help' for more information\n",
                 error.c_str());
    return kExitUsage;
  }
  if (args->help) {
    std::fputs(HelpOf(args->command), stdout);
    return kExitOk;
  }
  platform::NameStandardStreams(kStandardStream);
  // A run waiting on a stalled pipe still hears Ctrl-C.
  platform::SetStopTest(&Interrupted);
  switch (args->command) {
    case Command::kHelp:
      std::fputs(kUsage, stdout);
      return kExitOk;
    case Command::kVersion:
      std::printf("tarnwell-cli %s\n", TARNWELL_VERSION);
      return kExitOk;
    case Command::kConvert:
      return Convert(*args);
    case Command::kCurve:
      return Curve(*args);
    case Command::kLevels:
      return Levels(*args);
    case Command::kMeasure:
      return Measure(*args);
  }
  return kExitUsage;
}

}  // namespace
}  // namespace tarnwell::cli

int main(int argc, char** argv) {
  // The system's reasons for a failure come in the user's language; numbers
  // keep their '.' whatever the locale says.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // A write past a file-size limit then fails like a full disk and is
  // reported, instead of ending the process with a half-written destination.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarnwell::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
