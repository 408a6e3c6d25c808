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

#include "cli/album_target.h"
#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/convert_report.h"
#include "cli/language.h"
#include "cli/measure.h"
#include "cli/outputs.h"
#include "cli/pictures.h"
#include "cli/standard_output.h"
#include "cli/terminal_host.h"
#include "core/jobs/conversion.h"
#include "core/law/amp_text.h"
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
// run itself would have failed for it. A file whose result took its name is
// converted, even when a signal came meanwhile.
int ExitStatus(const FileReport& file) {
  const FileOutcome outcome = file.outcome;
  const bool done = outcome == FileOutcome::kConverted || outcome == FileOutcome::kLeftAlone ||
                    outcome == FileOutcome::kPlanned;
  if (!done && Interrupted()) return InterruptedStatus();
  return done && !file.declined && file.unconfirmed == 0 ? kExitOk : kExitStopped;
}

// The report would take the place of a file the run reads or writes.
std::optional<std::string> ReportClash(const Arguments& args) {
  if (!args.report) return std::nullopt;
  const bool batch = args.outDir || args.inPlace;
  std::vector<std::string> sources = args.files;
  std::vector<std::string> destinations;
  if (batch) {
    for (const std::string& source : args.files)
      destinations.push_back(DestinationOf(args, source));
  } else if (sources.size() == 2) {
    destinations.push_back(sources.back());
    sources.pop_back();
  }
  return OutputClash("--report", *args.report, sources, destinations);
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
      if (NamesSameFile(args.files[j], file))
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
int ConvertEach(const Arguments& given, ConvertReport& report) {
  if (!PrepareFolder(given)) return kExitStopped;
  // An album is measured whole before any file is written, and converted
  // with its one N.
  std::optional<Arguments> album;
  if (given.album) {
    album = ChooseAlbumAmplification(given, report);
    if (!album) return Interrupted() ? InterruptedStatus() : kExitStopped;
  }
  const Arguments& args = album ? *album : given;
  const Tally tally = ConvertBatch(args, OptionsFor(args), report);
  if (!args.quiet) PrintLine(Line("", SummaryOf(tally, args.dryRun)));
  // A signal that came after the last file's result took its name stopped
  // nothing.
  const bool cutShort = tally.refused + tally.failed + tally.cancelled + tally.notStarted > 0;
  if (Interrupted() && cutShort) return InterruptedStatus();
  return tally.refused + tally.failed + tally.declined + tally.unconfirmed > 0 ? kExitStopped
                                                                               : kExitOk;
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
  if (!args.targetLufs && ReadLaw(law, amp, host) != Reason::kNone) return kExitStopped;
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

// A picture's file is replaced as a destination is; the question about a
// file that is no PNG is asked as for a destination.
TerminalOptions PictureOptions(const Arguments& args) {
  TerminalOptions options{args.yes, !args.quiet, args.files.empty() || args.files[0] != "-"};
  return options;
}

enum class PictureStart { kWrite, kLeftAlone, kRefused };

// What becomes of a file already at the picture's name: a PNG is replaced as
// a picture is expected to be, any other file only as a destination is
// (--yes, or the question on a terminal); --no-clobber leaves any alone.
PictureStart MayWritePicture(const Arguments& args, TerminalHost& host) {
  const std::string& png = *args.png;
  if (!platform::NamesRegularFile(png)) return PictureStart::kWrite;
  if (args.noClobber) {
    host.Note(LeftAloneLine(png));
    return PictureStart::kLeftAlone;
  }
  if (!IsPngFile(png) && !host.Ask(Question::kReplaceDestination)) return PictureStart::kRefused;
  if (!platform::FileMayBeDeleted(png)) {
    const int failure = platform::LastFailure();
    host.Note(Line(ShownName(png, true), WithReason(Tr(N_("cannot replace it")), failure)));
    return PictureStart::kRefused;
  }
  return PictureStart::kWrite;
}

// The status of a run that ends before the picture is started.
int PictureNotStarted(PictureStart start, TerminalHost& host) {
  host.Flush();
  return start == PictureStart::kLeftAlone ? kExitOk : kExitStopped;
}

PngWriter WriterInto(OutputFile& file) {
  return [&file](const unsigned char* bytes, int64_t count) { return file.Write(bytes, count); };
}

// The rename is the line between the two endings: a signal before it leaves
// the file as it was; once the picture holds the name, it is written.
int EndPicture(bool drawn, OutputFile& picture, TerminalHost& host) {
  if (Interrupted() && picture.IsOpen()) {
    picture.Drop();
    // The picture takes its name only when committed: a name there now was there before.
    const bool existed = platform::FileExists(picture.name());
    host.Note(
        Line(ShownName(picture.name(), true), Tr(existed ? N_("cancelled; it was left as it was")
                                                         : N_("cancelled; it was not created"))));
    host.Flush();
    return InterruptedStatus();
  }
  const bool committed = drawn && picture.Commit();
  if (!committed) picture.Drop();
  if (!picture.Failure().empty()) host.Note(Line("", picture.Failure()));
  host.Flush();
  return committed ? kExitOk : kExitStopped;
}

int Curve(const Arguments& args) {
  if (args.png) {
    if (std::optional<std::string> clash = OutputClash("--png", *args.png, {}, {kStandardStream}))
      return UsageError(*clash);
  }
  InstallInterruptHandler();
  TerminalHost host(PictureOptions(args));
  host.SetSubject(SubjectOf(args, args.amp));
  GainLaw law;
  if (ReadLaw(law, args.amp, host) != Reason::kNone) return kExitStopped;
  host.SetFiles({"", args.png.value_or("")});
  const PictureStart start = args.png ? MayWritePicture(args, host) : PictureStart::kWrite;
  const LawLabels labels = FormatLawLabels(law);
  std::printf("N = %s\na = %s\nb = %s\nc = %s\n", labels.n.c_str(), labels.a.c_str(),
              labels.b.c_str(), labels.c.c_str());
  if (!FlushOut()) return kExitStopped;
  if (!args.png) return kExitOk;
  if (start != PictureStart::kWrite) return PictureNotStarted(start, host);
  OutputFile picture(*args.png, OutputFile::Kind::kPicture);
  if (!picture.Open()) return EndPicture(false, picture, host);
  return EndPicture(WriteCurvePicture(law, WriterInto(picture)), picture, host);
}

// The amplification is checked before the scan, as the function preview does
// before its window opens; a picture that would take the place of the
// source is refused before anything is read.
int Levels(const Arguments& args) {
  if (std::optional<std::string> clash = OutputClash("--png", *args.png, {args.files[0]}))
    return UsageError(*clash);
  InstallInterruptHandler();
  TerminalOptions options = PictureOptions(args);
  options.windowTexts = args.windowRules;
  options.doing = Doing::kDraw;
  TerminalHost host(options);
  host.SetDoneVerb(N_("drawn"));
  host.SetSubject(SubjectOf(args, args.amp));
  GainLaw law;
  if (ReadLaw(law, args.amp, host) != Reason::kNone) return kExitStopped;
  platform::ClearLastFailure();
  host.SetFiles({args.files[0], *args.png});
  if (const PictureStart start = MayWritePicture(args, host); start != PictureStart::kWrite)
    return PictureNotStarted(start, host);
  OutputFile picture(*args.png, OutputFile::Kind::kPicture);
  if (!picture.Open()) return EndPicture(false, picture, host);
  const RunOutcome outcome =
      WriteLevelPicture(args.files[0], law, host, WriterInto(picture), !args.windowRules);
  host.NoteRefusal();
  return EndPicture(outcome == RunOutcome::kCompleted, picture, host);
}

int Run(const std::vector<std::string>& argv) {
  std::string error;
  const std::optional<Arguments> args = ParseArguments(argv, error);
  if (!args) return UsageError(error);
  if (args->help) {
    std::fputs(HelpOf(args->command).c_str(), stdout);
    return kExitOk;
  }
  platform::NameStandardStreams(kStandardStream);
  // A run waiting on a stalled pipe still hears Ctrl-C.
  platform::SetStopTest(&Interrupted);
  switch (args->command) {
    case Command::kHelp:
      std::fputs(HelpOf(Command::kHelp).c_str(), stdout);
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
  const int status = tarnwell::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
  // What standard output was given must have reached it: a failed write
  // there fails the run, as any other write does.
  if (!tarnwell::cli::CloseStandardOutput() && status == 0) return 1;
  return status;
}
