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
#include <system_error>
#include <thread>

#include "cli/convert_report.h"
#include "cli/measure.h"
#include "cli/standard_output.h"
#include "core/jobs/conversion.h"
#include "core/loudness/candidates.h"
#include "core/loudness/loudness.h"
#include "core/loudness/target.h"
#include "core/messages.h"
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
  std::string text = "sources with the same file name would overwrite each other:";
  for (size_t i = 0; i < namesInOrder.size(); ++i) {
    if (i > 0) text += ";";
    for (const std::string* source : byName[namesInOrder[i]])
      text += " " + platform::QuotedName(*source);
  }
  return text;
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
  error =
      "cannot create the folder " + platform::QuotedName(dir) + " (" + std::strerror(failure) + ")";
  return false;
}

namespace {

// N for this file: as given, or from --gain-db.
std::string AmplificationOf(const Arguments& args) {
  return args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
}

// The source is read from `source`, which names files.source or its spool.
Outcome ConvertShape(const std::string& destination, const std::string& source,
                     const Arguments& args, const std::string& amp, GainLaw& law,
                     TerminalHost& host, SampleObserver* observer = nullptr) {
  const ShapeRules rules = RulesOf(args);
  return ConvertFile(source, destination, amp, law, host, rules, observer);
}

// However the two names are spelled: the same device and inode.
bool SameFile(const std::string& source, const std::string& destination) {
  if (source == kStandardStream || destination == kStandardStream) return false;
  struct stat a, b;
  return stat(source.c_str(), &a) == 0 && stat(destination.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void NoteDestinationIsSource(const RunFiles& files, TerminalHost& host) {
  host.Note("tarnwell-cli: " + ShownName(files.destination, true) +
            ": the destination is the source");
}

TerminalHost::Failure DestinationIsSource(const RunFiles& files) {
  return {"destination_is_source",
          "the destination is the source: " + ShownName(files.destination, true)};
}

// What the source is, where it was refused for it. The designed texts only
// say that the destination could not be opened, or ask before replacing it:
// --yes would not help when it is the source. True when that was why.
bool NoteWhyRefused(const RunFiles& files, RunOutcome outcome, const Arguments& args,
                    TerminalHost& host) {
  host.NoteRefusal("converted");
  const bool aboutDestination =
      outcome == RunOutcome::kDeclined || host.LastOutcome().reason == Reason::kDestinationOpen;
  if (args.inPlace || !aboutDestination || !SameFile(files.source, files.destination)) return false;
  NoteDestinationIsSource(files, host);
  return true;
}

// Why the search for a target refused the file; nothing when it did not.
std::optional<TerminalHost::Failure> TargetRefusal(TargetVerdict verdict) {
  switch (verdict) {
    case TargetVerdict::kOutOfReach:
      return TerminalHost::Failure{"target_out_of_reach",
                                   "no N from 12.5 to 3200 gives the target"};
    case TargetVerdict::kCeilingBelow:
      return TerminalHost::Failure{"target_ceiling_below",
                                   "even N = 12.5 goes above the true-peak ceiling"};
    case TargetVerdict::kSilent:
      return TerminalHost::Failure{"target_silent", "silence has no loudness to raise"};
    case TargetVerdict::kNotSettled:
      return TerminalHost::Failure{"target_not_settled", "no N came close enough to the target"};
    case TargetVerdict::kTooShort:
      return TerminalHost::Failure{"target_too_short",
                                   "too short to measure: shorter than one 400 ms block"};
    default:
      return std::nullopt;
  }
}

// Why the file was refused or failed, for the report: the target's verdict
// when the search refused it, else what the run's last message said.
TerminalHost::Failure FailureOf(const FileReport& report, RunOutcome outcome,
                                bool destinationIsSource, const TerminalHost& host) {
  if (destinationIsSource) return DestinationIsSource(report.files);
  if (report.target) {
    if (std::optional<TerminalHost::Failure> refusal = TargetRefusal(report.target->verdict))
      return *refusal;
  }
  if (host.LeftAlone()) return {};
  if (host.SawSourceChange())
    return {"source_changed", "the source changed while it was read; it was not replaced"};
  if (outcome == RunOutcome::kDeclined)
    return {"not_overwritten", "the destination exists; pass --yes to replace it"};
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
FileReport& Ended(FileReport& report, RunOutcome outcome, const Arguments& args,
                  TerminalHost& host) {
  const bool refused = outcome == RunOutcome::kFailed || outcome == RunOutcome::kDeclined;
  const bool destinationIsSource = refused && NoteWhyRefused(report.files, outcome, args, host);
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
std::string CancelLine(const std::string& destination, const Arguments& args) {
  const std::string shown = ShownName(destination, true);
  if (args.keepPartial || destination == kStandardStream)
    return "tarnwell-cli: cancelled; " + shown + " holds only the part written so far";
  return "tarnwell-cli: cancelled; " + shown + " was left as it was";
}

// How a dry run's line ends: N, and what becomes of a file already there.
std::string PlanOf(const RunFiles& files, const Arguments& args, const std::string& amp) {
  std::string plan = "N = " + amp;
  if (platform::FileExists(files.destination))
    plan += args.yes || args.inPlace ? ", replacing it" : ", replacing it once you agree";
  return ShownName(files.source, false) + " -> " + ShownName(files.destination, true) + " (" +
         plan + ")\n";
}

// The reading a real run would do, writing nothing: the measuring passes of
// a target have done it already, otherwise the file is walked to its end.
RunOutcome CheckSource(const std::string& readFrom, const Arguments& args, TerminalHost& host) {
  if (args.targetLufs) return RunOutcome::kCompleted;
  Measurement walked;
  return MeasureFile(readFrom, {false, {}, RulesOf(args)}, host, walked);
}

FileReport& Plan(FileReport& report, const std::string& readFrom, const Arguments& args,
                 TerminalHost& host) {
  const RunFiles& files = report.files;
  host.SetDoneVerb("checked");
  const RunOutcome checked = CheckSource(readFrom, args, host);
  if (checked != RunOutcome::kCompleted) return Ended(report, checked, args, host);
  // The test a real run makes before it replaces a file (a read-only one is
  // refused).
  const bool replaces = (args.yes || args.inPlace) && platform::FileExists(files.destination);
  if (replaces && !platform::FileMayBeDeleted(files.destination)) {
    Outcome refused = Outcome::Failed(Reason::kDestinationOpen);
    refused.error = platform::LastFailure();
    host.Report(refused);
    return Ended(report, RunOutcome::kFailed, args, host);
  }
  if (!args.inPlace && SameFile(files.source, files.destination)) {
    NoteDestinationIsSource(files, host);
    report.outcome = FileOutcome::kRefused;
    report.error = DestinationIsSource(files);
    return report;
  }
  report.outcome = FileOutcome::kPlanned;
  if (!args.json) PrintOut(PlanOf(files, args, *report.amp));  // checked at the end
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
  if (!value) return "none";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %s", *value, unit);
  return text;
}

std::string TagsOf(const StoredChunk& chunk) {
  std::string text;
  std::string gain;
  for (const Id3Tag& tag : chunk.tags) {
    text += (text.empty() ? "" : ", ") + tag.name + (tag.value.empty() ? "" : " " + tag.value);
    const bool isGain =
        tag.name.find("GAIN") != std::string::npos || tag.name.find("gain") != std::string::npos;
    if (isGain && gain.empty() && !tag.value.empty()) gain = tag.value;
  }
  const std::string adds = gain.empty() ? "the source's gain" : gain;
  return text + "): a player would add " + adds + " to this result";
}

// What one chunk storing figures of the samples says after the conversion.
std::string StoredLine(const StoredChunk& chunk, const std::optional<LoudnessFigures>& result) {
  std::string id = chunk.id;
  while (!id.empty() && id.back() == ' ') id.pop_back();
  const std::string the = "the " + id + " chunk";
  switch (chunk.state) {
    case StoredState::kStale:
      if (chunk.bext) {
        return the + " says " + Figure(chunk.bext->integratedLufs, "LUFS") +
               ", the source's loudness, not this result's; --update-stored-figures writes "
               "the result's own";
      }
      return the +
             " holds the source's peaks, not this result's; --update-stored-figures "
             "writes the result's own";
    case StoredState::kTagsLeft:
      return the + " holds tags measured on the source (" + TagsOf(chunk) +
             "; ID3 tags are left as they were";
    case StoredState::kNotUnderstood:
      return the + " has a layout that is not understood; left as it was";
    case StoredState::kNotRewritable:
      return the + " is left as it was: standard output cannot be rewritten";
    case StoredState::kUpdated:
      break;
  }
  if (chunk.id == "bext" && result) {
    return the + " now says " + Figure(result->integratedLufs, "LUFS") + ", range " +
           Figure(result->loudnessRangeLu, "LU") + ", true peak " +
           Figure(result->truePeakDbtp, "dBTP") + ", max momentary " +
           Figure(result->maxMomentaryLufs, "LUFS") + ", max short-term " +
           Figure(result->maxShortTermLufs, "LUFS");
  }
  return the + (chunk.id == "levl" ? " now holds the result's peak envelope"
                                   : " now holds the result's peaks");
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
    host.Note("tarnwell-cli: " + shown + ": " + StoredLine(chunk, stored.ResultFigures()));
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
    if (ending == RunOutcome::kCancelled) host_.Note(CancelLine(report_.files.destination, args_));
    if (ending == RunOutcome::kCompleted && !toStream) report_.unconfirmed = unconfirmed_;
    if (ending == RunOutcome::kCompleted && stored_) NoteStored(report_, *stored_, args_, host_);
    return Ended(report_, ending, args_, host_);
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
    const std::string reason = std::strerror(errno);
    host_.Note("tarnwell-cli: (standard output): cannot keep the result aside to measure (" +
               reason + ")");
    report_.error = {"spool_failed", "cannot keep the result aside: " + reason};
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
  int unconfirmed_ = 0;  // of the last conversion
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
  if (report.otherLinks > 0) {
    const std::string others = report.otherLinks == 1
                                   ? "other hard link keeps"
                                   : std::to_string(report.otherLinks) + " other hard links keep";
    host.Note("tarnwell-cli: " + shown + " was replaced by name; its " + others + " the old file");
  }
  if (report.unconfirmed != 0) {
    const std::string line = shown + " holds the result, but its durability could not be " +
                             "confirmed (" + std::strerror(report.unconfirmed) + ")";
    host.Note("tarnwell-cli: " + line);
    report.error = {"durability_unconfirmed", line};
  }
}

FileReport& ConvertFiles(FileReport& report, const Arguments& args, GainLaw& law,
                         TerminalHost& host) {
  const RunFiles& files = report.files;
  std::string readFrom = files.source;
  Spool spool;
  if (args.targetLufs && files.source == kStandardStream) {
    if (!spool.Fill()) {
      const std::string reason = std::strerror(errno);
      host.Note("tarnwell-cli: (standard input): cannot keep a copy to measure (" + reason + ")");
      report.error = {"spool_failed", "cannot keep a copy of standard input: " + reason};
      return report;
    }
    readFrom = spool.Path();
  }
  if (args.targetLufs) return TargetConversion(report, readFrom, args, law, host).Run();
  report.amp = AmplificationOf(args);
  if (args.dryRun) return Plan(report, readFrom, args, host);
  const std::unique_ptr<StoredFigures> stored = StoredFiguresFor(args);
  const Outcome outcome =
      ConvertShape(files.destination, readFrom, args, *report.amp, law, host, stored.get());
  if (outcome.ending == RunOutcome::kCancelled) host.Note(CancelLine(files.destination, args));
  if (outcome.ending == RunOutcome::kCompleted) {
    report.unconfirmed = outcome.unconfirmed;
    NoteStored(report, *stored, args, host);
  }
  return Ended(report, outcome.ending, args, host);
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
    return report;
  }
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
        report_.Add(left);
        Count(&Tally::notStarted);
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
    const std::string line = ShownName(refused.files.destination, true) + " is " +
                             ShownName(*sourceAt_[index], false) + ", a source of this batch";
    host.Note("tarnwell-cli: " + line);
    refused.error = {"destination_is_a_source", "the destination " + line};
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
      host.Note("tarnwell-cli: " + ShownName(source, false) + " was not converted");
    host.Flush();
    if (sharedBar) bar_.Finish(slot);
    report_.Add(file);
    Count(KindOf(file.outcome));
    if (file.unconfirmed != 0) Count(&Tally::unconfirmed);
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
      why = "the open-file limit (" + std::to_string(limit) + ")";
    }
  }
  const uint64_t byMemory = MemoryForJobs() / kBytesPerJob;
  if (byMemory < allowed) {
    allowed = std::max<uint64_t>(byMemory, 1);
    why = "the memory (" + std::to_string(MemoryForJobs() >> 20) + " MiB for the jobs)";
  }
  return static_cast<int>(allowed);
}

Tally ConvertBatch(const Arguments& args, const TerminalOptions& options, ConvertReport& report) {
  int workers = std::min(args.jobs, static_cast<int>(args.files.size()));
  std::string why;
  const int allowed = JobsAllowed(workers, why);
  if (allowed < workers) {
    Console::Instance().Print("tarnwell-cli: note: " + why + " allows " + std::to_string(allowed) +
                              " files at once; converting " + std::to_string(allowed) +
                              " at a time, not " + std::to_string(workers) + "\n");
    workers = allowed;
  }
  BatchRun run(args, options, report, workers);
  const bool sharedBar = workers > 1;
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(&BatchRun::Work, &run, sharedBar);
    } catch (const std::system_error&) {
      break;  // fewer at once, then
    }
  }
  run.Work(sharedBar);
  for (std::thread& thread : threads) thread.join();
  if (sharedBar) Console::Instance().EndBar();
  return run.Result();
}

std::string SummaryOf(const Tally& tally, bool dryRun) {
  std::string text = dryRun ? std::to_string(tally.planned) + " would be converted, "
                            : std::to_string(tally.converted) + " converted, ";
  text += std::to_string(tally.refused) + " refused, " + std::to_string(tally.failed) + " failed";
  if (tally.leftAlone > 0) text += ", " + std::to_string(tally.leftAlone) + " left alone";
  if (tally.cancelled > 0) text += ", " + std::to_string(tally.cancelled) + " cancelled";
  if (tally.notStarted > 0) text += ", " + std::to_string(tally.notStarted) + " not started";
  if (tally.unconfirmed > 0)
    text += " (" + std::to_string(tally.unconfirmed) + " converted not confirmed on disk)";
  return text;
}

}  // namespace tarnwell::cli
