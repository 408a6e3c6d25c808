/*
 * Runs a command as a child process with its streams on /dev/null, and gives the benchmarks its
 * wall and processor time. The wall-only call goes through the fuller one, so both fail on the
 * same conditions. Beside that stand a median, two lookups in /proc that describe the machine, and
 * a loop that repeats a measurement in two folders. No state is kept between calls.
 */
#include "process_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarnwell::bench {

// Wall-clock seconds of one child from spawn to reaped; nothing when it
// could not start or did not exit with 0.
std::optional<double> TimeProcess(const Command& command) {
  const std::optional<ProcessTimes> times = TimeProcessAndCpu(command);
  if (!times) return std::nullopt;
  return times->wall;
}

std::optional<ProcessTimes> TimeProcessAndCpu(const Command& command) {
  std::vector<char*> argv;
  // These pointers borrow the strings of `command`, which must stay unchanged until the spawn has
  // returned.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  // Searches PATH for argv[0], so `command` needs at least one word. A program that can't be run
  // shows as an error here or as exit status 127 below; both give nothing.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  struct rusage usage = {};
  // wait4 reaps this child and fills in its usage alone, where RUSAGE_CHILDREN would add up all
  // those reaped before.
  if (wait4(child, &status, 0, &usage) != child) return std::nullopt;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return ProcessTimes{std::chrono::duration<double>(end - start).count(),
                      seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Sorts its own copy. `values` must not be empty: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, {3, 1, 2}
// gives 2.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The file system type of the mount that holds `path` (the longest mount
// point that is a prefix of its real path).
std::string FileSystemOf(const std::string& path) {
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return "?";
  const std::string target = real;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  std::string best;
  std::string type = "?";
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, fsType;
    fields >> device >> point >> fsType;
    // The prefix must end at a path separator: /home holds /home/a but not /homework.
    const bool holds =
        target.compare(0, point.size(), point) == 0 &&
        (target.size() == point.size() || point == "/" || target[point.size()] == '/');
    // On equal length the later line wins, as a later mount on the same point covers the earlier
    // one.
    if (holds && point.size() >= best.size()) {
      best = point;
      type = fsType;
    }
  }
  return type;
}

std::string LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void InBenchFolders(const std::string& buildDir, const std::string& name,
                    const std::function<void(const std::string& dir)>& measure) {
  for (const std::string& dir : {buildDir + "/" + name, "/dev/shm/tarnwell-" + name}) {
    mkdir(dir.c_str(), 0755);
    measure(dir);
    rmdir(dir.c_str());
  }
  std::printf("\nload average at the end %s\n", LoadAverage().c_str());
}

}  // namespace tarnwell::bench
