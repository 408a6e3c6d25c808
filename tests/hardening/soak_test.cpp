// A thousand conversions and a thousand level overviews in one process, over
// every way a run can end: no descriptor stays open and memory stays flat.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/jobs/levels.h"
#include "platform/files.h"
#include "wave_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNWELL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWELL_ASAN 1
#endif
#endif
#ifdef TARNWELL_ASAN
// From the sanitizer's allocator interface, whose header GCC does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tarnwell {
namespace {

using namespace testing_support;

constexpr int kRuns = 1000;
constexpr int kWarmUp = 50;
// Heap still in use after the runs: a few hundred bytes kept per run, held
// anywhere (a cache, a registry, a handle table) would pass this.
constexpr size_t kHeapSlackBytes = 64 * 1024;
// Generous; the heap bound above is the sharp one.
constexpr long kResidentSlackKiB = 2048;

int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
    closedir(fds);
  }
  return count - 1;  // the one opendir holds
}

#ifdef TARNWELL_ASAN
constexpr bool kFreedMemoryHeldBack = true;
size_t HeapInUse() {
  return __sanitizer_get_current_allocated_bytes();
}
#else
constexpr bool kFreedMemoryHeldBack = false;
size_t HeapInUse() {
  return mallinfo2().uordblks;
}
#endif

long ResidentKiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One way a run can go: its source, its amplification, and how it ends.
struct Round {
  std::string source;
  const char* amp;
  bool destinationExists;
  bool decline;
  int cancelAfterBlock;
};

std::vector<Round> Rounds() {
  const std::string fmt = Chunk("fmt ", FmtBody());
  const std::string pcm = LoudSamples(3000, 41);
  const std::string whole = Riff(fmt + Chunk("LIST", "INFOabcd") + Chunk("data", pcm));
  return {
      {whole, "250", false, false, -1},
      {whole, "50", true, false, -1},    // replaces the destination
      {whole, "150", true, true, -1},    // declined
      {whole, "3200", false, false, 1},  // cancelled
      {whole, "1e400", false, false, -1},
      {Riff(fmt + ChunkClaiming("data", 100000, pcm)), "300", false, false, -1},
      {Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", pcm)), "200", false, false, -1},
      {"RIFF\x01\x02", "200", false, false, -1},
      {"", "200", false, false, -1},  // no source file at all
  };
}

class Plotter : public LevelPlotter {
  void ClearChart() override {}
  void Segment(LevelChannel, int, int, int, int) override {}
};

void RunRound(const ScratchDir& dir, const Round& round, int i) {
  const std::string in = dir.Path("in.wav");
  const std::string out = dir.Path("out.wav");
  if (round.source.empty()) {
    unlink(in.c_str());
  } else {
    WriteFileBytes(in, round.source);
  }
  if (round.destinationExists) {
    WriteFileBytes(out, "old");
  } else {
    unlink(out.c_str());
  }
  ScriptedHost host;
  host.answerOk = !round.decline;
  host.cancelAfterBlock = round.cancelAfterBlock;
  GainLaw law;
  TextLaw read(law, round.amp, host);
  ConvertFile(in, out, read, host, ShapeRules::kWindow);
  Plotter plotter;
  ScanLevels(in, LawAt(i % 2 == 0 ? 250 : 75), host, plotter, LevelRules::kWindow);
}

TEST(Soak, AThousandRunsLeaveNoDescriptorOpenAndMemoryFlat) {
  ScratchDir dir;
  const std::vector<Round> rounds = Rounds();
  for (int i = 0; i < kWarmUp; ++i) RunRound(dir, rounds[i % rounds.size()], i);
  const int descriptors = OpenDescriptors();
  const size_t heap = HeapInUse();
  const long resident = ResidentKiB();
  for (int i = 0; i < kRuns; ++i) {
    RunRound(dir, rounds[i % rounds.size()], i);
    ASSERT_EQ(platform::OpenHandleCount(), 0) << "after run " << i;
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_LE(HeapInUse(), heap + kHeapSlackBytes)
      << "heap in use went from " << heap << " bytes to " << HeapInUse();
  // Under AddressSanitizer freed memory is held back on purpose, so the
  // resident size says nothing there.
  if (!kFreedMemoryHeldBack) {
    EXPECT_LE(ResidentKiB(), resident + kResidentSlackKiB)
        << "resident memory went from " << resident << " KiB to " << ResidentKiB();
  }
}

}  // namespace
}  // namespace tarnwell
