// The run's host on a terminal: boxes become lines on stderr, the progress
// dialog a bar on stderr, and Ctrl-C the Cancel button.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/language.h"
#include "cli/outcome_words.h"
#include "core/law/gain_law.h"
#include "core/run/host.h"

namespace tarnwell::cli {

struct TerminalOptions {
  bool assumeYes = false;       // overwrite without asking
  bool showProgress = true;     // only honoured when stderr is a terminal
  bool mayAsk = true;           // false when standard input carries the source
  bool keepPartial = false;     // a cancelled run's part written becomes the destination
  bool sync = false;            // new destinations are synced too
  bool replacesSource = false;  // --in-place: the destination is the source itself
  bool noClobber = false;       // an existing destination is left alone, unasked
  bool windowTexts = false;     // --window-rules: the window's designed texts as it shows them
  Doing doing = Doing::kConvert;
  bool gainInDb = false;  // N came from --gain-db: its range is told in dB
};

// Installs the handler of Ctrl-C, SIGTERM and SIGHUP: the first one cancels
// after the block in hand, a second one ends the program at once.
void InstallInterruptHandler();
bool Interrupted();
// The exit status a run that a signal stopped ends with (128 + the signal),
// or 0 when none came.
int InterruptedStatus();

// Standard error, shared by every run of the process: blocks of text that
// never mix, and the one line of the progress bar.
class Console {
 public:
  static Console& Instance();

  // Writes `text` whole; the bar's line is cleared first and drawn below it.
  void Print(std::string_view text);
  // Shows `line` as the bar, unless it is on screen already.
  void DrawBar(const std::string& line);
  void EndBar();
  // Asks `question` on the terminal; true for an answer that says yes.
  bool Ask(std::string_view question);

 private:
  void EndBarLocked();

  std::mutex mutex_;
  bool lineOpen_ = false;
  std::string drawn_;  // the line on screen while lineOpen_
};

// One bar line for files converted at once: how many are done, which are
// under way, and the share of the whole batch.
class BatchBar {
 public:
  BatchBar(int total, bool enabled) : total_(total), enabled_(enabled) {}
  void Start(int slot, std::string_view name);
  void Update(int slot, int position, bool cancelling);
  void Finish(int slot);

 private:
  void DrawLocked();

  struct Running {
    std::string name;
    int position = 0;
  };
  const int total_;
  const bool enabled_;
  std::mutex mutex_;
  int finished_ = 0;
  bool cancelling_ = false;
  std::map<int, Running> running_;
};

// Which file a run's messages are about. `source` or `destination` may be
// "-", the standard streams.
struct RunFiles {
  std::string source;
  std::string destination;
};

// Why a destination is refused that names the source or a folder.
inline constexpr char kDestinationIsSource[] =
    N_("the destination is the source; --in-place replaces a file by its result");
inline constexpr char kDestinationIsFolder[] = N_("a folder; -o DIR converts into a folder");

// Whether the two names lead to one file, however they are spelled.
bool SameFile(const std::string& source, const std::string& destination);

// The file as messages name it: "-" is "(standard input)" or "(standard output)",
// and a name that would send control characters to the terminal is quoted.
std::string ShownName(const std::string& file, bool destination);

// The line for a destination that --no-clobber leaves as it is.
std::string LeftAloneLine(const std::string& destination);

// One line of the program's: "tarnwell-cli: ABOUT: text\n", or without
// ABOUT where it is empty.
std::string Line(std::string_view about, std::string_view text);

// Whether `answer` (a line typed at the question) says yes: y or yes, or
// the word `catalogue`'s language has for it; anything else is no.
bool SaysYes(std::string_view answer, const Catalogue* catalogue);

class TerminalHost : public RunHost {
 public:
  // With `batch` the progress goes to its shared line, as `slot`.
  explicit TerminalHost(TerminalOptions options, BatchBar* batch = nullptr, int slot = 0);
  ~TerminalHost() override;  // prints what is still kept
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  void ShowWarning(std::string_view text) override { Keep(text, false, 0); }
  bool AskOkCancel(std::string_view text) override;
  bool Ask(Question question) override { return AskOkCancel(WindowQuestionText(question)); }
  void ShowMessage(std::string_view text) override { Keep(text, false, 0); }
  // The window's box for it, named for its file, with the system's reason.
  void Report(const Outcome& outcome) override;

  void ShowProgress() override;
  void CloseProgress() override;
  void ShowStep(RunStep step) override;
  void SetBarPosition(int position) override { bar_ = position; }
  int BarPosition() const override { return bar_; }
  void SetPercentText(std::string_view text) override { percent_ = text; }
  void RefreshBar() override { Draw(); }
  void RefreshStatus() override {}
  void RefreshDialog() override {}

