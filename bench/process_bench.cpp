// Whole tarnwell-cli processes against dd of the same page-cached file (and
// measure against ffmpeg's loudness meter), the way users and their scripts
// run them: start-up, loading and closing included. Each row times interleaved pairs (the order
// alternates) and prints the median of the pairs' ratios, of wall-clock and of processor time,
// on the file system of the build folder and on /dev/shm, on every core and on two (taskset -c
// 0,1 for both commands, as on a small machine).
//
//   process_bench [--quick] [--pairs N] [--only TEXT]
//
// --quick takes 3 pairs of the large file and 9 of the small one instead of
// 7 and 21; --only keeps the rows whose "command size file-system" holds
// TEXT, e.g. --only "levels 512 MiB tmpfs".
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "process_timing.h"

namespace tarnwell::bench {
namespace {

// A 10 s recording: 441000 frames of 4 bytes.
constexpr int64_t kSmallBytes = 1764000;
constexpr int64_t kLargeBytes = int64_t{512} << 20;

struct Settings {
  int largePairs = 7;
  int smallPairs = 21;
  std::string only;  // rows whose "command size fs" holds it; all when empty
};

// The sample shapes: the designed 16-bit stereo at 44.1 kHz, or another one
// that takes --any-format (stereo at 48 kHz).
struct Shape {
  const char* name;  // "" for the designed one
  uint16_t tag;      // 1 integers, 3 floats
  uint16_t bits;
};

constexpr Shape kDesigned = {"", 1, 16};

// The recording measure is timed on: ten minutes of music of sorts.
constexpr int kMusicSeconds = 600;
constexpr int64_t kMusicBytes = int64_t{48000} * 6 * kMusicSeconds;
const char kMusic[] = "music.wav";

struct Row {
  // "convert", "replace" (convert -y over an existing file), "levels",
  // "measure" or "measure --amp 250"
  const char* what;
  const char* against;  // what the peer does: dd, or ffmpeg for measure
  const char* size;
  int64_t bytes;
  double goal;  // 0: none
  Shape shape = kDesigned;
  // The designed samples in another container: "AIFF" or "Wave64"; "" for WAVE.
  const char* container = "";

