// Conversion of a large loud file against a plain copy of the same file with
// the same 64 KiB loop, both from the page cache; prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_files.h"
#include "core/conversion.h"

namespace tarnwell::bench {
namespace {

class QuietHost : public RunHost {
 public:
  void ShowWarning(std::string_view text) override {
    std::fprintf(stderr, "%.*s", int(text.size()), text.data());
  }
  bool AskOkCancel(std::string_view) override { return true; }
  void ShowMessage(std::string_view text) override { ShowWarning(text); }
  void ShowProgress() override {}
  void CloseProgress() override {}
  void SetStatusText(std::string_view) override {}
  void SetBarPosition(int position) override { bar_ = position; }
  int BarPosition() const override { return bar_; }
  void SetPercentText(std::string_view) override {}
  void RefreshBar() override {}
  void RefreshStatus() override {}
  void RefreshDialog() override {}
  void ProcessMessages() override {}
  void ClearCancel() override {}
  bool CancelRequested() const override { return false; }

 private:
  int bar_ = 0;
};

void Convert(const std::string& from, const std::string& to) {
  QuietHost host;
  GainLaw law;
  if (ConvertFile(from, to, "400", law, host) != RunOutcome::kCompleted) std::abort();
}

struct Files {
  std::string source;
  std::string destination;
};

const Files& BigFiles() {
  static const Files files = [] {
    Files f{LoudWave("tarnwell-bench-loud.wav", BenchMiB() << 20),
            BenchDir() + "/tarnwell-bench-out.wav"};
    WarmUp(f.source);
    return f;
  }();
  return files;
}

void BM_PlainCopy(benchmark::State& state) {
  for (auto _ : state) PlainCopy(BigFiles().source, BigFiles().destination);
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

void BM_Convert(benchmark::State& state) {
  for (auto _ : state) {
    unlink(BigFiles().destination.c_str());
    Convert(BigFiles().source, BigFiles().destination);
  }
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

BENCHMARK(BM_PlainCopy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

// Keeps the fastest repetition of each benchmark.
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      double& best = fastest[run.run_name.function_name];
      if (best == 0 || seconds < best) best = seconds;
    }
  }
  std::map<std::string, double> fastest;
};

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  benchmark::Initialize(&argc, argv);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.fastest["BM_PlainCopy"];
  const double convert = reporter.fastest["BM_Convert"];
  if (copy > 0 && convert > 0) {
    std::printf("\nconversion / plain copy (%lld MiB, fastest of each): %.3f s / %.3f s = %.2f\n",
                static_cast<long long>(BenchMiB()), convert, copy, convert / copy);
  }
  const std::string small = LoudWave("tarnwell-bench-small.wav", 16 << 20);
  const long smallPeak =
      PeakKiBInChild(Convert, small, BenchDir() + "/tarnwell-bench-small-out.wav");
  const long bigPeak = PeakKiBInChild(Convert, BigFiles().source, BigFiles().destination);
  std::printf("peak resident memory: %ld KiB for 16 MiB, %ld KiB for %lld MiB\n", smallPeak,
              bigPeak, static_cast<long long>(BenchMiB()));
  unlink(BigFiles().destination.c_str());
  return 0;
}
