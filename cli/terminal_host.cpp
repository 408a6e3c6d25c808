#include "cli/terminal_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The system's own words, in the user's language.
std::string ReasonFor(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::string ShownName(const std::string& file, bool destination) {
  if (file != kStandardStream) return platform::QuotedName(file);
  return destination ? "(standard output)" : "(standard input)";
}

std::string LeftAloneLine(const std::string& destination) {
  return "tarnwell-cli: " + ShownName(destination, true) + " exists; left alone (--no-clobber)";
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

void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  EndBarLocked();
  std::fwrite(text.data(), 1, text.size(), stderr);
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
  return answer[0] == 'y' || answer[0] == 'Y';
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
  const std::string_view status = cancelling_ ? InUserLanguage(text::kStatusCancelling) : "";
  Console::Instance().DrawBar(
      ProgressLine({counter, names, status, position, percent}, TerminalColumns()));
}

TerminalHost::TerminalHost(TerminalOptions options, BatchBar* batch, int slot)
    : options_(options),
      batch_(batch),
      slot_(slot),
      barEnabled_(options.showProgress && isatty(STDERR_FILENO)) {}

TerminalHost::~TerminalHost() {
  Flush();
}

// --no-clobber answers for the user: a destination that appeared since the
// run looked is still left alone.
bool TerminalHost::AskOkCancel(std::string_view text) {
  if (options_.assumeYes) return true;
  if (options_.noClobber) {
    Note(LeftAloneLine(files_.destination));
    leftAlone_ = true;
    return false;
  }
  if (!options_.mayAsk || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
    Keep(text, true, 0);
    Note("tarnwell-cli: not overwritten; pass --yes to replace it");
    return false;
  }
  // A run that converts the file again (to meet a target) asks only once.
  if (agreedFor_ && *agreedFor_ == files_.destination) return true;
  Flush();
  std::string question = Named(text, true, 0);
  question.back() = ' ';  // the answer goes on the question's line
  const bool agreed = Console::Instance().Ask(question + "[y/N] ") && !Interrupted();
  if (agreed) agreedFor_ = files_.destination;
  return agreed;
}

void TerminalHost::ShowProgress() {
  visible_ = true;
}

void TerminalHost::CloseProgress() {
  visible_ = false;
  // A batch's line stays until the batch ends.
  if (barEnabled_ && !batch_) Console::Instance().EndBar();
}

// A walk sets its status at every chunk, and a file may hold millions: the
// text is looked up in the catalogue only when it changes.
void TerminalHost::SetStatusText(std::string_view text) {
  if (statusKnown_ && text == rawStatus_) return;
  rawStatus_ = text;
  statusKnown_ = true;
  status_ = InUserLanguage(text);
  Draw();
}

// Ctrl-C is taken here, as a Cancel click is taken by the window's pump, so
// the bar says "中断処理中" (Cancelling) whenever the run sees the cancel.
void TerminalHost::ProcessMessages() {
  if (Interrupted() && !cancelled_) {
    cancelled_ = true;
    statusKnown_ = false;
    status_ = InUserLanguage(text::kStatusCancelling);
  }
  Draw();
}

// Converted all the same, as the window does; a script should still hear of it.
void TerminalHost::SourceEndedEarly(uint64_t missingBytes) {
  Note("tarnwell-cli: warning: " + ShownName(files_.source, false) + " ends " +
       std::to_string(missingBytes) +
       " bytes before the end its data chunk states; what it holds was " + doneVerb_);
}

void TerminalHost::SourceChanged(bool leftAsItWas) {
  sourceChanged_ = true;
  const std::string shown = ShownName(files_.source, false);
  if (leftAsItWas) {
    Note("tarnwell-cli: " + shown +
         " changed while it was read (its size or modification time differ); it was not "
         "replaced by its result");
    return;
  }
  Note("tarnwell-cli: warning: " + shown +
       " changed while it was read (its size or modification time differ); what was read was " +
       doneVerb_);
}

void TerminalHost::DataSizeBeyondRiff(uint64_t size) {
  Note("tarnwell-cli: warning: " + ShownName(files_.source, false) +
       ": its data chunk runs past 4 GiB, further than a RIFF size can state; it is read to the "
       "end of the file, " +
       std::to_string(size) + " bytes (--window-rules reads the size as it stands)");
}

void TerminalHost::SetBatchFile(int index, int count, std::string_view name) {
  counter_ = std::to_string(index) + "/" + std::to_string(count);
  file_ = platform::QuotedName(name);
}

void TerminalHost::Note(std::string_view line) {
  kept_ += line;
  kept_ += '\n';
}

void TerminalHost::Flush() {
  if (kept_.empty()) return;
  Console::Instance().Print(kept_);
  kept_.clear();
}

void TerminalHost::Report(const Outcome& outcome) {
  last_ = outcome;
  if (outcome.error != 0) systemFailed_ = true;
  Keep(DesignedBoxFor(outcome.reason).text, outcome.AboutDestination(), outcome.error);
  if (outcome.reason == Reason::kSourceOpen) NoteMissingSource();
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
  Note("tarnwell-cli: " + ShownName(source, false) +
       " does not exist; give its full name with the extension");
}

std::string TerminalHost::RefusalOfRun(std::string_view verb) const {
  if (!last_.kind.empty()) return last_.kind + "; only WAVE files are " + std::string(verb);
  if (last_.what.empty()) return "";
  if (!last_.why.empty()) return last_.what + ": " + last_.why;
  return last_.what + "; it is " + std::string(verb) + " without --window-rules";
}

void TerminalHost::NoteRefusal(std::string_view verb) {
  const std::string refusal = RefusalOfRun(verb);
  if (refusal.empty() || files_.source.empty()) return;
  Note("tarnwell-cli: " + ShownName(files_.source, false) + " is " + refusal);
}

TerminalHost::Failure TerminalHost::LastFailureOfRun() const {
  struct Kind {
    Reason reason;
    const char* code;
    const char* message;
  };
  static const Kind kKinds[] = {
      {Reason::kSourceOpen, "open_failed", "the source cannot be opened"},
      {Reason::kDestinationOpen, "destination_open_failed", "the destination cannot be opened"},
      {Reason::kRead, "read_failed", "reading the source failed"},
      {Reason::kWrite, "write_failed", "writing the destination failed"},
      {Reason::kNotRiff, "not_riff", "not a WAVE file (RIFF not found)"},
      {Reason::kBadHeader, "bad_file_size", "not a RIFF or RF64 WAVE file, or its size is 0"},
      {Reason::kShape, "unsupported_format", "its format is not one that is taken"},
  };
  for (const Kind& kind : kKinds) {
    if (last_.reason != kind.reason) continue;
    std::string message = kind.message;
    if (last_.error != 0) message += ": " + ReasonFor(last_.error);
    return {kind.code, message};
  }
  return {"failed", "stopped"};
}

// "tarnwell-cli: FILE:" above the text as the window shows it, in the user's
// language, and below it the system's reason where a system call failed.
std::string TerminalHost::Named(std::string_view text, bool aboutDestination, int error) const {
  const std::string& file = aboutDestination ? files_.destination : files_.source;
  const std::string about = file.empty() ? subject_ : ShownName(file, aboutDestination);
  std::string block = about.empty() ? "tarnwell-cli:\n" : "tarnwell-cli: " + about + ":\n";
  block += InUserLanguage(text);
  if (block.back() != '\n') block += '\n';
  if (!file.empty() && error != 0) block += "tarnwell-cli: " + ReasonFor(error) + "\n";
  return block;
}

void TerminalHost::Draw() {
  if (!barEnabled_) return;
  if (batch_) {
    batch_->Update(slot_, bar_, cancelled_);
  } else if (visible_) {
    Console::Instance().DrawBar(
        ProgressLine({counter_, file_, status_, bar_, percent_}, TerminalColumns()));
  }
}

}  // namespace tarnwell::cli
