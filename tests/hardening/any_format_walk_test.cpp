// Every seed file through the --any-format run and its level overview: the
// run agrees with the independent reading byte for byte, and the overview
// draws inside the chart, moving forward.
#include <gtest/gtest.h>

#include <string>

#include "any_format_oracle.h"
#include "core/jobs/levels.h"
#include "platform/files.h"
#include "seeds.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

class AnyFormatSeedTest : public testing::TestWithParam<hardening::Seed> {};

TEST_P(AnyFormatSeedTest, AnyFormatConversionMatchesTheIndependentReading) {
  ScratchDir dir;
  for (const char* amp : {"12.5", "66.6", "100", "100.1", "300", "3200"}) {
    EXPECT_EQ(hardening::CheckAnyFormatConversion(dir.path(), GetParam().bytes, amp), "")
        << "N = " << amp;
  }
}

// The fault flag is sticky: clearing the chart leaves it set, so one bad segment in any pass still
// fails the test at the end.
class ChartBounds : public LevelPlotter {
 public:
  void ClearChart() override { last = 0; }
  void Segment(LevelChannel, int t0, int level0, int t1, int level1) override {
    // Time stops one short of kLevelTimeSteps, while kLevelTop itself is a legal level, and so is
    // -1, one below zero.
    const auto inside = [](int t, int level) {
      return t >= 0 && t < kLevelTimeSteps && level >= -1 && level <= kLevelTop;
    };
    // Equal times pass, so a vertical stroke is legal; only a step back in time is a fault.
    if (!inside(t0, level0) || !inside(t1, level1) || t1 < t0) fault = true;
    last = t1;
  }
  int last = 0;
  bool fault = false;
};

TEST_P(AnyFormatSeedTest, AnyFormatOverviewDrawsInsideTheChart) {
  ScratchDir dir;
  const std::string path = dir.Path("in.wav");
  WriteFileBytes(path, GetParam().bytes);
  for (const double n : {12.5, 100.0, 3200.0}) {
    ScriptedHost host;
    ChartBounds chart;
    const Outcome outcome = ScanLevels(path, LawAt(n), host, chart, LevelRules::kEveryShape);
    const bool refused = outcome.shape.problem != ShapeProblem::kNone;
    EXPECT_FALSE(chart.fault) << "N = " << n;
    EXPECT_FALSE(host.visible);
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    // A box must appear exactly when the run failed: a silent failure and a box on a successful
    // run both break this.
    EXPECT_EQ(outcome == RunOutcome::kFailed, !host.boxes.empty());
    // A refused shape needs its message as the last box. Testing for empty first keeps back() off
    // an empty list.
    EXPECT_EQ(!refused, host.boxes.empty() || host.boxes.back() != Said(Reason::kShape));
  }
}

// The seed's name becomes the test's suffix, so names must be unique and hold only characters that
// gtest accepts.
INSTANTIATE_TEST_SUITE_P(Seeds, AnyFormatSeedTest, testing::ValuesIn(hardening::WaveSeeds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwell
