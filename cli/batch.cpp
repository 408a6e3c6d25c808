#include "cli/batch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "cli/convert_report.h"
#include "cli/measure.h"
#include "cli/standard_output.h"
#include "core/jobs/conversion.h"
#include "core/law/amp_text.h"
#include "core/loudness/candidates.h"
#include "core/loudness/loudness.h"
#include "core/loudness/target.h"
#include "core/messages.h"
#include "core/riff/file_kind.h"
#include "platform/executor.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"
#include "platform/scratch_files.h"

namespace tarnwell::cli {

std::string DestinationIn(const std::string& dir, const std::string& source) {
  const bool endsWithSlash = !dir.empty() && dir.back() == '/';
  return dir + (endsWithSlash ? "" : "/") + platform::ExtractFileName(source);
}

std::string DestinationOf(const Arguments& args, const std::string& source) {
  return args.inPlace ? source : DestinationIn(*args.outDir, source);
}

std::optional<std::string> NameClash(const std::vector<std::string>& sources) {
  std::map<std::string, std::vector<const std::string*>> byName;
  std::vector<std::string> namesInOrder;
  for (const std::string& source : sources) {
    auto& group = byName[platform::ExtractFileName(source)];
    if (group.size() == 1) namesInOrder.push_back(platform::ExtractFileName(source));
    group.push_back(&source);
  }
  if (namesInOrder.empty()) return std::nullopt;
  std::string names;
  for (size_t i = 0; i < namesInOrder.size(); ++i) {
    if (i > 0) names += ";";
    for (const std::string* source : byName[namesInOrder[i]])
      names += " " + platform::QuotedName(*source);
  }
  return Format(Tr(N_("sources with the same file name would overwrite each other:%s")), {names});
}

bool MakeFolders(const std::string& dir, std::string& error) {
  int failure = 0;
  // Each parent in turn, as mkdir -p does; those already there are passed.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    if (mkdir(dir.substr(0, end).c_str(), 0777) != 0 && errno != EEXIST) {
      failure = errno;
      break;
    }
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    failure = ENOTDIR;
  } else if (failure == 0) {
    failure = errno;
  }
  error = Line(platform::QuotedName(dir),
               Format(Tr(N_("cannot create the folder: %s")), {SystemReason(failure)}));
  return false;
}

