/*
 * Writes to stdout and keeps the first error in one shared atomic, so a failure at any point still
 * decides what the closing call, which comes last, returns.
 */
#include "cli/standard_output.h"

#include <stdio_ext.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/language.h"
#include "cli/outcome_words.h"
#include "cli/terminal_host.h"

namespace tarnwell::cli {
namespace {

std::atomic<int> g_failure{0};  // errno of the first failed write

bool NoteFailure(int error) {
  int none = 0;
  // Stored only while still 0; an errno of 0 becomes EIO, since 0 stands for no failure.
  g_failure.compare_exchange_strong(none, error != 0 ? error : EIO);
  return false;
}

}  // namespace

bool FlushOut() {
  errno = 0;
  // ferror also catches an earlier printf that failed, even when this flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return NoteFailure(errno);
  return g_failure.load() == 0;
}

bool PrintOut(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return NoteFailure(errno);
  return FlushOut();
}

bool StandardOutputFailed() {
  return g_failure.load() != 0;
}

// A standard output the caller closed is no failure when nothing was meant
// for it.
bool CloseStandardOutput() {
  // Asked before the flush, which empties the buffer; EBADF from fclose is forgiven only if
  // nothing was waiting.
  const bool pending = __fpending(stdout) != 0;
  FlushOut();
  errno = 0;
  if (std::fclose(stdout) != 0 && (pending || errno != EBADF)) NoteFailure(errno);
  const int failure = g_failure.load();
  if (failure == 0) return true;
  const std::string line = Line("", WithReason(Tr(N_("write error on standard output")), failure));
  std::fputs(line.c_str(), stderr);
  return false;
}

}  // namespace tarnwell::cli
