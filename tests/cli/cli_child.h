// Runs the tarnwell-cli program (or a shell around it) as a child process and
// collects its exit status, stdout and stderr; the WAVE files the CLI tests use.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::testing_support {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// stderr on a pseudo-terminal `columns` wide (0: no size known), with COLUMNS
// set to `columnsVariable` unless that is empty.
struct Terminal {
  unsigned short columns = 80;
  std::string columnsVariable;
};

class Child {
 public:
  // Starts `program` (tarnwell-cli unless told) with `args`; stdin is
  // /dev/null, so it is no terminal. Every text comes in English (LC_ALL=C,
  // no LANGUAGE), and $CLI names tarnwell-cli for shell scripts.
  // `environment` changes that: "NAME=value" sets NAME, "NAME" unsets it.
  explicit Child(const std::vector<std::string>& args,
                 const std::optional<Terminal>& terminal = std::nullopt,
                 const std::string& program = "", const std::vector<std::string>& environment = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  Finished Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

Finished RunCli(const std::vector<std::string>& args);
// RunCli with the environment changed as Child's `environment`.
Finished RunCliWith(const std::vector<std::string>& environment,
                    const std::vector<std::string>& args);
// Runs `script` with bash -o pipefail, with $CLI set.
// The integrated loudness ffmpeg's ebur128 filter gives the file (as its
// summary prints it, to a tenth); nothing when ffmpeg gave none.
std::optional<double> FfmpegIntegrated(const std::string& path);
// ffmpeg's ebur128 true peak of the file in dBTP, from its three-decimal
// linear figure; nothing without ffmpeg.
std::optional<double> FfmpegTruePeak(const std::string& path);

Finished RunShell(const std::string& script,
                  const std::optional<Terminal>& terminal = std::nullopt);
// `text` quoted for the shell.
std::string ShellQuoted(const std::string& text);

// The lines the bar drew, in order: each drawing starts with "\r\033[K".
std::vector<std::string> BarLines(const std::string& err);
// Terminal columns: the kana and kanji of the status texts take two.
int Columns(const std::string& line);

// A stereo 16-bit 44.1 kHz file of 5000 loud samples, and what the
// conversion at `n` makes of it.
std::string Wave(uint32_t seed);
std::string Converted(const std::string& wave, double n);
extern const std::string kFmt;

// Opens a FIFO for writing once the program has opened it for reading; gives
// up after ten seconds instead of blocking for good.
int OpenWriterOf(const std::string& fifo);
bool WaitForSize(const std::string& path, off_t size);
bool WaitForAtLeast(const std::string& path, off_t size);

// What a kill between naming the whole result and renaming it over an
// existing file may leave in `folder`: that whole result, under its hidden
// name beside `target` (no call replaces a file by an unnamed one). Each such
// file must be `whole` (a part there would be a fault), and is removed.
void RemoveWholeHiddenResult(const std::string& folder, const std::string& target,
                             const std::string& whole, const std::string& context);

struct FdGuard {
  int fd;
  ~FdGuard();
  int Release() { return std::exchange(fd, -1); }
};

// The first core this process may run on, for taskset.
int FirstUsableCore();

}  // namespace tarnwell::testing_support
