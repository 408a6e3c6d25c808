/*
 * Starts tarnwell-cli or a shell as a child process, drains its two output streams and turns its
 * end into one exit number; the other helpers make input, expected output and timing for the
 * tests. Child's constructor sets up the environment and both channels, then forks; Wait follows
 * once, since it reads both streams to their end, closes them and reaps the process. RunCli,
 * RunCliWith and RunShell do both steps in one go, while a test that sends a signal or feeds a
 * FIFO keeps the Child and calls Wait itself.
 */
#include "cli_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

// A pseudo-terminal pair whose output arrives as written (no "\r\n" for "\n").
bool OpenTerminal(const Terminal& terminal, int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode;
  if (slave < 0 || tcgetattr(slave, &mode) != 0) return false;
  mode.c_oflag &= ~OPOST;
  const winsize size = {0, terminal.columns, 0, 0};
  return tcsetattr(slave, TCSANOW, &mode) == 0 && ioctl(master, TIOCSWINSZ, &size) == 0;
}

// The '=' in each name keeps an entry such as COLUMNSX=1 from matching COLUMNS.
bool Replaced(const std::string& entry) {
  for (const char* name : {"COLUMNS=", "LC_ALL=", "LANGUAGE=", "CLI="})
    if (entry.rfind(name, 0) == 0) return true;
  return false;
}

// "NAME=value" sets NAME, a bare "NAME" unsets it.
void Override(std::vector<std::string>& env, const std::string& change) {
  // Both forms become a prefix with '=': TMPDIR and TMPDIR=/x each give "TMPDIR=". The old entry
  // goes before the new one is added, so the name does not stand twice.
  const std::string name = change.substr(0, change.find('=')) + "=";
  std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
  if (change.find('=') != std::string::npos) env.push_back(change);
}

std::vector<std::string> EnvironmentFor(const std::optional<Terminal>& terminal,
                                        const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool columns = entry.rfind("COLUMNS=", 0) == 0;
    // Without a terminal an inherited COLUMNS stays; with one it goes, so that a Terminal with an
    // empty columnsVariable leaves the name unset.
    if (!Replaced(entry) || (columns && !terminal)) env.push_back(entry);
  }
  if (terminal && !terminal->columnsVariable.empty())
    env.push_back("COLUMNS=" + terminal->columnsVariable);
  env.push_back("LC_ALL=C");
  env.push_back(std::string("CLI=") + TARNWELL_CLI_PATH);
  // Applied last, so a change wins over the values set above, LC_ALL=C included.
  for (const std::string& change : changes) Override(env, change);
  return env;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::optional<Terminal>& terminal,
             const std::string& program, const std::vector<std::string>& environment) {
  const std::string path = program.empty() ? TARNWELL_CLI_PATH : program;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return;
  if (terminal ? !OpenTerminal(*terminal, errPipe[0], errPipe[1]) : pipe(errPipe) != 0) return;
  std::vector<std::string> env = EnvironmentFor(terminal, environment);
  std::vector<char*> envp;
  // The pointers lead into env's strings, so env must not change or go away before execve.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test process; Wait then reports 127.
    _exit(127);
  }
  // The parent's copies of the write ends must go: while one is open, Wait would not see the end
  // of that stream.
  close(outPipe[1]);
  close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
}

Finished Child::Wait() {
  Finished result;
  // Both streams are polled together: if they were read one after the other, a child filling the
  // second pipe would block while the test waits on the first.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = 2;
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      // A pipe ends with 0, a pseudo-terminal on Linux with an error once its last writer is gone;
      // both count as the end. poll skips an entry whose fd is -1.
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // A death by signal is given as shells give it: SIGINT, number 2, becomes 130, the same as a
  // program that exits with 130 itself.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Finished RunCli(const std::vector<std::string>& args) {
  return Child(args).Wait();
}

Finished RunCliWith(const std::vector<std::string>& environment,
                    const std::vector<std::string>& args) {
  return Child(args, std::nullopt, "", environment).Wait();
}

