#include "cli/terminal_host.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cli/arguments.h"
#include "cli/language.h"
#include "cli/progress_line.h"
#include "core/messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;  // the first signal that came

void OnInterrupt(int signal) {
  if (interrupted == 0) interrupted = signal;
}

constexpr int kDefaultColumns = 80;

// Asked at each drawing, so the bar follows a resized window.
int TerminalColumns() {
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const int fromEnvironment = columns ? std::atoi(columns) : 0;
  return fromEnvironment > 0 ? fromEnvironment : kDefaultColumns;
}

bool IsFolder(const std::string& name) {
  struct stat st;
  return name != kStandardStream && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder a new file named `name` would be written in refuses it.
bool FolderRefuses(const std::string& name, int error) {
  if (error != EACCES && error != EPERM && error != EROFS) return false;
  const std::string dir = platform::ExtractFileDir(name);
  return access(dir.empty() ? "." : dir.c_str(), W_OK) != 0;
}

std::string FolderOf(const std::string& name) {
  const std::string dir = platform::ExtractFileDir(name);
  return platform::QuotedName(dir.empty() ? "." : dir);
}

}  // namespace

bool SameFile(const std::string& source, const std::string& destination) {
  if (source == kStandardStream || destination == kStandardStream) return false;
  struct stat a, b;
  return stat(source.c_str(), &a) == 0 && stat(destination.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ShownName(const std::string& file, bool destination) {
  if (file != kStandardStream) return platform::QuotedName(file);
  return std::string(destination ? Tr(N_("(standard output)")) : Tr(N_("(standard input)")));
}

std::string Line(std::string_view about, std::string_view text) {
  std::string line = "tarnwell-cli: ";
  if (!about.empty()) line += std::string(about) + ": ";
  return line + std::string(text) + "\n";
}

std::string LeftAloneLine(const std::string& destination) {
  return Line(ShownName(destination, true), Tr(N_("exists; left alone (--no-clobber)")));
}

bool SaysYes(std::string_view answer, const Catalogue* catalogue) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' ||
                             answer.back() == ' ' || answer.back() == '\t'))
    answer.remove_suffix(1);
  while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t'))
    answer.remove_prefix(1);
  std::string lower(answer);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // TRANSLATORS: the short and the long answer that agree to the question.
  for (const std::string_view yes :
       {std::string_view("y"), std::string_view("yes"), Localized(N_("y"), catalogue),
        Localized(N_("yes"), catalogue)})
    if (lower == yes) return true;
  return false;
}

void InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting for an answer gives up on Ctrl-C.
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() {
  return interrupted != 0;
}

int InterruptedStatus() {
  return interrupted == 0 ? 0 : 128 + interrupted;
}

Console& Console::Instance() {
  static Console console;
  return console;
}

// The bar's line is cleared for the text and drawn again below it, so that
// no line is glued to the bar and the bar stays the last line.
void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (lineOpen_) std::fputs("\r\033[K", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (lineOpen_) std::fprintf(stderr, "\r\033[K%s", drawn_.c_str());
  std::fflush(stderr);
}

// Drawn only when the line changes: the run reports twice per block, which
// would otherwise flood a slow terminal.
void Console::DrawBar(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (lineOpen_ && line == drawn_) return;
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = line;
  lineOpen_ = true;
}

void Console::EndBar() {
  std::lock_guard lock(mutex_);
  EndBarLocked();
}

// The other runs wait meanwhile, so that nothing is drawn over the question.
bool Console::Ask(std::string_view question) {
  std::lock_guard lock(mutex_);
  EndBarLocked();
  std::fwrite(question.data(), 1, question.size(), stderr);
  std::fflush(stderr);
  char answer[64] = {};
  if (!std::fgets(answer, sizeof answer, stdin)) {
    std::fputc('\n', stderr);
    return false;
  }
  return SaysYes(answer, UserCatalogue());
}

void Console::EndBarLocked() {
  if (!lineOpen_) return;
  std::fputc('\n', stderr);
  lineOpen_ = false;
}

void BatchBar::Start(int slot, std::string_view name) {
  std::lock_guard lock(mutex_);
  running_[slot] = {platform::QuotedName(name), 0};
  DrawLocked();
}

void BatchBar::Update(int slot, int position, bool cancelling) {
  std::lock_guard lock(mutex_);
  running_[slot].position = position;
  cancelling_ = cancelling_ || cancelling;
  DrawLocked();
}

void BatchBar::Finish(int slot) {
  std::lock_guard lock(mutex_);
  running_.erase(slot);
  ++finished_;
  DrawLocked();
}

void BatchBar::DrawLocked() {
  if (!enabled_) return;
  std::string names;
  int sum = 100 * finished_;
  for (const auto& [slot, run] : running_) {
    names += (names.empty() ? "" : ", ") + run.name;
    sum += run.position;
  }
  const int position = sum / total_;
  const std::string counter = std::to_string(finished_) + "/" + std::to_string(total_);
  const std::string percent = std::to_string(position) + "%";
  const std::string_view status = cancelling_ ? Tr(text::kStatusCancelling) : "";
  Console::Instance().DrawBar(
      ProgressLine({counter, names, status, position, percent}, TerminalColumns()));
}