namespace {

// The extension of a file's name, in lower case; empty when it has none.
std::string ExtensionOf(const std::string& name) {
  const std::string file = platform::ExtractFileName(name);
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = file.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// The extensions of the formats a user may expect the result in; it is in
// the source's container whatever its name.
bool NamesAnotherFormat(const std::string& extension) {
  for (const char* other : {"flac", "mp3", "aif", "aiff", "aifc", "ogg", "oga", "opus", "m4a",
                            "aac", "caf", "w64", "wv", "wma", "mka"})
    if (extension == other) return true;
  return false;
}

// Whether the extension names the container of `form`; any name but
// another format's does for WAVE.
bool NamesContainer(const std::string& extension, RiffForm form) {
  switch (form) {
    case RiffForm::kAiff:
    case RiffForm::kAiffC:
      return extension == "aif" || extension == "aiff" || extension == "aifc";
    case RiffForm::kWave64:
      return extension == "w64";
    default:
      return !NamesAnotherFormat(extension);
  }
}

void NoteForeignExtension(const RunFiles& files, TerminalHost& host) {
  if (files.destination == kStandardStream) return;
  const std::string extension = ExtensionOf(files.destination);
  if (extension.empty()) return;
  // A stream's container is not known before it is read: names of the
  // containers a result may be in are not warned of then.
  const bool stream = files.source == kStandardStream;
  const RiffForm form = stream ? RiffForm::kOther : FormOfFile(files.source);
  if (NamesContainer(extension, form)) return;
  const bool wave = LayoutOf(form) == ChunkLayout::kRiff;
  const bool container =
      NamesContainer(extension, RiffForm::kAiff) || NamesContainer(extension, RiffForm::kWave64);
  if (wave && container && (stream || form == RiffForm::kOther)) return;
  host.Note(Line(ShownName(files.destination, true),
                 wave ? Tr(N_("warning: the result is a WAVE file, whatever its name says"))
                      : Tr(N_("warning: the result is in the source's container, whatever "
                              "its name says"))));
}

// N for this file: as given, or from --gain-db.
std::string AmplificationOf(const Arguments& args) {
  return args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
}

// The source is read from `source`, which names files.source or its spool.
Outcome ConvertShape(const std::string& destination, const std::string& source,
                     const Arguments& args, const std::string& amp, GainLaw& law,
                     TerminalHost& host, SampleObserver* observer = nullptr) {
  const ShapeRules rules = RulesOf(args);
  // N was checked before any file was opened; a target's candidates lie in
  // the range.
  if (const Reason refused = ReadLaw(law, amp, host); refused != Reason::kNone) {
    return Outcome::Failed(refused);
  }
  return ConvertFile(source, destination, law, host, rules, observer);
}

TerminalHost::Failure DestinationIsSource() {
  return {"destination_is_source", std::string(Tr(kDestinationIsSource))};
}

// What the source is, where it was refused for it (with the window's texts),
// and whether the destination was refused for being the source.
bool NoteWhyRefused(TerminalHost& host) {
  host.NoteRefusal();
  return host.DestinationIsSource();
}

// Why the search for a target refused the file; nothing when it did not.
std::optional<TerminalHost::Failure> TargetRefusal(TargetVerdict verdict) {
  switch (verdict) {
    case TargetVerdict::kOutOfReach:
      return TerminalHost::Failure{"target_out_of_reach",
                                   std::string(Tr(N_("no N from 12.5 to 3200 gives the target")))};
    case TargetVerdict::kCeilingBelow:
      return TerminalHost::Failure{
          "target_ceiling_below",
          std::string(Tr(N_("even N = 12.5 goes above the true-peak ceiling")))};
    case TargetVerdict::kSilent:
      return TerminalHost::Failure{"target_silent",
                                   std::string(Tr(N_("silence has no loudness to raise")))};
    case TargetVerdict::kNotSettled:
      return TerminalHost::Failure{"target_not_settled",
                                   std::string(Tr(N_("no N came close enough to the target")))};
    case TargetVerdict::kTooShort:
      return TerminalHost::Failure{
          "target_too_short",
          std::string(Tr(N_("too short to measure: shorter than one 400 ms block")))};
    default:
      return std::nullopt;
  }
}

// Why the file was refused or failed, for the report: the target's verdict
// when the search refused it, else what the run's last message said.
TerminalHost::Failure FailureOf(const FileReport& report, RunOutcome outcome,
                                bool destinationIsSource, const TerminalHost& host) {
  if (destinationIsSource) return DestinationIsSource();
  if (report.target) {
    if (std::optional<TerminalHost::Failure> refusal = TargetRefusal(report.target->verdict))
      return *refusal;
  }
  if (host.LeftAlone()) return {};
  if (host.SawSourceChange())
    return {"source_changed", std::string(Tr(N_("the source changed while it was read; it "
                                                "was not replaced")))};
  if (outcome == RunOutcome::kDeclined)
    return {"not_overwritten",
            std::string(Tr(N_("the destination exists; pass --yes to replace it")))};
  return host.LastFailureOfRun();
}

FileOutcome OutcomeOf(RunOutcome outcome, const TerminalHost& host) {
  switch (outcome) {
    case RunOutcome::kCompleted:
      return FileOutcome::kConverted;
    case RunOutcome::kCancelled:
      return FileOutcome::kCancelled;
    case RunOutcome::kDeclined:
      return host.LeftAlone() ? FileOutcome::kLeftAlone : FileOutcome::kRefused;
    case RunOutcome::kFailed:
      break;
  }
  return host.SystemFailed() ? FileOutcome::kFailed : FileOutcome::kRefused;
}

// The report of a run that ended with `outcome`, and the lines saying why
// it stopped short.
FileReport& Ended(FileReport& report, RunOutcome outcome, TerminalHost& host) {
  const bool refused = outcome == RunOutcome::kFailed || outcome == RunOutcome::kDeclined;
  const bool destinationIsSource = refused && NoteWhyRefused(host);
  report.outcome = OutcomeOf(outcome, host);
  if (refused) report.error = FailureOf(report, outcome, destinationIsSource, host);
  return report;
}

// Standard input copied to an unnamed file, which goes when it is closed:
// the search for a target reads its source several times over.
class Spool {
 public:
  Spool() = default;
  ~Spool() {
    if (fd_ >= 0) close(fd_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False, with the system's reason in errno, when standard input cannot be
  // read whole or the copy cannot be written.
  bool Fill() {
    fd_ = platform::OpenScratchFile();
    if (fd_ < 0) return false;
    const int in = platform::FileOpen(kStandardStream, platform::kOpenRead);
    if (in < 0) return false;
    std::vector<unsigned char> block(1 << 20);
    int64_t got = 0;
    bool ok = true;
    while (ok &&
           (got = platform::FileRead(in, block.data(), static_cast<int64_t>(block.size()))) > 0)
      ok = platform::FileWrite(fd_, block.data(), got) == got;
    platform::FileClose(in);
    if (got < 0) errno = platform::LastFailure();
    return ok && got == 0;
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// Standard output has had its part already; a file is left as it was unless
// the part written was asked for.
std::string CancelLine(const std::string& destination, const Arguments& args, bool existed) {
  const std::string shown = ShownName(destination, true);
  if (args.keepPartial || destination == kStandardStream)
    return Line(shown, Tr(N_("cancelled; it holds only the part written so far")));
  if (!existed) return Line(shown, Tr(N_("cancelled; it was not created")));
  return Line(shown, Tr(N_("cancelled; it was left as it was")));
}

// A dry run's line: where the result would go, with which N, and what
// becomes of a file already there.
std::string PlanOf(const RunFiles& files, const std::string& amp, const char* plan) {
  const std::string n = "N = " + amp;
  return ShownName(files.source, false) + " -> " + ShownName(files.destination, true) + " (" +
         (plan ? Format(Tr(N_("%s, %s")), {n, Tr(plan)}) : n) + ")\n";
}

// The reading a real run would do, writing nothing: the measuring passes of
// a target have done it already, otherwise the file is walked to its end.
RunOutcome CheckSource(const std::string& readFrom, const Arguments& args, TerminalHost& host) {
  if (args.targetLufs) return RunOutcome::kCompleted;
  Measurement walked;
  return MeasureFile(readFrom, {false, {}, RulesOf(args)}, host, walked);
}

// What the run would do with an existing destination, with the same standard
// input and terminal: replace it, ask first, or leave it and say so.
FileReport& PlanReplacing(FileReport& report, const Arguments& args, TerminalHost& host) {
  const RunFiles& files = report.files;
  const char* plan = nullptr;
  if (args.yes || args.inPlace) {
    // The test a real run makes before it replaces a file (a read-only one is refused).
    if (!platform::FileMayBeDeleted(files.destination)) {
      Outcome refused = Outcome::Failed(Reason::kDestinationOpen);
      refused.error = platform::LastFailure();
      host.Report(refused);
      return Ended(report, RunOutcome::kFailed, host);
    }
    plan = N_("replacing it");
  } else if (host.MayAsk()) {
    plan = N_("replacing it once you agree");
  } else {
    // Nothing would ask: the run would leave it, and fail for it.
    plan = N_("left alone: it exists, and nothing can ask (--yes replaces it)");
    report.outcome = FileOutcome::kLeftAlone;
    report.declined = true;
    report.error = {"not_overwritten",
                    std::string(Tr(N_("the destination exists; pass --yes to replace it")))};
  }
  if (!report.declined) report.outcome = FileOutcome::kPlanned;
  if (!args.json) std::fputs(PlanOf(files, *report.amp, plan).c_str(), stdout);
  return report;
}

FileReport& Plan(FileReport& report, const std::string& readFrom, const Arguments& args,
                 TerminalHost& host) {
  const RunFiles& files = report.files;
  host.SetDoneVerb(N_("checked"));
  const RunOutcome checked = CheckSource(readFrom, args, host);
  if (checked != RunOutcome::kCompleted) return Ended(report, checked, host);
  if (host.NoteDestinationProblem()) {
    report.outcome = FileOutcome::kRefused;
    report.error =
        host.DestinationIsSource()
            ? DestinationIsSource()
            : TerminalHost::Failure{"destination_is_folder", std::string(Tr(kDestinationIsFolder))};
    return report;
  }
  if (platform::FileExists(files.destination)) return PlanReplacing(report, args, host);
  report.outcome = FileOutcome::kPlanned;
  if (!args.json) PrintOut(PlanOf(files, *report.amp, nullptr));  // checked at the end
  return report;
}

// The observer of every conversion, for the chunks that store figures of
// the samples: their time stamps, where they have one, take the moment of
// the conversion.
std::unique_ptr<StoredFigures> StoredFiguresFor(const Arguments& args) {
  return std::make_unique<StoredFigures>(args.updateStoredFigures, args.dualMono,
                                         static_cast<uint32_t>(std::time(nullptr)));
}

std::string Figure(const std::optional<double>& value, const char* unit) {
  if (!value) return std::string(Tr(N_("none")));
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %s", *value, unit);
  return text;
}

// The tags of a chunk as "NAME VALUE, ...", and the gain they would have a
// player add.
struct StoredTags {
  std::string list;
  std::string gain;
};

StoredTags TagsOf(const StoredChunk& chunk) {
  StoredTags tags;
  for (const Id3Tag& tag : chunk.tags) {
    tags.list +=
        (tags.list.empty() ? "" : ", ") + tag.name + (tag.value.empty() ? "" : " " + tag.value);
    const bool isGain =
        tag.name.find("GAIN") != std::string::npos || tag.name.find("gain") != std::string::npos;
    if (isGain && tags.gain.empty() && !tag.value.empty()) tags.gain = tag.value;
  }
  if (tags.gain.empty()) tags.gain = Tr(N_("the source's gain"));
  return tags;
}

// What a chunk storing figures of the samples says when it was left as it was.
std::string LeftStoredLine(const StoredChunk& chunk, std::string_view id) {
  switch (chunk.state) {
    case StoredState::kStale:
      if (chunk.bext) {
        return Format(Tr(N_("the %1$s chunk says %2$s, the source's loudness, not this "
                            "result's; --update-stored-figures writes the result's own")),
                      {id, Figure(chunk.bext->integratedLufs, "LUFS")});
      }
      return Format(Tr(N_("the %s chunk holds the source's peaks, not this result's; "
                          "--update-stored-figures writes the result's own")),
                    {id});
    case StoredState::kTagsLeft: {
      const StoredTags tags = TagsOf(chunk);
      return Format(Tr(N_("the %1$s chunk holds tags measured on the source (%2$s): a player "
                          "would add %3$s to this result; ID3 tags are left as they were")),
                    {id, tags.list, tags.gain});
    }
    case StoredState::kNotUnderstood:
      return Format(Tr(N_("the %s chunk has a layout that is not understood; left as it was")),
                    {id});
    case StoredState::kNotRewritable:
      return Format(Tr(N_("the %s chunk is left as it was: standard output cannot be rewritten")),
                    {id});
    case StoredState::kUpdated:
      break;
  }
  return "";
}

// What one chunk storing figures of the samples says after the conversion.
std::string StoredLine(const StoredChunk& chunk, const std::optional<LoudnessFigures>& result) {
  std::string id = chunk.id;
  while (!id.empty() && id.back() == ' ') id.pop_back();
  if (chunk.state != StoredState::kUpdated) return LeftStoredLine(chunk, id);
  if (chunk.id == "bext" && result) {
    return Format(Tr(N_("the bext chunk now says %1$s, range %2$s, true peak %3$s, max "
                        "momentary %4$s, max short-term %5$s")),
                  {Figure(result->integratedLufs, "LUFS"), Figure(result->loudnessRangeLu, "LU"),
                   Figure(result->truePeakDbtp, "dBTP"), Figure(result->maxMomentaryLufs, "LUFS"),
                   Figure(result->maxShortTermLufs, "LUFS")});
  }
  if (chunk.id == "levl")
    return std::string(Tr(N_("the levl chunk now holds the result's peak envelope")));
  return Format(Tr(N_("the %s chunk now holds the result's peaks")), {id});
}

// A law that leaves the samples as they are leaves the stored figures true.
bool ChangesSamples(const std::optional<std::string>& amp) {
  GainLaw law;
  return !amp || ReadAmplification(law, *amp) != LawVerdict::kAccepted || law.ampPercent != 100;
}

void NoteStored(FileReport& report, const StoredFigures& stored, const Arguments& args,
                TerminalHost& host) {
  const bool changes = ChangesSamples(report.amp);
  const std::string shown = ShownName(report.files.destination, true);
  for (const StoredChunk& chunk : stored.Chunks()) {
    if (!args.updateStoredFigures && !changes) continue;
    report.stored.push_back(chunk);
    host.Note(Line(shown, StoredLine(chunk, stored.ResultFigures())));
  }
}

// A result bound for standard output waits in an unnamed file until the
// search keeps it: a pipe cannot take back what it was given.
class ResultSpool {
 public:
  ResultSpool() : fd_(platform::OpenScratchFile()) {}
  ~ResultSpool() {
    if (fd_ >= 0) close(fd_);
  }
  ResultSpool(const ResultSpool&) = delete;
  ResultSpool& operator=(const ResultSpool&) = delete;

  bool Made() const { return fd_ >= 0; }
  // Each conversion empties it and writes its result.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // The kept result to standard output; stops after the block in hand at
  // Ctrl-C. False, with the system's reason in errno, when a call failed.
  RunOutcome CopyOut() {
    const int in = platform::FileOpen(Path(), platform::kOpenRead);
    if (in < 0) return RunOutcome::kFailed;
    const int out = platform::FileCreateReplacement(kStandardStream, false);
    std::vector<unsigned char> block(1 << 20);
    RunOutcome ending = out < 0 ? RunOutcome::kFailed : RunOutcome::kCompleted;
    for (int64_t got = 0; ending == RunOutcome::kCompleted &&
                          (got = platform::FileRead(in, block.data(), int64_t{1} << 20)) != 0;) {
      if (got < 0 || platform::FileWrite(out, block.data(), got) != got) {
        ending = RunOutcome::kFailed;
      } else if (Interrupted()) {
        ending = RunOutcome::kCancelled;
      }
    }
    if (ending == RunOutcome::kFailed) errno = platform::LastFailure();
    platform::FileClose(in);
    if (out >= 0 && !platform::FileCommit(out) && ending == RunOutcome::kCompleted) {
      ending = RunOutcome::kFailed;
    }
    return ending;
  }

 private:
  int fd_;
};

// --target-lufs: the search converts at the N it chooses, the conversion
// measuring what it writes; a result off the target is dropped and the file
// converted once more. With --dry-run the results are measured instead.
class TargetConversion {
 public:
  TargetConversion(FileReport& report, const std::string& readFrom, const Arguments& args,
                   GainLaw& law, TerminalHost& host)
      : report_(report), readFrom_(readFrom), args_(args), law_(law), host_(host) {}

  FileReport& Run() {
    existed_ = platform::FileExists(report_.files.destination);
    const bool toStream = report_.files.destination == kStandardStream && !args_.dryRun;
    if (toStream) spool_ = std::make_unique<ResultSpool>();
    if (toStream && !spool_->Made()) return SpoolFailed();
    report_.target.emplace();
    const ResultPass result = [this, toStream](const std::string& amp, const ResultVerdict& keeps) {
      return args_.dryRun ? MeasureAt(readFrom_, args_, amp, host_) : Convert(amp, keeps, toStream);
    };
    report_.amp = AmplificationForTarget(args_, report_.files.source, readFrom_, host_, result,
                                         &*report_.target);
    // Ctrl-C during a measuring pass stops the search as at any other moment.
    const bool cancelled = !report_.amp && report_.target->verdict == TargetVerdict::kStopped &&
                           (host_.CancelRequested() || Interrupted());
    RunOutcome ending = report_.amp    ? RunOutcome::kCompleted
                        : cancelled    ? RunOutcome::kCancelled
                        : args_.dryRun ? RunOutcome::kFailed
                                       : last_;
    if (args_.dryRun && report_.amp) return Plan(report_, readFrom_, args_, host_);
    if (report_.amp && toStream) ending = CopyOut();
    if (ending == RunOutcome::kCancelled)
      host_.Note(CancelLine(report_.files.destination, args_, existed_));
    if (ending == RunOutcome::kCompleted && !toStream) report_.unconfirmed = unconfirmed_;
    if (ending == RunOutcome::kCompleted && stored_) NoteStored(report_, *stored_, args_, host_);
    return Ended(report_, ending, host_);
  }

 private:
  std::optional<CandidateFigures> Convert(const std::string& amp, const ResultVerdict& keeps,
                                          bool toStream) {
    ResultMeter meter(keeps, MakeCandidateMeter, args_.dualMono);
    stored_ = StoredFiguresFor(args_);
    ObserverPair observers(meter, *stored_);
    const std::string destination = toStream ? spool_->Path() : report_.files.destination;
    const Outcome outcome =
        ConvertShape(destination, readFrom_, args_, amp, law_, host_, &observers);
    last_ = outcome.ending;
    unconfirmed_ = outcome.unconfirmed;
    const bool withheld = outcome.ending == RunOutcome::kFailed && outcome.reason == Reason::kNone;
    if (outcome.ending != RunOutcome::kCompleted && !withheld) return std::nullopt;
    // A dropped result is no failure of the file: the search goes on.
    if (withheld) last_ = RunOutcome::kFailed;
    return meter.Figures();
  }

  RunOutcome CopyOut() {
    const RunOutcome ending = spool_->CopyOut();
    if (ending == RunOutcome::kFailed) {
      Outcome failed = Outcome::Failed(Reason::kWrite);
      failed.error = errno;
      host_.Report(failed);
    }
    return ending;
  }

  FileReport& SpoolFailed() {
    const std::string reason = SystemReason(errno);
    const std::string words =
        Format(Tr(N_("cannot keep the result aside to measure it: %s")), {reason});
    host_.Note(Line(ShownName(kStandardStream, true), words));
    report_.error = {"spool_failed", words};
    return report_;
  }

  FileReport& report_;
  const std::string& readFrom_;
  const Arguments& args_;
  GainLaw& law_;
  TerminalHost& host_;
  std::unique_ptr<ResultSpool> spool_;     // for standard output
  std::unique_ptr<StoredFigures> stored_;  // of the last conversion
  RunOutcome last_ = RunOutcome::kFailed;
  bool existed_ = false;  // whether the destination was there before the run
  int unconfirmed_ = 0;   // of the last conversion
};

}  // namespace

namespace {

// The other names of a regular file at `destination` (through a symbolic
// link, of its target): they keep the old file when it is replaced.
int OtherLinksOf(const std::string& destination) {
  struct stat st;
  if (destination == kStandardStream || stat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  return static_cast<int>(st.st_nlink) - 1;
}

// What a converted file's lines add: the other names that kept the old file,
// and a result whose durability could not be confirmed.
void NoteConverted(FileReport& report, TerminalHost& host) {
  const std::string shown = ShownName(report.files.destination, true);
  if (report.otherLinks == 1) {
    host.Note(Line(shown, Tr(N_("was replaced by name; its other hard link keeps the old file"))));
  } else if (report.otherLinks > 1) {
    host.Note(Line(shown, Format(Tr(N_("was replaced by name; its %s other hard links keep the "
                                       "old file")),
                                 {std::to_string(report.otherLinks)})));
  }
  if (report.unconfirmed != 0) {
    const std::string words = WithReason(
        Tr(N_("holds the result, but its durability could not be confirmed")), report.unconfirmed);
    host.Note(Line(shown, words));
    report.error = {"durability_unconfirmed", words};
  }
}

FileReport& ConvertFiles(FileReport& report, const Arguments& args, GainLaw& law,
                         TerminalHost& host) {
  const RunFiles& files = report.files;
  std::string readFrom = files.source;
  Spool spool;
  if (args.targetLufs && files.source == kStandardStream) {
    if (!spool.Fill()) {
      const std::string words =
          Format(Tr(N_("cannot keep a copy to measure: %s")), {SystemReason(errno)});
      host.Note(Line(ShownName(kStandardStream, false), words));
      report.error = {"spool_failed", words};
      return report;
    }
    readFrom = spool.Path();
  }
  if (args.targetLufs) return TargetConversion(report, readFrom, args, law, host).Run();
  report.amp = AmplificationOf(args);
  if (args.dryRun) return Plan(report, readFrom, args, host);
  const bool existed = platform::FileExists(files.destination);
  const std::unique_ptr<StoredFigures> stored = StoredFiguresFor(args);
  const Outcome outcome =
      ConvertShape(files.destination, readFrom, args, *report.amp, law, host, stored.get());
  if (outcome.ending == RunOutcome::kCancelled)
    host.Note(CancelLine(files.destination, args, existed));
  if (outcome.ending == RunOutcome::kCompleted) {
    report.unconfirmed = outcome.unconfirmed;
    NoteStored(report, *stored, args, host);
  }
  return Ended(report, outcome.ending, host);
}

}  // namespace

FileReport ConvertOne(const RunFiles& files, const Arguments& args, GainLaw& law,
                      TerminalHost& host) {
  platform::ClearLastFailure();
  host.SetFiles(files);
  FileReport report;
  report.files = files;
  // Looked at first, so that nothing is measured for a file that stays.
  if (args.noClobber && platform::FileExists(files.destination)) {
    host.Note(LeftAloneLine(files.destination));
    report.outcome = FileOutcome::kLeftAlone;
    if (!args.targetLufs) report.amp = AmplificationOf(args);
    return report;
  }
  NoteForeignExtension(files, host);
  const int otherLinks = OtherLinksOf(files.destination);
  ConvertFiles(report, args, law, host);
  if (report.outcome == FileOutcome::kConverted) {
    report.otherLinks = otherLinks;
    NoteConverted(report, host);
  }
  return report;
}

namespace {

std::optional<std::pair<dev_t, ino_t>> IdOf(const std::string& name) {
  struct stat st;
  if (name == kStandardStream || stat(name.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// For each file of the batch, the other source that its destination already
// is (the same file through a symbolic or a hard link). In place each
// destination is its own source, which is the point.
std::vector<std::optional<std::string>> SourcesAtDestinations(const Arguments& args) {
  std::vector<std::optional<std::string>> found(args.files.size());
  if (args.inPlace) return found;
  std::vector<std::optional<std::pair<dev_t, ino_t>>> sources;
  for (const std::string& source : args.files) sources.push_back(IdOf(source));
  for (size_t i = 0; i < args.files.size(); ++i) {
    const auto destination = IdOf(DestinationOf(args, args.files[i]));
    if (!destination) continue;
    for (size_t j = 0; j < args.files.size(); ++j) {
      if (j != i && sources[j] == destination) found[i] = args.files[j];
    }
  }
  return found;
}

// The files are handed out in order to the workers, each of which converts
// one at a time with a host and a law of its own.
class BatchRun {
 public:
  BatchRun(const Arguments& args, const TerminalOptions& options, ConvertReport& report,
           int workers)
      : args_(args),
        options_(options),
        report_(report),
        bar_(static_cast<int>(args.files.size()),
             options.showProgress && workers > 1 && isatty(STDERR_FILENO)),
        sourceAt_(SourcesAtDestinations(args)) {}

  void Work(bool sharedBar) {
    for (size_t index = next_++; index < args_.files.size(); index = next_++) {
      if (Interrupted()) {
        const std::string& source = args_.files[index];
        FileReport left;
        left.files = {source, DestinationOf(args_, source)};
        left.outcome = FileOutcome::kNotStarted;
        Count(&Tally::notStarted);
        Release(index, "", left);
        continue;
      }
      ConvertAt(index, sharedBar);
    }
  }

  Tally Result() const { return tally_; }

 private:
  // A destination that is another source of the batch, through a link: it
  // is refused, so that no file converts over a source still to be read.
  FileReport RefuseOverSource(size_t index, TerminalHost& host) {
    const std::string& source = args_.files[index];
    FileReport refused;
    refused.files = {source, DestinationOf(args_, source)};
    refused.outcome = FileOutcome::kRefused;
    const std::string other = ShownName(*sourceAt_[index], false);
    host.Note(Line(ShownName(refused.files.destination, true),
                   Format(Tr(N_("is %s, a source of this batch")), {other})));
    refused.error = {"destination_is_a_source",
                     Format(Tr(N_("the destination is %s, a source of this batch")), {other})};
    return refused;
  }

  void ConvertAt(size_t index, bool sharedBar) {
    const std::string& source = args_.files[index];
    const std::string name = platform::ExtractFileName(source);
    const int slot = static_cast<int>(index);
    TerminalHost host(options_, sharedBar ? &bar_ : nullptr, slot);
    if (sharedBar) {
      bar_.Start(slot, name);
    } else {
      host.SetBatchFile(slot + 1, static_cast<int>(args_.files.size()), name);
    }
    GainLaw law;
    const FileReport file =
        sourceAt_[index] ? RefuseOverSource(index, host)
                         : ConvertOne({source, DestinationOf(args_, source)}, args_, law, host);
    if (file.outcome == FileOutcome::kRefused || file.outcome == FileOutcome::kFailed)
      host.Note(Line(ShownName(source, false), Tr(N_("not converted"))));
    Count(KindOf(file.outcome));
    if (file.declined) Count(&Tally::declined);
    if (file.unconfirmed != 0) Count(&Tally::unconfirmed);
    if (sharedBar) bar_.Finish(slot);
    Release(index, host.TakeKept(), file);
  }

  // Each file's lines and object are printed in the order the files were
  // named, as soon as every file before it is done.
  void Release(size_t index, std::string lines, const FileReport& file) {
    std::lock_guard lock(releaseMutex_);
    finished_[index] = Finished{true, std::move(lines), file};
    for (; released_ < finished_.size() && finished_[released_].ready; ++released_) {
      Finished& next = finished_[released_];
      if (!next.lines.empty()) Console::Instance().Print(next.lines);
      report_.Add(next.report);
      next = Finished{true, {}, {}};
    }
  }

  static int Tally::*KindOf(FileOutcome outcome) {
    switch (outcome) {
      case FileOutcome::kConverted:
        return &Tally::converted;
      case FileOutcome::kCancelled:
        return &Tally::cancelled;
      case FileOutcome::kRefused:
        return &Tally::refused;
      case FileOutcome::kFailed:
        return &Tally::failed;
      case FileOutcome::kNotStarted:
        return &Tally::notStarted;
      case FileOutcome::kLeftAlone:
        return &Tally::leftAlone;
      case FileOutcome::kPlanned:
        break;
    }
    return &Tally::planned;
  }

  void Count(int Tally::*kind) {
    std::lock_guard lock(mutex_);
    ++(tally_.*kind);
  }

  const Arguments& args_;
  const TerminalOptions options_;
  ConvertReport& report_;
  BatchBar bar_;
  // For each file, the other source its destination is, if any.
  const std::vector<std::optional<std::string>> sourceAt_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  Tally tally_;
  struct Finished {
    bool ready = false;
    std::string lines;
    FileReport report;
  };
  std::mutex releaseMutex_;
  std::vector<Finished> finished_ = std::vector<Finished>(args_.files.size());
  size_t released_ = 0;
};

}  // namespace

namespace {

// A file under way holds its source, its result and, for a target or a
// stream, a copy; the rest of the process a few more (the standard streams,
// the catalogue, the drawing module).
constexpr uint64_t kDescriptorsPerJob = 4;
constexpr uint64_t kDescriptorsKept = 16;
// A conversion's read-ahead, its thread and a target's meters, with room.
constexpr uint64_t kBytesPerJob = uint64_t{32} << 20;

uint64_t MemoryForJobs() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

}  // namespace

int JobsAllowed(int wanted, std::string& why) {
  uint64_t allowed = static_cast<uint64_t>(std::max(wanted, 1));
  rlimit files = {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const uint64_t limit = files.rlim_cur;
    const uint64_t byFiles =
        limit > kDescriptorsKept ? (limit - kDescriptorsKept) / kDescriptorsPerJob : 0;
    if (byFiles < allowed) {
      allowed = std::max<uint64_t>(byFiles, 1);
      why = Format(Tr(N_("the open-file limit (%s)")), {std::to_string(limit)});
    }
  }
  const uint64_t byMemory = MemoryForJobs() / kBytesPerJob;
  if (byMemory < allowed) {
    allowed = std::max<uint64_t>(byMemory, 1);
    why =
        Format(Tr(N_("the memory (%s MiB for the jobs)")), {std::to_string(MemoryForJobs() >> 20)});
  }
  return static_cast<int>(allowed);
}

Tally ConvertBatch(const Arguments& args, const TerminalOptions& options, ConvertReport& report) {
  int workers = std::min(args.jobs, static_cast<int>(args.files.size()));
  std::string why;
  const int allowed = JobsAllowed(workers, why);
  if (allowed < workers) {
    const std::string files = std::to_string(allowed);
    Console::Instance().Print(
        Line("", Format(Tr(N_("note: %s allows %s files at once; converting %s at a time, not %s")),
                        {why, files, files, std::to_string(workers)})));
    workers = allowed;
  }
  BatchRun run(args, options, report, workers);
  const bool sharedBar = workers > 1;
  // Each hand takes the next file not yet begun; fewer hands where the pool
  // has fewer free, the calling thread among them.
  const auto hands = static_cast<size_t>(std::max(workers, 1));
  platform::Executor::Shared().ForEach(hands, hands, [&](size_t) { run.Work(sharedBar); });
  if (sharedBar) Console::Instance().EndBar();
  return run.Result();
}

std::string SummaryOf(const Tally& tally, bool dryRun) {
  const auto count = [](int n) { return std::to_string(n); };
  std::string text =
      dryRun ? Format(Tr(N_("%s would be converted, %s refused, %s failed")),
                      {count(tally.planned), count(tally.refused), count(tally.failed)})
             : Format(Tr(N_("%s converted, %s refused, %s failed")),
                      {count(tally.converted), count(tally.refused), count(tally.failed)});
  const std::pair<int, const char*> more[] = {{tally.leftAlone, N_("%s left alone")},
                                              {tally.cancelled, N_("%s cancelled")},
                                              {tally.notStarted, N_("%s not started")}};
  for (const auto& [n, words] : more)
    if (n > 0) text = Format(Tr(N_("%s, %s")), {text, Format(Tr(words), {count(n)})});
  if (tally.unconfirmed > 0)
    text =
        Format(Tr(N_("%s (%s converted not confirmed on disk)")), {text, count(tally.unconfirmed)});
  return text;
}

}  // namespace tarnwell::cli
