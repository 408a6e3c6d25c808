// Whole processes: `tarnwell-cli convert --target-lufs -16 --max-true-peak -1`
// of a 10-minute 48 kHz 24-bit stereo recording, made here, against ffmpeg's
// own loudness measurement of the same page-cached file (`-af
// ebur128=peak=true -f null -`), start-up included, both on one core, on
// two (`taskset -c 0,1`, as on a small machine) and on all. Interleaved
// pairs (the order alternates), the median of their ratios, on the file
// system of the build folder and on /dev/shm, with the load average and the
// reads of the source the target took.
//
//   target_bench [--pairs N] [--minutes M]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "process_timing.h"

namespace tarnwell::bench {
namespace {

constexpr int kRate = 48000;

// Both commands on the same cores: one, two (as on a small machine) or all.
struct Cores {
  const char* name;
  const char* list;  // for taskset -c; empty for every core
  double goal;       // the target's time over ffmpeg's, at most
};
constexpr Cores kCores[] = {{"1 core", "0", 1.0}, {"2 cores", "0,1", 0.7}, {"all cores", "", 0.35}};

Command OnCores(const Cores& cores, Command command) {
  if (*cores.list) command.insert(command.begin(), {"taskset", "-c", cores.list});
  return command;
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

std::string Header(uint32_t dataBytes) {
  std::string h = "RIFF";
  PutLe(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);  // integer PCM
  PutLe(h, 2, 2);
  PutLe(h, kRate, 4);
  PutLe(h, kRate * 6, 4);
  PutLe(h, 6, 2);
  PutLe(h, 24, 2);
  h += "data";
  PutLe(h, dataBytes, 4);
  return h;
}

// Music of sorts: chords over a beat, with noise, at about -22 LUFS and with
// peaks well below full scale; made once and kept while its size is right.
std::string RecordingAt(const std::string& path, int minutes, double level = 1) {
  const uint64_t frames = static_cast<uint64_t>(minutes) * 60 * kRate;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 6);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == 44 + dataBytes)
    return path;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return "";
  std::string block = Header(dataBytes);
  uint32_t noise = 1;
  double low[2] = {0, 0};
  for (uint64_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double beat = 0.7 + 0.3 * std::cos(2 * M_PI * 2 * t);
    const double swell = 0.75 + 0.25 * std::sin(2 * M_PI * t / 17);
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      low[c] += 0.2 * ((static_cast<double>(noise >> 8) / (1 << 24) - 0.5) - low[c]);
      const double chord = std::sin(2 * M_PI * 220 * t + c) + 0.6 * std::sin(2 * M_PI * 277.2 * t) +
                           0.5 * std::sin(2 * M_PI * 329.6 * t + 2 * c);
      const double x = level * (0.06 * swell * beat * chord + 0.25 * low[c]);
      const int32_t s = static_cast<int32_t>(std::lround(std::clamp(x, -1.0, 1.0) * 8388607));
      PutLe(block, static_cast<uint32_t>(s), 3);
    }
    if (block.size() >= (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), file);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), file);
  return std::fclose(file) == 0 ? path : "";
}

std::string RecordingIn(const std::string& dir, int minutes) {
  return RecordingAt(dir + "/target-" + std::to_string(minutes) + "min.wav", minutes);
}

struct Figures {
  double ratio = 0, ours = 0, theirs = 0;
};

std::optional<Figures> Pairs(const Command& ours, const Command& theirs, int pairs) {
  if (!TimeProcess(ours) || !TimeProcess(theirs)) return std::nullopt;  // untimed
  std::vector<double> ratios, a, b;
  for (int i = 0; i < pairs; ++i) {
    std::optional<double> x, y;
    if (i % 2 == 0) {
      x = TimeProcess(ours);
      y = TimeProcess(theirs);
    } else {
      y = TimeProcess(theirs);
      x = TimeProcess(ours);
    }
    if (!x || !y) return std::nullopt;
    ratios.push_back(*x / *y);
    a.push_back(*x);
    b.push_back(*y);
  }
  return Figures{Median(ratios), Median(a), Median(b)};
}

// What one run says of itself: the reads of the source and the result.
std::string Passes(const std::string& source, const std::string& out) {
  const std::string command = std::string(TARNWELL_CLI_PATH) + " convert '" + source + "' '" + out +
                              "' --target-lufs -16 --max-true-peak -1 -y -q --json 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, got);
    pclose(pipe);
  }
  const auto field = [&text](const char* key) {
    const size_t at = text.find(std::string("\"") + key + "\":", text.find("\"target\""));
    if (at == std::string::npos) return std::string("?");
    const size_t from = at + std::strlen(key) + 3;
    return text.substr(from, text.find_first_of(",}", from) - from);
  };
  return field("passes") + " reads, N = " + field("amp") + ", " + field("integrated_lufs") +
         " LUFS, " + field("true_peak_bound_dbtp") + " dBTP bound";
}