TerminalHost::TerminalHost(TerminalOptions options, BatchBar* batch, int slot)
    : options_(options),
      batch_(batch),
      slot_(slot),
      barEnabled_(options.showProgress && isatty(STDERR_FILENO)) {}

TerminalHost::~TerminalHost() {
  if (barOpen_) Console::Instance().EndBar();
  Flush();
}

// --no-clobber answers for the user: a destination that appeared since the
// run looked is still left alone.
bool TerminalHost::AskOkCancel(std::string_view text) {
  if (NoteDestinationProblem()) return false;
  if (options_.assumeYes) return true;
  if (options_.noClobber) {
    Note(LeftAloneLine(files_.destination));
    leftAlone_ = true;
    return false;
  }
  if (!MayAsk()) {
    Note(Line(ShownName(files_.destination, true),
              Tr(N_("exists; not replaced (--yes replaces it, --no-clobber leaves it quietly)"))));
    return false;
  }
  // A run that converts the file again (to meet a target) asks only once.
  if (agreedFor_ && *agreedFor_ == files_.destination) return true;
  Flush();
  std::string question = options_.windowTexts ? Named(text, true, 0)
                                              : Line(ShownName(files_.destination, true),
                                                     Tr(N_("exists; replace it?")));
  question.back() = ' ';  // the answer goes on the question's line
  // TRANSLATORS: the answers the question takes; y and n are always understood.
  const bool agreed =
      Console::Instance().Ask(question + std::string(Tr(N_("[y/N]"))) + " ") && !Interrupted();
  if (agreed) agreedFor_ = files_.destination;
  return agreed;
}

bool TerminalHost::MayAsk() const {
  return options_.mayAsk && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
}

void TerminalHost::ShowProgress() {
  visible_ = true;
}

void TerminalHost::CloseProgress() {
  visible_ = false;
  // A batch's line stays until the batch ends; a file's, where it is to
  // end on the file's outcome, until that is known.
  if (!barEnabled_ || batch_) return;
  if (deferBarEnd_ && barDrawn_) {
    barOpen_ = true;
  } else {
    Console::Instance().EndBar();
  }
}

void TerminalHost::EndBarOn(std::string_view words) {
  if (!barOpen_) return;
  barOpen_ = false;
  Console& console = Console::Instance();
  console.DrawBar(
      ProgressLine({counter_, file_, std::string(words), bar_, percent_}, TerminalColumns()));
  console.EndBar();
}

// A walk sets its step at every chunk, and a file may hold millions: the
// text is looked up in the catalogue only when it changes.
void TerminalHost::ShowStep(RunStep step) {
  if (statusKnown_ && step == step_) return;
  step_ = step;
  statusKnown_ = true;
  status_ = Tr(WindowStepText(step));
  Draw();
}

// Ctrl-C is taken here, as a Cancel click is taken by the window's pump, so
// the bar says "中断処理中" (Cancelling) whenever the run sees the cancel.
void TerminalHost::ProcessMessages() {
  if (Interrupted() && !cancelled_) {
    cancelled_ = true;
    statusKnown_ = false;
    status_ = Tr(text::kStatusCancelling);
  }
  Draw();
}

// Converted all the same, as the window does; a script should still hear of it.
void TerminalHost::SourceEndedEarly(uint64_t missingBytes) {
  Note(Line(ShownName(files_.source, false),
            Format(Tr(N_("warning: the file ends %s bytes before the end its data chunk "
                         "states; what it holds was %s")),
                   {std::to_string(missingBytes), Tr(doneVerb_)})));
}

void TerminalHost::SourceChanged(bool leftAsItWas) {
  sourceChanged_ = true;
  const std::string shown = ShownName(files_.source, false);
  if (leftAsItWas) {
    Note(Line(shown, Tr(N_("changed while it was read (its size or modification time differ); "
                           "it was not replaced by its result"))));
    return;
  }
  Note(Line(shown, Format(Tr(N_("warning: changed while it was read (its size or modification "
                                "time differ); what was read was %s")),
                          {Tr(doneVerb_)})));
}

void TerminalHost::DataSizeBeyondRiff(uint64_t size) {
  Note(Line(ShownName(files_.source, false),
            Format(Tr(N_("warning: its data chunk runs past 4 GiB, further than a RIFF size can "
                         "state; it is read to the end of the file, %s bytes (--window-rules "
                         "reads the size as it stands)")),
                   {std::to_string(size)})));
}

void TerminalHost::SetBatchFile(int index, int count, std::string_view name) {
  counter_ = std::to_string(index) + "/" + std::to_string(count);
  file_ = platform::QuotedName(name);
}

void TerminalHost::Note(std::string_view line) {
  kept_ += line;
  if (!line.empty() && line.back() != '\n') kept_ += '\n';
}

