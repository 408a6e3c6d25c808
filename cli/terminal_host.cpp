#include "cli/terminal_host.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace tarnwell::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  interrupted = 1;
}

constexpr int kBarWidth = 30;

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

void TerminalHost::Draw() {
  if (!barEnabled_ || !visible_) return;
  const int filled = bar_ * kBarWidth / 100;
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r\033[K%s [%s] %s", status_.c_str(), bar.c_str(), percent_.c_str());
  std::fflush(stderr);
  lineOpen_ = true;
}

void TerminalHost::EndBarLine() {
  if (!lineOpen_) return;
  std::fputc('\n', stderr);
  lineOpen_ = false;
}

}  // namespace tarnwell::cli
