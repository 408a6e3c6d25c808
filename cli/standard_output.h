// Standard output as a tool's data channel: a full disk, a closed pipe or
// /dev/full there is a failure of the run, never a quiet success.
#pragma once

#include <string_view>

namespace tarnwell::cli {

// Writes `text` to standard output and flushes it; false when this or an
// earlier write there failed.
bool PrintOut(std::string_view text);
// Flushes what printf and the like left in standard output's buffer; false
// when this or an earlier write there failed.
bool FlushOut();
// True once a write to standard output failed.
bool StandardOutputFailed();
// At the end, as coreutils' close_stdout: flushes and closes standard output
// and, when that or any write before failed, prints one line with the
// system's reason and returns false.
bool CloseStandardOutput();

}  // namespace tarnwell::cli