void TerminalHost::Flush() {
  if (kept_.empty()) return;
  Console::Instance().Print(kept_);
  kept_.clear();
}

std::string TerminalHost::TakeKept() {
  return std::exchange(kept_, std::string());
}

void TerminalHost::Report(const Outcome& outcome) {
  last_ = outcome;
  if (outcome.error != 0) systemFailed_ = true;
  if (outcome.reason == Reason::kDestinationOpen && NoteDestinationProblem()) return;
  if (options_.windowTexts) {
    Keep(WindowBoxText(outcome.reason), outcome.AboutDestination(), outcome.error);
  } else if (outcome.reason == Reason::kOutOfRange && options_.gainInDb) {
    Note(Line(subject_, Tr(N_("the gain ranges from -18.1 to +30.1 dB (N from 12.5 to 3200)"))));
  } else if (outcome.reason == Reason::kDestinationOpen &&
             FolderRefuses(files_.destination, outcome.error)) {
    Note(Line(About(true), Format(Tr(N_("cannot write into the folder %s: %s")),
                                  {FolderOf(files_.destination), SystemReason(outcome.error)})));
  } else {
    Note(Line(About(outcome.AboutDestination()), WhatHappened(outcome, options_.doing)));
  }
  if (outcome.reason == Reason::kSourceOpen) NoteMissingSource();
}

// The designed texts only say that the destination could not be opened, or
// ask before replacing it; neither helps when it is the source or a folder.
bool TerminalHost::NoteDestinationProblem() {
  const std::string& destination = files_.destination;
  if (destination.empty() || destinationProblem_) return destinationProblem_;
  const char* problem = nullptr;
  if (!options_.replacesSource && SameFile(files_.source, destination)) {
    problem = kDestinationIsSource;
    destinationIsSource_ = true;
  } else if (IsFolder(destination)) {
    problem = kDestinationIsFolder;
  }
  if (!problem) return false;
  destinationProblem_ = true;
  Note(Line(ShownName(destination, true), Tr(problem)));
  return true;
}

void TerminalHost::Keep(std::string_view text, bool aboutDestination, int error) {
  kept_ += Named(text, aboutDestination, error);
}

// The designed text asks for the extension whatever went wrong; only a
// missing file whose name has none is helped by it.
void TerminalHost::NoteMissingSource() {
  const std::string& source = files_.source;
  if (last_.error != ENOENT || source.empty() || source == kStandardStream) return;
  if (platform::ExtractFileName(source).find('.') != std::string::npos) return;
  Note(Line(ShownName(source, false),
            Tr(N_("no such file; give its full name with the extension (such as .wav)"))));
}

void TerminalHost::NoteRefusal() {
  if (!options_.windowTexts || files_.source.empty()) return;
  const std::string refusal = RefusalWords(last_, options_.doing);
  if (!refusal.empty()) Note(Line(ShownName(files_.source, false), refusal));
}

// The same words for the same file whichever command read it: they name no verb.
TerminalHost::Failure TerminalHost::LastFailureOfRun() const {
  if (last_.reason == Reason::kNone) return {"failed", std::string(Tr(N_("stopped")))};
  return {FailureCode(last_), WhatHappened(last_, Doing::kTake)};
}

std::string TerminalHost::About(bool aboutDestination) const {
  const std::string& file = aboutDestination ? files_.destination : files_.source;
  return file.empty() ? subject_ : ShownName(file, aboutDestination);
}

// "tarnwell-cli: FILE:" above the text as the window shows it, in the user's
// language, and below it the system's reason where a system call failed. A
// line the window shows empty, or a space at a line's end, is left out: on a
// terminal they only look like a fault.
std::string TerminalHost::Named(std::string_view text, bool aboutDestination, int error) const {
  const std::string& file = aboutDestination ? files_.destination : files_.source;
  const std::string about = About(aboutDestination);
  std::string block = about.empty() ? "tarnwell-cli:\n" : "tarnwell-cli: " + about + ":\n";
  const std::string_view shown = Tr(text);
  for (size_t start = 0; start < shown.size();) {
    size_t end = shown.find('\n', start);
    if (end == std::string_view::npos) end = shown.size();
    std::string_view line = shown.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (!line.empty()) block += std::string(line) + "\n";
    start = end + 1;
  }
  if (!file.empty() && error != 0) block += Line("", SystemReason(error));
  return block;
}

void TerminalHost::Draw() {
  if (!barEnabled_) return;
  if (batch_) {
    batch_->Update(slot_, bar_, cancelled_);
  } else if (visible_) {
    Console::Instance().DrawBar(
        ProgressLine({counter_, file_, status_, bar_, percent_}, TerminalColumns()));
    barDrawn_ = true;
  }
}

Reason ReadLaw(GainLaw& law, std::string_view text, TerminalHost& host) {
  const Reason refused = RefusalOf(ReadAmplification(law, text));
  if (refused != Reason::kNone) host.Report(Outcome::Failed(refused));
  return refused;
}

}  // namespace tarnwell::cli
