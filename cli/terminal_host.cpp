#include "cli/terminal_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/progress_line.h"
#include "core/messages.h"

namespace tarnwell::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  interrupted = 1;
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

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting for an answer gives up on Ctrl-C.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() {
  return interrupted != 0;
}

TerminalHost::TerminalHost(TerminalOptions options)
    : options_(options), barEnabled_(options.showProgress && isatty(STDERR_FILENO)) {}

bool TerminalHost::AskOkCancel(std::string_view text) {
  if (options_.assumeYes) return true;
  EndBarLine();
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
    Print(text);
    std::fputs("(not overwritten; pass --yes to replace it)\n", stderr);
    return false;
  }
  std::fprintf(stderr, "%.*s [y/N] ", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  char answer[64] = {};
  if (!std::fgets(answer, sizeof answer, stdin)) {
    std::fputc('\n', stderr);
    return false;
  }
  return !Interrupted() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TerminalHost::ShowProgress() {
  visible_ = true;
}

void TerminalHost::CloseProgress() {
  EndBarLine();
  visible_ = false;
}

void TerminalHost::SetStatusText(std::string_view text) {
  status_ = text;
  Draw();
}

void TerminalHost::Print(std::string_view text) {
  EndBarLine();
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Ctrl-C is taken here, as a Cancel click is taken by the window's pump, so
// the bar says "中断処理中" whenever the run sees the cancel.
void TerminalHost::ProcessMessages() {
  if (Interrupted() && !cancelled_) {
    cancelled_ = true;
    status_ = text::kStatusCancelling;
  }
  Draw();
}

void TerminalHost::SetBatchFile(int index, int count, std::string_view name) {
  counter_ = std::to_string(index) + "/" + std::to_string(count);
  file_ = name;
}

// Drawn only when the line changes: the run reports twice per block, which
// would otherwise flood a slow terminal.
void TerminalHost::Draw() {
  if (!barEnabled_ || !visible_) return;
  const std::string line =
      ProgressLine({counter_, file_, status_, bar_, percent_}, TerminalColumns());
  if (lineOpen_ && line == drawn_) return;
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = line;
  lineOpen_ = true;
}

void TerminalHost::EndBarLine() {
  if (!lineOpen_) return;
  std::fputc('\n', stderr);
  lineOpen_ = false;
}

}  // namespace tarnwell::cli