void MeasureIn(const std::string& dir, int minutes, int pairs) {
  const std::string source = RecordingIn(dir, minutes);
  if (source.empty()) {
    std::printf("| %-53s | %-9s | %-6s | cannot write the recording |\n", "", "",
                FileSystemOf(dir).c_str());
    return;
  }
  WarmUp(source);
  const std::string out = dir + "/target-out.wav";
  const Command ours = {TARNWELL_CLI_PATH, "convert", source, out,      "--target-lufs", "-16",
                        "--max-true-peak", "-1",      "-y",   "--quiet"};
  const Command theirs = {
      "ffmpeg", "-nostdin", "-nostats", "-i", source, "-af", "ebur128=peak=true:framelog=0",
      "-f",     "null",     "-"};
  for (const Cores& cores : kCores) {
    const std::optional<Figures> figures =
        Pairs(OnCores(cores, ours), OnCores(cores, theirs), pairs);
    std::printf("| %-53s | %-9s | %-6s | ", "convert --target-lufs -16 --max-true-peak -1 / ffmpeg",
                cores.name, FileSystemOf(dir).c_str());
    if (figures) {
      std::printf("%7.3f s | %7.3f s | %5.2f | <= %.2f %-7s | %s |\n", figures->ours,
                  figures->theirs, figures->ratio, cores.goal,
                  figures->ratio <= cores.goal ? "met" : "NOT met", Passes(source, out).c_str());
    } else {
      std::printf("%9s | %9s | %5s | %-15s | |\n", "failed", "", "", "");
    }
    std::fflush(stdout);
  }
  unlink(out.c_str());
  unlink(source.c_str());
}

// An album of ten 3-minute tracks, each at its own level (from 0.2 to 1.1 of
// the recording above), to one target as one programme, against the same
// files each to the target on its own; both on every core.
void AlbumIn(const std::string& dir, int pairs) {
  std::vector<std::string> tracks;
  for (int k = 0; k < 10; ++k) {
    tracks.push_back(RecordingAt(dir + "/album-" + std::to_string(k) + ".wav", 3, 0.2 + 0.1 * k));
    if (tracks.back().empty()) return;
    WarmUp(tracks.back());
  }
  const std::string out = dir + "/album-out";
  Command ours = {TARNWELL_CLI_PATH, "convert"};
  ours.insert(ours.end(), tracks.begin(), tracks.end());
  ours.insert(ours.end(), {"-o", out, "--target-lufs", "-16", "--max-true-peak", "-1", "-y", "-q"});
  Command singles = ours;
  ours.push_back("--album");
  const std::optional<Figures> figures = Pairs(ours, singles, pairs);
  std::printf("| %-53s | %-9s | %-6s | ", "ten 3-minute files: --album / ten single targets",
              "all cores", FileSystemOf(dir).c_str());
  if (figures) {
    std::printf("%7.3f s | %7.3f s | %5.2f | %-15s | |\n", figures->ours, figures->theirs,
                figures->ratio, "(no goal)");
  } else {
    std::printf("%9s | %9s | %5s | %-15s | |\n", "failed", "", "", "");
  }
  std::fflush(stdout);
  std::system(("rm -rf '" + out + "'").c_str());
  for (const std::string& track : tracks) unlink(track.c_str());
}

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  int pairs = 7, minutes = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--pairs N] [--minutes M]\n", argv[0]);
      return 2;
    }
  }
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    std::printf("target_bench: ffmpeg is missing\n");
    return 1;
  }
  std::printf(
      "\na loudness target against ffmpeg's measurement of a %d-minute 48 kHz 24-bit stereo "
      "recording, %s build; median of %d pairs, interleaved; load average at start %s\n\n",
      minutes, TARNWELL_BUILD_TYPE, pairs, LoadAverage().c_str());
  std::printf(
      "| %-53s | cores     | fs     | tarnwell  | ffmpeg    | ratio | goal            | run |\n",
      "command");
  std::printf("|%s|-----------|--------|-----------|-----------|-------|-----------------|-----|\n",
              std::string(55, '-').c_str());
  InBenchFolders(TARNWELL_BUILD_DIR, "target-bench", [&](const std::string& dir) {
    MeasureIn(dir, minutes, pairs);
    AlbumIn(dir, pairs);
  });
  return 0;
}
