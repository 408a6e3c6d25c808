// A "data" chunk of 3 GiB, past every signed 32-bit size: converted and
// scanned to its end, in the same memory as a small file. The source is
// sparse and costs no disk; the destination is real, so it goes where there
// is room and is removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/jobs/conversion.h"
#include "core/jobs/levels.h"
#include "platform/files.h"
#include "sparse_files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using hardening::CompareWithPieces;
using hardening::kGiB;
using hardening::kMiB;
using hardening::LargeDir;
using hardening::MakeSparse;
using hardening::Piece;

// Above 2^31 and not a multiple of either block size, so both last blocks are short.
constexpr uint32_t kLargeBody = 3 * kGiB + 1000;
constexpr uint32_t kSmallBody = 4 * kMiB + 1000;
// The large run's peak may exceed the small one's by this much at most.
constexpr long kMemorySlackKiB = 1024;

// RIFF header, format chunk, "data" header, loud samples at the start of the
// body, across its 2 GiB mark and at its end, and a LIST chunk after it.
std::vector<Piece> SourcePieces(uint32_t body) {
  const std::string head =
      Riff(Chunk("fmt ", FmtBody()) + ChunkClaiming("data", body, ""), 60 + body);
  const uint64_t start = head.size();
  const uint64_t middle = std::min<uint64_t>(uint64_t{1} << 31, body / 2 & ~uint64_t{1});
  return {{0, head},
          {start, LoudSamples(2048, 31)},
          {start + middle - 2048, LoudSamples(2048, 32)},
          {start + body - 4096, LoudSamples(2048, 33)},
          {start + body, Chunk("LIST", "INFOISFT\x04\0\0\0tail")}};
}

// What the destination holds: the same pieces, the samples mapped.
std::vector<Piece> ConvertedPieces(std::vector<Piece> pieces, const GainLaw& law) {
  for (size_t i = 1; i + 1 < pieces.size(); ++i) pieces[i].bytes = Mapped(pieces[i].bytes, law);
  return pieces;
}

// Keeps nothing per block, so that its own memory stays flat too.
class LeanHost : public RunHost {
 public:
  void ShowWarning(std::string_view) override { ++boxes; }
  bool AskOkCancel(std::string_view) override { return ++boxes, true; }
  void ShowMessage(std::string_view) override { ++boxes; }
  void Report(const Outcome& outcome) override { boxes += outcome.reason != Reason::kNone; }
  bool Ask(Question) override { return ++boxes, true; }
  void ShowProgress() override { visible = true; }
  void CloseProgress() override { visible = false; }
  void ShowStep(RunStep) override {}
  void SetBarPosition(int position) override {
    if (position < bar) backwards = true;
    bar = position;
    ++barMoves;
  }
  int BarPosition() const override { return bar; }
  void SetPercentText(std::string_view) override {}
  void RefreshBar() override {}
  void RefreshStatus() override {}
  void RefreshDialog() override {}
  void ProcessMessages() override {}
  void ClearCancel() override {}
  bool CancelRequested() const override { return false; }

  int boxes = 0;
  bool visible = false;
  int bar = 0;
  bool backwards = false;
  uint64_t barMoves = 0;
};

// The run's own report: empty when the walk went to its end as it should.
std::string ReportOnHost(const LeanHost& host, uint64_t blocks) {
  if (host.boxes != 0) return "a box was shown";
  if (host.visible) return "the dialog stayed up";
  if (platform::OpenHandleCount() != 0) return "a file stayed open";
  if (host.bar != 100 || host.backwards) return "the bar ended at " + std::to_string(host.bar);
  if (host.barMoves != blocks + 1)
    return std::to_string(host.barMoves) + " bar moves for " + std::to_string(blocks) + " blocks";
  return "";
}

void ExpectFlat(const hardening::ChildResult& small, const hardening::ChildResult& large) {
  testing::Test::RecordProperty("small_peak_kib", std::to_string(small.peakKiB));
  testing::Test::RecordProperty("large_peak_kib", std::to_string(large.peakKiB));
  EXPECT_LE(large.peakKiB, small.peakKiB + kMemorySlackKiB)
      << "peak memory grew with the file: " << small.peakKiB << " KiB, then " << large.peakKiB;
}

