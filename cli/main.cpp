// tarnwell-cli: the conversion, the curve's figures and the preview's pictures
// for scripts and batches.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/convert_report.h"
#include "cli/language.h"
#include "cli/measure.h"
#include "cli/pictures.h"
#include "cli/terminal_host.h"
#include "core/jobs/conversion.h"
#include "core/law/labels.h"
#include "core/loudness/target.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& error) {
  const std::string lines =
      Line("", error) + Line("", Tr(N_("try 'tarnwell-cli --help' for more information")));
  std::fputs(lines.c_str(), stderr);
  return kExitUsage;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

// A file left alone or only planned is no failure of the run, unless the
// run itself would have failed for it.
int ExitStatus(const FileReport& file) {
  if (Interrupted()) return InterruptedStatus();
  const FileOutcome outcome = file.outcome;
  const bool done = outcome == FileOutcome::kConverted || outcome == FileOutcome::kLeftAlone ||
                    outcome == FileOutcome::kPlanned;
  return done && !file.declined ? kExitOk : kExitStopped;
}

// Where a name leads: the file itself when it exists, else the name in its
// folder as the system resolves it.
std::string PlaceOf(const std::string& name) {
  const std::unique_ptr<char, decltype(&std::free)> whole(realpath(name.c_str(), nullptr),
                                                          &std::free);
  if (whole) return whole.get();
  const std::string dir = platform::ExtractFileDir(name);
  const std::unique_ptr<char, decltype(&std::free)> folder(
      realpath(dir.empty() ? "." : dir.c_str(), nullptr), &std::free);
  return (folder ? std::string(folder.get()) : dir) + "/" + platform::ExtractFileName(name);
}

bool SameFileId(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The report would take the place of a file the run reads or writes.
std::optional<std::string> ReportClash(const Arguments& args) {
  if (!args.report) return std::nullopt;
  std::vector<std::string> files = args.files;
  if (args.outDir || args.inPlace) {
    for (const std::string& source : args.files) files.push_back(DestinationOf(args, source));
  }
  const std::string report = PlaceOf(*args.report);
  for (const std::string& file : files) {
    if (file == kStandardStream) continue;
    if (SameFileId(file, *args.report) || PlaceOf(file) == report)
      return Format(Tr(N_("--report %s names %s, which the run reads or writes")),
                    {platform::QuotedName(*args.report), platform::QuotedName(file)});
  }
  return std::nullopt;
}

// In place every file is a SRC: one that is missing is most likely a DST
// typed out of habit, and a file named twice would be converted twice over.
std::optional<std::string> InPlaceClash(const Arguments& args) {
  if (!args.inPlace) return std::nullopt;
  for (size_t i = 0; i < args.files.size(); ++i) {
    const std::string& file = args.files[i];
    if (!platform::FileExists(file))
      return Format(Tr(N_("--in-place replaces each SRC, and %s does not exist (no DST is "
                          "named with --in-place)")),
                    {platform::QuotedName(file)});
    for (size_t j = 0; j < i; ++j) {
      if (SameFileId(args.files[j], file))
        return Format(Tr(N_("%s and %s are one file; --in-place would convert it twice")),
                      {platform::QuotedName(args.files[j]), platform::QuotedName(file)});
    }
  }
  return std::nullopt;
}

bool ReadsStandardInput(const Arguments& args) {
  for (const std::string& file : args.files)
    if (file == kStandardStream) return true;
  return false;
}

// The questions must not eat the source when it comes on standard input.
// In place the user has said to replace the file, so nothing is asked.
TerminalOptions OptionsFor(const Arguments& args) {
  TerminalOptions options{args.yes || args.inPlace, !args.quiet, !ReadsStandardInput(args),
                          args.keepPartial, args.sync};
  options.replacesSource = args.inPlace;
  options.noClobber = args.noClobber;
  options.windowTexts = args.windowRules;
  options.gainInDb = args.gainDb.has_value();
  return options;
}

// A dry run makes no folder: a missing one is named, one that a file
// stands in the way of is refused as the run would refuse it.
bool FolderWouldDo(const std::string& dir, bool quiet, std::string& error) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (!quiet)
      PrintLine(Line(platform::QuotedName(dir), Tr(N_("does not exist; a real run creates it"))));
    return true;
  }
  if (S_ISDIR(st.st_mode)) return true;
  error = Line(platform::QuotedName(dir),
               Format(Tr(N_("cannot create the folder: %s")), {SystemReason(ENOTDIR)}));
  return false;
}

bool PrepareFolder(const Arguments& args) {
  if (!args.outDir) return true;
  std::string error;
  const bool ready = args.dryRun ? FolderWouldDo(*args.outDir, args.quiet, error)
                                 : MakeFolders(*args.outDir, error);
  if (!ready) PrintLine(error);
  return ready;
}

