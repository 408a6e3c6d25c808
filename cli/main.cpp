// tarnwell-cli: the conversion, the curve's figures and the preview's pictures
// for scripts and batches.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/measure.h"
#include "cli/pictures.h"
#include "cli/terminal_host.h"
#include "core/any_format_conversion.h"
#include "core/conversion.h"
#include "core/law_labels.h"
#include "core/loudness_target.h"
#include "core/messages.h"
#include "platform/paths.h"

namespace tarnwell::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int ExitStatus(RunOutcome outcome) {
  if (Interrupted()) return kExitInterrupted;
  return outcome == RunOutcome::kCompleted ? kExitOk : kExitStopped;
}

// Notes whether the last box was one that a file's shape brings.
class ShapeWatchingHost : public TerminalHost {
 public:
  using TerminalHost::TerminalHost;
  void ShowWarning(std::string_view text) override {
    refusedShape = text == text::kBadFileSize;
    TerminalHost::ShowWarning(text);
  }
  void ShowMessage(std::string_view text) override {
    refusedShape = text == text::kNotStandardFormat;
    TerminalHost::ShowMessage(text);
  }
  bool refusedShape = false;
};

// With --any-format a refused shape gets a line saying what the file is and
// why; without it, a file refused for its shape gets a line naming the flag.
RunOutcome ConvertShape(const Arguments& args, const std::string& source,
                        const std::string& destination, GainLaw& law, ShapeWatchingHost& host) {
  if (args.anyFormat) {
    std::string refusal;
    const RunOutcome outcome = ConvertAnyFormat(source, destination, args.amp, law, host, refusal);
    if (!refusal.empty()) {
      std::fprintf(stderr, "tarnwell-cli: %s is %s\n", source.c_str(), refusal.c_str());
    }
    return outcome;
  }
  host.refusedShape = false;
  const RunOutcome outcome = ConvertFile(source, destination, args.amp, law, host);
  if (outcome != RunOutcome::kFailed || !host.refusedShape) return outcome;
  if (const std::optional<ShapeVerdict> shape = ShapeOutsideDesignedRule(source)) {
    if (shape->why.empty()) {
      std::fprintf(stderr, "tarnwell-cli: %s is %s; --any-format converts it\n", source.c_str(),
                   shape->what.c_str());
    } else {
      std::fprintf(stderr, "tarnwell-cli: %s is %s: %s\n", source.c_str(), shape->what.c_str(),
                   shape->why.c_str());
    }
  }
  return outcome;
}

// Ctrl-C ends a run with the destination cut short; say which one.
RunOutcome ConvertOne(const std::string& source, const std::string& destination,
                      const Arguments& args, GainLaw& law, ShapeWatchingHost& host) {
  const RunOutcome outcome = ConvertShape(args, source, destination, law, host);
  if (outcome == RunOutcome::kCancelled)
    std::fprintf(stderr, "tarnwell-cli: cancelled; %s holds only the part written so far\n",
                 destination.c_str());
  return outcome;
}

// N for this file: as given, from --gain-db, or found for --target-lufs
// (nothing when the target is refused; nothing is written then).
std::optional<Arguments> WithAmplification(const Arguments& args, const std::string& source,
                                           RunHost& host) {
  Arguments own = args;
  if (args.gainDb) own.amp = AmpFromGainDb(*args.gainDb);
  if (!args.targetLufs) return own;
  std::optional<std::string> amp = AmplificationForTarget(args, source, host);
  if (!amp) return std::nullopt;
  own.amp = std::move(*amp);
  return own;
}

RunOutcome ConvertWithItsN(const Arguments& args, const std::string& source,
                           const std::string& destination, GainLaw& law, ShapeWatchingHost& host) {
  const std::optional<Arguments> own = WithAmplification(args, source, host);
  if (!own) return RunOutcome::kFailed;
  return ConvertOne(source, destination, *own, law, host);
}

// The folder is made, or refused, before the first file is opened.
int ConvertBatch(const Arguments& args, GainLaw& law, ShapeWatchingHost& host) {
  std::string error;
  if (!MakeFolders(*args.outDir, error)) {
    std::fprintf(stderr, "tarnwell-cli: %s\n", error.c_str());
    return kExitStopped;
  }
  int status = kExitOk;
  for (size_t i = 0; i < args.files.size(); ++i) {
    const std::string& source = args.files[i];
    host.SetBatchFile(static_cast<int>(i + 1), static_cast<int>(args.files.size()),
                      platform::ExtractFileName(source));
    const RunOutcome outcome =
        ConvertWithItsN(args, source, DestinationIn(*args.outDir, source), law, host);
    if (Interrupted()) return kExitInterrupted;
    if (outcome != RunOutcome::kCompleted) {
      std::fprintf(stderr, "tarnwell-cli: %s was not converted\n", source.c_str());
      status = kExitStopped;
    }
  }
  return status;
}

// Unlike the window, a refused amplification writes nothing at all: a stub
// left behind would only stand in the way of the retry. (A loudness target
// is checked by its own search, file by file.)
int Convert(const Arguments& args) {
  if (args.outDir) {
    if (const std::optional<std::string> clash = NameClash(args.files)) {
      std::fprintf(stderr, "tarnwell-cli: %s\n\n%s", clash->c_str(), kUsage);
      return kExitUsage;
    }
  }
  InstallInterruptHandler();
  ShapeWatchingHost host({args.yes, !args.quiet});
  GainLaw law;
  const std::string amp = args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
  if (!args.targetLufs && PrepareLaw(law, amp, host) != 0) return kExitStopped;
  if (!args.outDir) {
    return ExitStatus(ConvertWithItsN(args, args.files[0], args.files[1], law, host));
  }
  return ConvertBatch(args, law, host);
}

int Curve(const Arguments& args) {
  TerminalHost host({false, false});
  GainLaw law;
  if (PrepareLaw(law, args.amp, host) != 0) return kExitStopped;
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
  GainLaw law;
  if (PrepareLaw(law, args.amp, host) != 0) return kExitStopped;
  std::string refusal;
  const ScanOutcome outcome =
      WriteLevelPicture(args.files[0], law, host, *args.png, args.anyFormat ? &refusal : nullptr);
  if (!refusal.empty()) {
    std::fprintf(stderr, "tarnwell-cli: %s is %s\n", args.files[0].c_str(), refusal.c_str());
  }
  if (Interrupted()) return kExitInterrupted;
  return outcome == ScanOutcome::kCompleted ? kExitOk : kExitStopped;
}

int Run(const std::vector<std::string>& argv) {
  std::string error;
  const std::optional<Arguments> args = ParseArguments(argv, error);
  if (!args) {
    std::fprintf(stderr, "tarnwell-cli: %s\n\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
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
  // A write past a file-size limit then fails like a full disk and is
  // reported, instead of ending the process with a half-written destination.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarnwell::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