class LargeFile : public testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> base = hardening::RoomyBase(8 * kGiB);
    if (!base) GTEST_SKIP() << "no file system with 8 GiB free; set TARNWELL_LARGE_DIR";
    dir_.emplace(*base, "tarnwell-large-");
    ASSERT_TRUE(dir_->ok());
  }
  std::optional<LargeDir> dir_;
};

hardening::ChildResult ConvertInChild(const std::string& in, const std::string& out,
                                      uint32_t body) {
  unlink(out.c_str());  // no overwrite question
  return hardening::RunInChild([&]() -> std::string {
    LeanHost host;
    if (ConvertFile(in, out, LawAt(250), host, ShapeRules::kWindow) != RunOutcome::kCompleted)
      return "not completed";
    return ReportOnHost(host, (body + 65535) / 65536);
  });
}

TEST_F(LargeFile, ThreeGiBDataChunkIsConvertedToItsEndInFlatMemory) {
  const std::string in = dir_->Path("in.wav");
  const std::string out = dir_->Path("out.wav");
  ASSERT_TRUE(MakeSparse(in, SourcePieces(kSmallBody)));
  const hardening::ChildResult small = ConvertInChild(in, out, kSmallBody);
  ASSERT_TRUE(small.exited);
  ASSERT_EQ(small.report, "");

  const std::vector<Piece> pieces = SourcePieces(kLargeBody);
  ASSERT_TRUE(MakeSparse(in, pieces));
  const hardening::ChildResult large = ConvertInChild(in, out, kLargeBody);
  ASSERT_TRUE(large.exited);
  EXPECT_EQ(large.report, "");
  ExpectFlat(small, large);
  EXPECT_EQ(CompareWithPieces(out, ConvertedPieces(pieces, LawAt(250))), "");
  EXPECT_EQ(CompareWithPieces(in, pieces), "") << "the source changed";
}

class CountingPlotter : public LevelPlotter {
 public:
  void ClearChart() override {}
  void Segment(LevelChannel, int t0, int level0, int t1, int level1) override {
    ++segments;
    lastT = t1;
    if (t0 < 0 || t0 > t1 || t1 >= kLevelTimeSteps || level0 < 0 || level1 < 0 ||
        level0 > kLevelTop || level1 > kLevelTop)
      outside = true;
  }
  uint64_t segments = 0;
  int lastT = -1;
  bool outside = false;
};

hardening::ChildResult ScanInChild(const std::string& in, uint32_t body) {
  return hardening::RunInChild([&]() -> std::string {
    LeanHost host;
    CountingPlotter plotter;
    if (ScanLevels(in, LawAt(250), host, plotter, LevelRules::kWindow) != RunOutcome::kCompleted)
      return "not completed";
    if (plotter.outside) return "a segment left the chart";
    const uint64_t windows = (uint64_t{body} + 1763) / 1764;
    if (plotter.segments != 2 * windows) return std::to_string(plotter.segments) + " segments";
    if (plotter.lastT != 499) return "the last window at " + std::to_string(plotter.lastT);
    // The format and LIST chunks are skipped as steps of their own.
    return ReportOnHost(host, (body + 65267) / 65268);
  });
}

TEST_F(LargeFile, ThreeGiBDataChunkIsScannedToItsEndInFlatMemory) {
  const std::string in = dir_->Path("in.wav");
  ASSERT_TRUE(MakeSparse(in, SourcePieces(kSmallBody)));
  const hardening::ChildResult small = ScanInChild(in, kSmallBody);
  ASSERT_TRUE(small.exited);
  ASSERT_EQ(small.report, "");
  ASSERT_TRUE(MakeSparse(in, SourcePieces(kLargeBody)));
  const hardening::ChildResult large = ScanInChild(in, kLargeBody);
  ASSERT_TRUE(large.exited);
  EXPECT_EQ(large.report, "");
  ExpectFlat(small, large);
}

}  // namespace
}  // namespace tarnwell
