// The level overview of a large loud file against a plain 64 KiB read loop
// over the same file, both from the page cache, as the window scans it (its
// steps, one core) and as tarnwell-cli does (free steps, the body in parts on
// several cores); prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_files.h"
#include "bench_report.h"
#include "core/jobs/levels.h"

namespace tarnwell::bench {
namespace {

// Keeps the segments' ends so that nothing of the scan can be left out.
class SummingPlotter : public LevelPlotter {
 public:
  void ClearChart() override { sum_ = 0; }
  void Segment(LevelChannel, int, int, int t1, int level1) override { sum_ += t1 + level1; }
  long sum() const { return sum_; }

 private:
  long sum_ = 0;
};

const std::string& BigFile() {
  static const std::string file = [] {
    const std::string path = LoudWave("tarnwell-bench-loud.wav", BenchMiB() << 20);
    WarmUp(path);
    return path;
  }();
  return file;
}

// The terminal's host: it keeps no window's steps.
class FreeHost : public QuietHost {
 public:
  bool StepsFreely() const override { return true; }
};

template <typename Host>
void Scan(const std::string& path) {
  Host host;
  SummingPlotter plotter;
  GainLaw law;
  if (ReadAmplification(law, "400") != LawVerdict::kAccepted) std::abort();
  if (ScanLevels(path, law, host, plotter, LevelRules::kWindow) != RunOutcome::kCompleted)
    std::abort();
  benchmark::DoNotOptimize(plotter.sum());
}

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) PlainRead(BigFile());
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

void BM_LevelScan(benchmark::State& state) {
  for (auto _ : state) Scan<QuietHost>(BigFile());
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

void BM_LevelScanInParts(benchmark::State& state) {
  for (auto _ : state) Scan<FreeHost>(BigFile());
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

BENCHMARK(BM_PlainRead)->Apply(WholeFilePasses);
BENCHMARK(BM_LevelScan)->Apply(WholeFilePasses);
BENCHMARK(BM_LevelScanInParts)->Apply(WholeFilePasses);

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  std::map<std::string, double> fastest = RunForFastest(&argc, argv);
  const double read = fastest["BM_PlainRead"];
  for (const char* name : {"BM_LevelScan", "BM_LevelScanInParts"}) {
    const double scan = fastest[name];
    if (read > 0 && scan > 0) {
      std::printf(
          "\n%s / plain read (%lld MiB, fastest of each, goal <= 1.25): "
          "%.3f s / %.3f s = %.2f\n",
          name, static_cast<long long>(BenchMiB()), scan, read, scan / read);
    }
  }
  return 0;
}