  bool AnyFormat() const { return shape.name[0] != '\0'; }
  bool Replaces() const { return std::strcmp(what, "replace") == 0; }
  bool Measures() const { return std::strncmp(what, "measure", 7) == 0; }
  std::string Peer() const { return std::string(Measures() ? "ffmpeg " : "dd ") + against; }
  std::string Command() const {
    if (Measures()) return what;
    if (Replaces()) return "convert -y (replace)";
    if (container[0] != '\0') return std::string(what) + " " + container;
    return std::string(what) + (AnyFormat() ? " --any-format " : "") + shape.name;
  }
  // The source's name, of its size and shape.
  std::string File(bool large) const {
    const std::string stem = std::string(large ? "large" : "small") + shape.name;
    if (std::strcmp(container, "AIFF") == 0) return stem + ".aif";
    if (std::strcmp(container, "Wave64") == 0) return stem + ".w64";
    return stem + ".wav";
  }
};

struct Pair {
  Command tarnwell;
  Command dd;
  std::vector<std::string> outputs;  // removed before each run, untimed
};

void RemoveOutputs(const Pair& pair) {
  for (const std::string& output : pair.outputs) unlink(output.c_str());
}

std::optional<ProcessTimes> TimeFresh(const Pair& pair, const Command& command) {
  RemoveOutputs(pair);
  return TimeProcessAndCpu(command);
}

// Median ratio and the median times of both, over `pairs` interleaved pairs
// after one untimed run of each.
struct Figures {
  double ratio = 0;
  double tarnwell = 0;
  double dd = 0;
  double cpuRatio = 0;  // of the processor time both spent
  double tarnwellCpu = 0;
  double ddCpu = 0;
};

std::optional<Figures> Measure(const Pair& pair, int pairs) {
  if (!TimeFresh(pair, pair.tarnwell) || !TimeFresh(pair, pair.dd)) return std::nullopt;
  std::vector<double> ratios, ours, theirs, cpuRatios, ourCpu, theirCpu;
  for (int i = 0; i < pairs; ++i) {
    std::optional<ProcessTimes> a, b;
    if (i % 2 == 0) {
      a = TimeFresh(pair, pair.tarnwell);
      b = TimeFresh(pair, pair.dd);
    } else {
      b = TimeFresh(pair, pair.dd);
      a = TimeFresh(pair, pair.tarnwell);
    }
    if (!a || !b) return std::nullopt;
    ratios.push_back(a->wall / b->wall);
    ours.push_back(a->wall);
    theirs.push_back(b->wall);
    // dd of a small file may take no measurable processor time.
    cpuRatios.push_back(b->cpu > 0 ? a->cpu / b->cpu : 0);
    ourCpu.push_back(a->cpu);
    theirCpu.push_back(b->cpu);
  }
  RemoveOutputs(pair);
  return Figures{Median(ratios),    Median(ours),   Median(theirs),
                 Median(cpuRatios), Median(ourCpu), Median(theirCpu)};
}

// Both commands of a pair on the same cores; every core when `cores` is empty.
Pair OnCores(Pair pair, const std::string& cores) {
  if (cores.empty()) return pair;
  for (Command* command : {&pair.tarnwell, &pair.dd}) {
    command->insert(command->begin(), {"taskset", "-c", cores});
  }
  return pair;
}

// ffmpeg's meter with true peaks, its log of every 100 ms left out (which
// makes it faster).
Pair MeasurePair(const Row& row, const std::string& source) {
  Command measure = {TARNWELL_CLI_PATH, "measure", source, "--quiet"};
  if (std::strcmp(row.what, "measure") != 0) {
    measure.insert(measure.end(), {"--amp", "250"});
  }
  return {measure,
          {"ffmpeg", "-nostdin", "-nostats", "-i", source, "-af",
           "ebur128=peak=true:framelog=verbose", "-f", "null", "-"},
          {}};
}

Pair PairFor(const Row& row, const std::string& source, const std::string& dir) {
  if (row.Measures()) return MeasurePair(row, source);
  const std::string out = dir + "/out.wav";
  const std::string png = dir + "/levels.png";
  const std::string in = "if=" + source;
  if (row.Replaces()) {
    // The destination stays between runs, so that each run replaces a file;
    // a replacement is synced, so dd syncs too.
    return {{TARNWELL_CLI_PATH, "convert", source, out, "--amp", "400", "--quiet", "-y"},
            {"dd", in, "of=" + out, "bs=64k", "conv=fsync", "status=none"},
            {}};
  }
  if (std::strcmp(row.what, "convert") == 0) {
    // A result named for its container, as the source is.
    const std::string result = out.substr(0, out.size() - 4) + source.substr(source.rfind('.'));
    Command convert = {TARNWELL_CLI_PATH, "convert", source, result, "--amp", "400", "--quiet"};
    if (row.AnyFormat()) convert.push_back("--any-format");
    return {convert, {"dd", in, "of=" + result, "bs=64k", "status=none"}, {result}};
  }
  return {{TARNWELL_CLI_PATH, "levels", source, "--amp", "400", "--png", png, "--quiet"},
          {"dd", in, "of=/dev/null", "bs=64k", "status=none"},
          {png}};
}

// Every core, and two as on a small machine.
const std::pair<const char*, std::string> kCoreSets[] = {{"all", ""}, {"2", "0,1"}};

void PrintRow(const Row& row, const std::string& fs, const char* cores,
              const std::optional<Figures>& figures) {
  char goal[32] = "-";
  if (row.goal > 0) {
    std::snprintf(goal, sizeof goal, "<= %.2f %s", row.goal,
                  figures && figures->ratio <= row.goal ? "met" : "NOT met");
  }
  std::printf("| %-37s | %-7s | %-6s | %-5s | ", (row.Command() + " / " + row.Peer()).c_str(),
              row.size, fs.c_str(), cores);
  if (figures) {
    std::printf("%7.3f s | %7.3f s | %5.2f | %7.3f s | %7.3f s | %5.2f | %-15s |\n",
                figures->tarnwell, figures->dd, figures->ratio, figures->tarnwellCpu,
                figures->ddCpu, figures->cpuRatio, goal);
  } else {
    std::printf("%9s | %9s | %5s | %9s | %9s | %5s | %-15s |\n", "failed", "", "", "", "", "",
                goal);
  }
  std::fflush(stdout);
}

void MeasureIn(const std::string& dir, const std::vector<Row>& rows, const Settings& settings) {
  const std::string fs = FileSystemOf(dir);
  for (const Row& row : rows) {
    const std::string name = row.Command() + " " + row.size + " " + fs;
    if (name.find(settings.only) == std::string::npos) continue;
    const bool large = row.bytes >= (int64_t{64} << 20);
    const std::string file = row.File(large);
    const bool aiff = std::strcmp(row.container, "AIFF") == 0;
    const std::string source =
        row.Measures()             ? MusicWaveIn(dir, kMusic, kMusicSeconds)
        : row.container[0] != '\0' ? LoudContainerIn(dir, file, aiff, row.bytes)
        : row.AnyFormat()          ? ToneWaveIn(dir, file, row.shape.tag, row.shape.bits, row.bytes)
                                   : LoudWaveIn(dir, file, row.bytes);
    WarmUp(source);
    for (const auto& [coresName, cores] : kCoreSets) {
      const std::optional<Figures> figures =
          Measure(OnCores(PairFor(row, source, dir), cores),
                  large ? settings.largePairs : settings.smallPairs);
      PrintRow(row, fs, coresName, figures);
    }
  }
  for (const Row& row : rows) {
    for (const bool large : {true, false}) unlink((dir + "/" + row.File(large)).c_str());
  }
  unlink((dir + "/out.wav").c_str());  // what the replacing rows leave
  unlink((dir + "/" + kMusic).c_str());
}

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      settings.largePairs = 3;
      settings.smallPairs = 9;
    } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      const int pairs = std::max(1, std::atoi(argv[++i]));
      settings.largePairs = pairs;
      settings.smallPairs = 3 * pairs;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      settings.only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--pairs N] [--only TEXT]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<Row> rows = {
      {"convert", "copy", "512 MiB", kLargeBytes, 1.0},
      {"convert", "copy", "1.7 MB", kSmallBytes, 2.0},
      // The designed samples in the other containers, beside the WAVE row.
      {"convert", "copy", "512 MiB", kLargeBytes, 1.15, kDesigned, "AIFF"},
      {"convert", "copy", "512 MiB", kLargeBytes, 1.15, kDesigned, "Wave64"},
      {"levels", "read", "512 MiB", kLargeBytes, 1.1},
      {"levels", "read", "1.7 MB", kSmallBytes, 0},
      {"convert", "copy", "512 MiB", kLargeBytes, 1.3, {"24-bit", 1, 24}},
      {"convert", "copy", "512 MiB", kLargeBytes, 1.5, {"float", 3, 32}},
      // As fast as the designed run.
      {"convert", "copy", "512 MiB", kLargeBytes, 1.15, {"16-bit", 1, 16}},
      {"replace", "conv=fsync", "512 MiB", kLargeBytes, 1.0},
      // A 10-minute 24-bit 48 kHz stereo recording, against ffmpeg's meter.
      {"measure", "ebur128", "10 min", kMusicBytes, 0.6},
      {"measure --amp 250", "ebur128", "10 min", kMusicBytes, 0.8},
  };
  std::printf(
      "\nwhole tarnwell-cli processes against dd bs=64k (measure against ffmpeg -af "
      "ebur128=peak=true), %s build; median of %d pairs "
      "(%d for 1.7 MB), interleaved; load average at start %s\n\n",
      TARNWELL_BUILD_TYPE, settings.largePairs, settings.smallPairs, LoadAverage().c_str());
  std::printf(
      "| %-37s | file    | fs     | cores | tarnwell  | peer      | ratio | cpu ours  | cpu peer  "
      "| cpu × | goal            |\n",
      "command");
  std::printf(
      "|%s|---------|--------|-------|-----------|-----------|-------|-----------|-----------|"
      "-------|-----------------|\n",
      std::string(39, '-').c_str());
  InBenchFolders(TARNWELL_BUILD_DIR, "process-bench",
                 [&](const std::string& dir) { MeasureIn(dir, rows, settings); });
  return 0;
}