  void ProcessMessages() override;
  void ClearCancel() override {}
  bool CancelRequested() const override { return cancelled_; }
  // Nothing on a terminal needs the window's steps.
  bool StepsFreely() const override { return true; }
  bool KeepsPartOnCancel() const override { return options_.keepPartial; }
  bool SyncsNewFiles() const override { return options_.sync; }
  bool ReplacesSource() const override { return options_.replacesSource; }
  void SourceEndedEarly(uint64_t missingBytes) override;
  void SourceChanged(bool leftAsItWas) override;
  void DataSizeBeyondRiff(uint64_t size) override;
  // What the run does to what it reads, for its warnings ("converted").
  void SetDoneVerb(std::string_view verb) { doneVerb_ = verb; }
  // Whether the source changed while it was read.
  bool SawSourceChange() const { return sourceChanged_; }

  // The files the next messages are about; until then they name none.
  void SetFiles(RunFiles files) { files_ = std::move(files); }
  // What the messages are about while they name no file ("N = 5000").
  void SetSubject(std::string subject) { subject_ = std::move(subject); }
  // With the window's texts, a line after a refusal of the source saying
  // what it is (the program's own line says so already).
  void NoteRefusal();
  // Names the file of a batch on the bar: the `index`th of `count`.
  void SetBatchFile(int index, int count, std::string_view name);
  // A line of the program's own, kept with the file's messages.
  void Note(std::string_view line);
  // The file's bar is to end on its outcome: CloseProgress leaves the line
  // for EndBarOn, which draws it once more with `words` as its status.
  void DeferBarEnd() { deferBarEnd_ = true; }
  void EndBarOn(std::string_view words);
  // Prints what was kept, as one block.
  void Flush();
  // What was kept, to be printed by the caller; nothing is kept after it.
  std::string TakeKept();
  // Whether --no-clobber kept an existing destination from being replaced.
  bool LeftAlone() const { return leftAlone_; }
  // A line for a destination that is the source or a folder, once; false for none.
  bool NoteDestinationProblem();
  // Whether the question about an existing destination can be asked here.
  bool MayAsk() const;
  // Whether the destination was refused for being the source.
  bool DestinationIsSource() const { return destinationIsSource_; }
  // Whether a message so far came from a failed system call rather than
  // from a refusal of the file (or of the destination being the source).
  bool SystemFailed() const { return systemFailed_; }
  // How the last run that reported stopped.
  const Outcome& LastOutcome() const { return last_; }
  // What the last run reported, for machine-read reports: a short English
  // code ("open_failed", "not_riff", ...) and the words of the program's line,
  // the same whichever command read the file.
  struct Failure {
    std::string code;
    std::string message;
  };
  Failure LastFailureOfRun() const;

 private:
  // A designed text under a line naming the destination or the source (or
  // the subject), with the system's reason `error` below it.
  void Keep(std::string_view text, bool aboutDestination, int error);
  void NoteMissingSource();
  // The file a message about the destination or the source names, or the subject.
  std::string About(bool aboutDestination) const;
  std::string Named(std::string_view text, bool aboutDestination, int error) const;
  Outcome last_;
  void Draw();

  TerminalOptions options_;
  BatchBar* batch_;
  int slot_;
  bool barEnabled_;
  bool visible_ = false;
  bool cancelled_ = false;  // Ctrl-C, as the pump last saw it
  bool systemFailed_ = false;
  bool leftAlone_ = false;
  bool destinationProblem_ = false;
  bool deferBarEnd_ = false;
  bool barDrawn_ = false;
  bool barOpen_ = false;  // the bar's line waits for EndBarOn
  bool destinationIsSource_ = false;
  bool sourceChanged_ = false;
  // What became of what was read, as a text of the catalogue: "converted",
  // "measured", ...
  std::string_view doneVerb_ = N_("converted");
  int bar_ = 0;
  RunFiles files_;
  std::optional<std::string> agreedFor_;  // the destination the user agreed to replace
  std::string subject_;
  std::string kept_;
  std::string status_;
  RunStep step_ = RunStep::kNone;  // the step status_ was made from
  bool statusKnown_ = false;
  std::string percent_;
  std::string counter_;
  std::string file_;
};

// Reads N from `text` into `law` as the window's amplification field is read;
// a refused N is told on its line, and why it was refused returned.
Reason ReadLaw(GainLaw& law, std::string_view text, TerminalHost& host);

}  // namespace tarnwell::cli
