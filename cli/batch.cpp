#include "cli/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/measure.h"
#include "core/jobs/any_format_conversion.h"
#include "core/loudness/target.h"
#include "core/messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"

namespace tarnwell::cli {

std::string DestinationIn(const std::string& dir, const std::string& source) {
  const bool endsWithSlash = !dir.empty() && dir.back() == '/';
  return dir + (endsWithSlash ? "" : "/") + platform::ExtractFileName(source);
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

// N for this file: as given, from --gain-db, or found for --target-lufs
// (nothing when the target is refused; nothing is written then).
std::optional<std::string> AmplificationOf(const Arguments& args, const RunFiles& files,
                                           const std::string& readFrom, RunHost& host) {
  if (args.targetLufs) return AmplificationForTarget(args, files.source, readFrom, host);
  return args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
}

// The source is read from `source`, which names files.source or its spool.
RunOutcome ConvertShape(const RunFiles& files, const std::string& source, const Arguments& args,
                        const std::string& amp, GainLaw& law, TerminalHost& host) {
  if (args.windowRules) return ConvertFile(source, files.destination, amp, law, host);
  return ConvertAnyFormat(source, files.destination, amp, law, host);
}

// However the two names are spelled: the same device and inode.
bool SameFile(const std::string& source, const std::string& destination) {
  if (source == kStandardStream || destination == kStandardStream) return false;
  struct stat a, b;
  return stat(source.c_str(), &a) == 0 && stat(destination.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the source is, where it was refused for it. The designed texts only
// say that the destination could not be opened, or ask before replacing it:
// --yes would not help when it is the source.
void NoteWhyRefused(const RunFiles& files, RunOutcome outcome, TerminalHost& host) {
  host.NoteRefusal("converted");
  const bool aboutDestination =
      outcome == RunOutcome::kDeclined || host.LastOutcome().reason == Reason::kDestinationOpen;
  if (aboutDestination && SameFile(files.source, files.destination))
    host.Note("tarnwell-cli: " + ShownName(files.destination, true) +
              ": the destination is the source");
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
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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

}  // namespace

RunOutcome ConvertOne(const RunFiles& files, const Arguments& args, GainLaw& law,
                      TerminalHost& host) {
  platform::ClearLastFailure();
  host.SetFiles(files);
  std::string readFrom = files.source;
  Spool spool;
  if (args.targetLufs && files.source == kStandardStream) {
    if (!spool.Fill()) {
      host.Note("tarnwell-cli: (standard input): cannot keep a copy to measure (" +
                std::string(std::strerror(errno)) + ")");
      return RunOutcome::kFailed;
    }
    readFrom = spool.Path();
  }
  const std::optional<std::string> amp = AmplificationOf(args, files, readFrom, host);
  if (!amp) {
    NoteWhyRefused(files, RunOutcome::kFailed, host);
    return RunOutcome::kFailed;
  }
  const RunOutcome outcome = ConvertShape(files, readFrom, args, *amp, law, host);
  if (outcome == RunOutcome::kCancelled) host.Note(CancelLine(files.destination, args));
  if (outcome == RunOutcome::kFailed || outcome == RunOutcome::kDeclined)
    NoteWhyRefused(files, outcome, host);
  return outcome;
}

namespace {

// The files are handed out in order to the workers, each of which converts
// one at a time with a host and a law of its own.
class BatchRun {
 public:
  BatchRun(const Arguments& args, const TerminalOptions& options, int workers)
      : args_(args),
        options_(options),
        bar_(static_cast<int>(args.files.size()),
             options.showProgress && workers > 1 && isatty(STDERR_FILENO)) {}

  void Work(bool sharedBar) {
    for (size_t index = next_++; index < args_.files.size(); index = next_++) {
      if (Interrupted()) {
        Count(&Tally::notStarted);
        continue;
      }
      ConvertAt(index, sharedBar);
    }
  }

  Tally Result() const { return tally_; }

 private:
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
    const RunOutcome outcome =
        ConvertOne({source, DestinationIn(*args_.outDir, source)}, args_, law, host);
    if (outcome != RunOutcome::kCompleted && outcome != RunOutcome::kCancelled)
      host.Note("tarnwell-cli: " + ShownName(source, false) + " was not converted");
    host.Flush();
    if (sharedBar) bar_.Finish(slot);
    Count(KindOf(outcome, host));
  }

  static int Tally::*KindOf(RunOutcome outcome, const TerminalHost& host) {
    switch (outcome) {
      case RunOutcome::kCompleted:
        return &Tally::converted;
      case RunOutcome::kCancelled:
        return &Tally::cancelled;
      case RunOutcome::kDeclined:
        return &Tally::refused;
      case RunOutcome::kFailed:
        break;
    }
    return host.SystemFailed() ? &Tally::failed : &Tally::refused;
  }

  void Count(int Tally::*kind) {
    std::lock_guard lock(mutex_);
    ++(tally_.*kind);
  }

  const Arguments& args_;
  const TerminalOptions options_;
  BatchBar bar_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  Tally tally_;
};

}  // namespace

Tally ConvertBatch(const Arguments& args, const TerminalOptions& options) {
  const int workers = std::min(args.jobs, static_cast<int>(args.files.size()));
  BatchRun run(args, options, workers);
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

std::string SummaryOf(const Tally& tally) {
  std::string text = std::to_string(tally.converted) + " converted, " +
                     std::to_string(tally.refused) + " refused, " + std::to_string(tally.failed) +
                     " failed";
  if (tally.cancelled > 0) text += ", " + std::to_string(tally.cancelled) + " cancelled";
  if (tally.notStarted > 0) text += ", " + std::to_string(tally.notStarted) + " not started";
  return text;
}

}  // namespace tarnwell::cli
