// What the benchmark programs share: a host that shows nothing and never
// cancels, and a reporter that keeps each benchmark's fastest repetition.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/host.h"

namespace tarnwell::bench {

class QuietHost : public RunHost {
 public:
  void ShowWarning(std::string_view text) override {
    std::fprintf(stderr, "%.*s", static_cast<int>(text.size()), text.data());
  }
  bool AskOkCancel(std::string_view) override { return true; }
  void ShowMessage(std::string_view text) override { ShowWarning(text); }
  void Report(const Outcome& outcome) override {
    std::fprintf(stderr, "run failed: reason %d, errno %d\n", static_cast<int>(outcome.reason),
                 outcome.error);
  }
  bool Ask(Question) override { return true; }
  void ShowProgress() override {}
  void CloseProgress() override {}
  void ShowStep(RunStep) override {}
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

// One pass over the whole file a repetition, five repetitions, by the clock
// on the wall: BENCHMARK(...)->Apply(WholeFilePasses).
inline void WholeFilePasses(benchmark::internal::Benchmark* runs) {
  runs->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
}

// Runs the benchmarks the command line selects; the fastest repetition of
// each, in seconds, by name.
inline std::map<std::string, double> RunForFastest(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.fastest;
}

}  // namespace tarnwell::bench
