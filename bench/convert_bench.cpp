// Conversion of a large loud file against a plain copy of the same file with
// the same 64 KiB loop, both from the page cache; prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_files.h"
#include "bench_report.h"
#include "core/jobs/conversion.h"

namespace tarnwell::bench {
namespace {

// One whole conversion. The signature is the one PeakKiBInChild takes, so the same work is timed
// and measured for memory; the abort keeps a failed run from being reported as a fast one.
void Convert(const std::string& from, const std::string& to) {
  QuietHost host;
  GainLaw law;
  if (ReadAmplification(law, "400") != LawVerdict::kAccepted) std::abort();
  if (ConvertFile(from, to, law, host, ShapeRules::kWindow) != RunOutcome::kCompleted) std::abort();
}

struct Files {
  std::string source;
  std::string destination;
};

// The first call makes and warms the source, even when it falls inside a timed pass. The report
// keeps the fastest of five repetitions, so that one slow pass does not count.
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
    // Matches PlainCopy, which also removes its destination within the timed loop.
    unlink(BigFiles().destination.c_str());
    Convert(BigFiles().source, BigFiles().destination);
  }
  state.SetBytesProcessed(state.iterations() * (BenchMiB() << 20));
}

BENCHMARK(BM_PlainCopy)->Apply(WholeFilePasses);
BENCHMARK(BM_Convert)->Apply(WholeFilePasses);

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  std::map<std::string, double> fastest = RunForFastest(&argc, argv);
  // A benchmark not selected on the command line reads as 0, and the ratio is then left out.
  const double copy = fastest["BM_PlainCopy"];
  const double convert = fastest["BM_Convert"];
  if (copy > 0 && convert > 0) {
    std::printf("\nconversion / plain copy (%lld MiB, fastest of each): %.3f s / %.3f s = %.2f\n",
                static_cast<long long>(BenchMiB()), convert, copy, convert / copy);
  }
  // A 16 MiB file beside the big one shows whether peak memory grows with the length of the input.
  const std::string small = LoudWave("tarnwell-bench-small.wav", 16 << 20);
  const long smallPeak =
      PeakKiBInChild(Convert, small, BenchDir() + "/tarnwell-bench-small-out.wav");
  const long bigPeak = PeakKiBInChild(Convert, BigFiles().source, BigFiles().destination);
  std::printf("peak resident memory: %ld KiB for 16 MiB, %ld KiB for %lld MiB\n", smallPeak,
              bigPeak, static_cast<long long>(BenchMiB()));
  // Removed only now, because the memory run above writes to the same destination.
  unlink(BigFiles().destination.c_str());
  return 0;
}
