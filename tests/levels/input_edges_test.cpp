// The edges of what a scan reads: a RIFF "data" chunk past 4 GiB whose
// 32-bit size cannot say so, a body the file cuts short, and a source that
// changes while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "appending_reads.h"
#include "core/jobs/levels.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

class HighestLevel : public LevelPlotter {
 public:
  void ClearChart() override { highest = 0; }
  void Segment(LevelChannel, int, int level0, int, int level1) override {
    highest = std::max({highest, level0, level1});
  }
  int highest = 0;
};

constexpr uint64_t kBeyond = (uint64_t{1} << 32) + (uint64_t{4} << 20);

// A sparse RIFF file whose data body of kBeyond bytes is silent but for
// its last MiB; the data size field holds `sizeField`.
void WriteBeyondFourGiB(const std::string& path, uint32_t sizeField) {
  const std::string head =
      Riff(Chunk("fmt ", FmtBody()), 0xFFFFFFFF).substr(0, 36) + "data" + Le32(sizeField);
  const std::string loud = LoudSamples(1 << 18, 5);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const off_t end = static_cast<off_t>(head.size() + kBeyond);
  ASSERT_EQ(::pwrite(fd, loud.data(), loud.size(), end - static_cast<off_t>(loud.size())),
            static_cast<ssize_t>(loud.size()));
  ::close(fd);
}

struct BeyondCase {
  const char* label;
  uint32_t sizeField;
};

std::ostream& operator<<(std::ostream& os, const BeyondCase& c) {
  return os << c.label;
}

class DataBeyondFourGiBTest : public testing::TestWithParam<BeyondCase> {};

// Streaming writers leave FF FF FF FF there or let the size wrap: the body
// runs to the end of the file, and its loud end is drawn.
TEST_P(DataBeyondFourGiBTest, IsReadToTheEndOfTheFile) {
  ScratchDir dir;
  WriteBeyondFourGiB(dir.Path("in.wav"), GetParam().sizeField);
  ScriptedHost host;
  host.stepsFreely = true;
  HighestLevel plotter;
  EXPECT_EQ(ScanLevels(dir.Path("in.wav"), LawAt(100), host, plotter, LevelRules::kEveryShape),
            RunOutcome::kCompleted);
  EXPECT_GT(plotter.highest, 100);
  EXPECT_EQ(host.beyondRiff, std::vector<uint64_t>{kBeyond});
  EXPECT_TRUE(host.missing.empty());
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(SizeFields, DataBeyondFourGiBTest,
                         testing::Values(BeyondCase{"AllOnes", 0xFFFFFFFF},
                                         BeyondCase{"Wrapped", static_cast<uint32_t>(kBeyond)}),
                         [](const testing::TestParamInfo<BeyondCase>& info) {
                           return info.param.label;
                         });

// The window reads the size as it stands.
TEST(DataBeyondFourGiB, TheWindowsRulesReadTheSizeAsItStands) {
  ScratchDir dir;
  WriteBeyondFourGiB(dir.Path("in.wav"), 0xFFFFFFFF);
  ScriptedHost host;
  host.stepsFreely = true;
  HighestLevel plotter;
  ScanLevels(dir.Path("in.wav"), LawAt(100), host, plotter, LevelRules::kWindow);
  EXPECT_TRUE(host.beyondRiff.empty());
  EXPECT_EQ(plotter.highest, 0);
}

TEST(CutShortBodies, AreWarnedOfAsTheConversionWarns) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("cut.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + ChunkClaiming("data", 100000, LoudSamples(1000))));
  for (const bool freely : {false, true}) {
    ScriptedHost host;
    host.stepsFreely = freely;
    HighestLevel plotter;
    EXPECT_EQ(ScanLevels(dir.Path("cut.wav"), LawAt(200), host, plotter, LevelRules::kEveryShape),
              RunOutcome::kCompleted);
    EXPECT_EQ(host.missing, std::vector<uint64_t>{98000}) << freely;
  }
}

TEST(ChangingSources, AreReported) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(3000))));
  ScriptedHost host;
  HighestLevel plotter;
  {
    AppendingReads appending(dir.Path("in.wav"));
    EXPECT_EQ(ScanLevels(dir.Path("in.wav"), LawAt(200), host, plotter, LevelRules::kEveryShape),
              RunOutcome::kCompleted);
  }
  EXPECT_EQ(host.changes, std::vector<bool>{false});
  ScriptedHost still;
  ScanLevels(dir.Path("in.wav"), LawAt(200), still, plotter, LevelRules::kEveryShape);
  EXPECT_TRUE(still.changes.empty());
}

}  // namespace
}  // namespace tarnwell