// The folder is made, or refused, before the first file is opened.
int ConvertEach(const Arguments& args, ConvertReport& report) {
  if (!PrepareFolder(args)) return kExitStopped;
  const Tally tally = ConvertBatch(args, OptionsFor(args), report);
  if (!args.quiet) PrintLine(Line("", SummaryOf(tally, args.dryRun)));
  if (Interrupted()) return InterruptedStatus();
  return tally.refused + tally.failed + tally.declined > 0 ? kExitStopped : kExitOk;
}

// The words the bar ends on: the last status of a run says only where it
// was (passing the chunks after the data, say), not how the file ended.
std::string_view OutcomeWords(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted:
      return Tr(N_("converted"));
    case FileOutcome::kRefused:
      return Tr(N_("refused"));
    case FileOutcome::kCancelled:
    case FileOutcome::kNotStarted:
      return Tr(N_("cancelled"));
    case FileOutcome::kLeftAlone:
      return Tr(N_("left alone"));
    case FileOutcome::kPlanned:
      return Tr(N_("checked"));
    case FileOutcome::kFailed:
      break;
  }
  return Tr(N_("failed"));
}

int ConvertPair(const Arguments& args, GainLaw& law, TerminalHost& host, ConvertReport& report) {
  host.DeferBarEnd();
  const FileReport file = ConvertOne({args.files[0], args.files[1]}, args, law, host);
  host.EndBarOn(OutcomeWords(file.outcome));
  host.Flush();
  report.Add(file);
  return ExitStatus(file);
}

// Unlike the window, a refused amplification writes nothing at all: a stub
// left behind would only stand in the way of the retry. (A loudness target
// is checked by its own search, file by file.) The report is started before
// any file is touched and put in place at the end, whatever the end.
int Convert(const Arguments& args) {
  if (std::optional<std::string> clash = InPlaceClash(args)) return UsageError(*clash);
  if (std::optional<std::string> clash = ReportClash(args)) return UsageError(*clash);
  InstallInterruptHandler();
  TerminalHost host(OptionsFor(args));
  GainLaw law;
  const std::string amp = args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
  host.SetSubject(SubjectOf(args, amp));
  if (!args.targetLufs && PrepareLaw(law, amp, host) != Reason::kNone) return kExitStopped;
  host.Flush();
  ConvertReport report(args);
  std::string error;
  if (!report.Open(error)) {
    PrintLine(Line("", error));
    return kExitStopped;
  }
  int status = args.outDir || args.inPlace ? ConvertEach(args, report)
                                           : ConvertPair(args, law, host, report);
  if (!report.Close(error)) {
    PrintLine(Line("", error));
    if (status == kExitOk) status = kExitStopped;
  }
  return status;
}

int Curve(const Arguments& args) {
  TerminalHost host({false, false});
  host.SetSubject(SubjectOf(args, args.amp));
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
  TerminalOptions options{false, !args.quiet};
  options.windowTexts = args.windowRules;
  options.doing = Doing::kDraw;
  TerminalHost host(options);
  host.SetSubject(SubjectOf(args, args.amp));
  GainLaw law;
  if (PrepareLaw(law, args.amp, host) != Reason::kNone) return kExitStopped;
  platform::ClearLastFailure();
  host.SetFiles({args.files[0], ""});
  const RunOutcome outcome =
      WriteLevelPicture(args.files[0], law, host, *args.png, !args.windowRules);
  host.NoteRefusal();
  host.Flush();
  if (Interrupted()) return InterruptedStatus();
  return outcome == RunOutcome::kCompleted ? kExitOk : kExitStopped;
}

int Run(const std::vector<std::string>& argv) {
  std::string error;
  const std::optional<Arguments> args = ParseArguments(argv, error);
  if (!args) return UsageError(error);
  if (args->help) {
    std::fputs(std::string(Tr(HelpOf(args->command))).c_str(), stdout);
    return kExitOk;
  }
  platform::NameStandardStreams(kStandardStream);
  // A run waiting on a stalled pipe still hears Ctrl-C.
  platform::SetStopTest(&Interrupted);
  switch (args->command) {
    case Command::kHelp:
      std::fputs(std::string(Tr(kUsage)).c_str(), stdout);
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
  // The system's reasons for a failure come in the user's language where its
  // locale exists; numbers keep their '.' whatever the locale says.
  if (!std::setlocale(LC_ALL, "")) {
    // One category's locale is missing: the others still count.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
  }
  std::setlocale(LC_NUMERIC, "C");
  // A write past a file-size limit then fails like a full disk and is
  // reported, instead of ending the process with a half-written destination.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarnwell::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