Finished RunShell(const std::string& script, const std::optional<Terminal>& terminal) {
  return Child({"-o", "pipefail", "-c", script}, terminal, "/bin/bash").Wait();
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote closes the quoting, stands escaped and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> BarLines(const std::string& err) {
  std::vector<std::string> lines;
  const std::string start = "\r\033[K";
  for (size_t at = err.find(start); at != std::string::npos; at = err.find(start, at)) {
    at += start.size();
    // A clearing before the program's lines, which the bar is drawn again below.
    if (err.compare(at, 13, "tarnwell-cli:") == 0) continue;
    lines.push_back(err.substr(at, err.find_first_of("\r\n", at) - at));
  }
  return lines;
}

int Columns(const std::string& line) {
  int columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(line[i]);
    // UTF-8 continuation bytes add nothing: C3 A9 is one column, E5 A4 89 is two.
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE3 ? 2 : 1;  // U+3000 and above start with E3 or more
  }
  return columns;
}

const std::string kFmt = Chunk("fmt ", FmtBody());

std::string Wave(uint32_t seed) {
  return Riff(kFmt + Chunk("data", LoudSamples(5000, seed)));
}

std::string Converted(const std::string& wave, double n) {
  // Holds for files laid out as Wave's: 12 bytes of RIFF header and 24 of kFmt, then the data
  // chunk's header at 36, copied as it is, and the samples from 44 on.
  const std::string head = Riff(kFmt) + wave.substr(36, 8);
  return head + Mapped(wave.substr(44), LawAt(n));
}

int OpenWriterOf(const std::string& fifo) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      // Back to blocking, so that a write larger than the pipe waits for the reader instead of
      // coming up short.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool WaitForSize(const std::string& path, off_t size) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    // A file already past the size fails at once: waiting for 100 and finding 120 gives false here
    // and true in WaitForAtLeast.
    if (stat(path.c_str(), &st) == 0 && st.st_size >= size) return st.st_size == size;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool WaitForAtLeast(const std::string& path, off_t size) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

FdGuard::~FdGuard() {
  if (fd >= 0) close(fd);
}

std::optional<double> FfmpegIntegrated(const std::string& path) {
  std::string log;
  const std::string command = "ffmpeg -nostdin -hide_banner -nostats -i '" + path +
                              "' -af ebur128=peak=true:framelog=0 -f null - 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) log.append(buffer, got);
    pclose(pipe);
  }
  // The search for "I:" starts at the summary, so the same letters earlier in the log do not
  // count; without a summary both searches find nothing.
  const size_t at = log.find("I:", log.find("Summary:"));
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(log.c_str() + at + 2, nullptr);
}

std::optional<double> FfmpegTruePeak(const std::string& path) {
  std::string log;
  const std::string command = "ffmpeg -nostdin -hide_banner -nostats -i '" + path +
                              "' -af ebur128=peak=true:metadata=1,ametadata=mode=print:"
                              "key=lavfi.r128.true_peak -f null - 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) log.append(buffer, got);
    pclose(pipe);
  }
  // The figure is the peak so far: the last one is the file's.
  const std::string key = "lavfi.r128.true_peak=";
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  const double linear = std::strtod(log.c_str() + at + key.size(), nullptr);
  // Silence gives 0, which has no level in dB; 0.5 would give -6.02.
  if (!(linear > 0)) return std::nullopt;
  return 20 * std::log10(linear);
}

void RemoveWholeHiddenResult(const std::string& folder, const std::string& target,
                             const std::string& whole, const std::string& context) {
  for (const std::string& name : ListDir(folder)) {
    // For out.wav the names begin with ".out.wav.tarnwell-". A mismatch below is an EXPECT, so the
    // file is still removed and the loop goes on.
    if (name.rfind("." + target + ".tarnwell-", 0) != 0) continue;
    EXPECT_TRUE(ReadFileBytes(folder + "/" + name) == whole) << context << ": " << name;
    unlink((folder + "/" + name).c_str());
  }
}

int FirstUsableCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

}  // namespace tarnwell::testing_support
