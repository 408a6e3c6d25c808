// Timing whole processes for the benchmarks that run tarnwell-cli beside
// another tool: spawning, the median, the file system and the load.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::bench {

using Command = std::vector<std::string>;

// Wall-clock seconds of one child from spawn to reaped, its output thrown
// away; nothing when it could not start or did not exit with 0.
std::optional<double> TimeProcess(const Command& command);
// Its wall-clock seconds and the processor seconds it spent (user and
// system, its own children's included).
struct ProcessTimes {
  double wall = 0;
  double cpu = 0;
};
std::optional<ProcessTimes> TimeProcessAndCpu(const Command& command);
double Median(std::vector<double> values);
// The file system type of the mount that holds `path`.
std::string FileSystemOf(const std::string& path);
// /proc/loadavg's three figures.
std::string LoadAverage();
// Runs `measure` in BUILD_DIR/`name` and then in /dev/shm/tarnwell-`name`
// (folders it makes, and removes when they are left empty), then prints the
// load average at the end.
void InBenchFolders(const std::string& buildDir, const std::string& name,
                    const std::function<void(const std::string& dir)>& measure);

}  // namespace tarnwell::bench
