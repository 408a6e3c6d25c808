// The search for the N that meets a loudness target, against a model of a
// recording: linear below N = 100, loudness and true peak bending over above.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/loudness/target.h"

namespace tarnwell {
namespace {

// An empty sourceLufs stands for silence: At then returns no figures at all, whatever N is.
struct Model {
  std::optional<double> sourceLufs = -30;
  double sourceTruePeak = -12;

  // Decibels of gain to what the curve makes of them: one for one below the
  // knee, bending towards `reach` above it.
  static double Bent(double gain, double reach) {
    // Both branches meet at 0 with a slope of one, so the curve has no jump for the search to trip
    // over. Above it the result nears `reach` without getting there: 20 dB with a reach of 14
    // gives about 10.6.
    return gain <= 0 ? gain : reach * (1 - std::exp(-gain / reach));
  }
  CandidateFigures At(double amp) const {
    // N = 200 is 6.02 dB of gain, which the model turns into about -25.1 LUFS and a true peak of
    // about -7.2.
    const double gain = 20 * std::log10(amp / 100);
    if (!sourceLufs) return {};
    return {*sourceLufs + Bent(gain, 14), sourceTruePeak + Bent(gain, 12.5)};
  }
};

// Stands in for measuring real files and keeps the candidates of each pass. The function from Pass
// holds `this`, so the Recorder must outlive the search.
struct Recorder {
  Model model;
  std::vector<std::vector<std::string>> passes;
  MeasurePass Pass() {
    return [this](const std::vector<std::string>& amps) {
      passes.push_back(amps);
      std::vector<CandidateFigures> figures;
      // The figures go back in the order of the candidates, one for each.
      for (const std::string& amp : amps) figures.push_back(model.At(std::stod(amp)));
      return std::optional(figures);
    };
  }
};

struct SearchCase {
  const char* name;
  double target;
  std::optional<double> ceiling;
  TargetVerdict verdict;
  // Compared only for rows that expect kFound; the test returns before it for the others.
  bool ceilingBinds;
};

class TargetSearchTest : public testing::TestWithParam<SearchCase> {};

// What the manual promises: a result within 0.05 LU of the target (or, where
// the ceiling binds, of the ceiling). Written out here, not taken from the
// code, so that a wider tolerance in the search is caught.
constexpr double kPromisedTolerance = 0.05;

TEST_P(TargetSearchTest, SettlesWithinItsPasses) {
  const SearchCase& c = GetParam();
  Recorder recorder;
  const TargetResult result = SearchAmplification({c.target, c.ceiling}, recorder.Pass());
  EXPECT_EQ(result.verdict, c.verdict);
  EXPECT_LE(recorder.passes.size(), static_cast<size_t>(kMaxSearchPasses));
  EXPECT_EQ(result.passes, static_cast<int>(recorder.passes.size()));
  for (const std::vector<std::string>& pass : recorder.passes) {
    EXPECT_LE(pass.size(), static_cast<size_t>(kCandidatesPerPass));
    for (const std::string& amp : pass) {
      // The search has to stay within 12.5 to 3200, which is about -18.1 to +30.1 dB of gain.
      EXPECT_GE(std::stod(amp), 12.5) << amp;
      EXPECT_LE(std::stod(amp), 3200) << amp;
    }
  }
  if (c.verdict != TargetVerdict::kFound) return;
  // The text of N is run through the model again, so the checks cover the value after it was
  // rounded for writing.
  const CandidateFigures figures = recorder.model.At(std::stod(result.amp));
  EXPECT_EQ(result.ceilingBinds, c.ceilingBinds);
  if (c.ceilingBinds) {
    // The ceiling is a hard limit: the tolerance applies only below it. The loudness must also
    // fall short of the target, or the ceiling would not be what stopped the search.
    EXPECT_LE(*figures.truePeakDbtp, *c.ceiling);
    EXPECT_GE(*figures.truePeakDbtp, *c.ceiling - kPromisedTolerance);
    EXPECT_LT(*figures.integratedLufs, c.target);
  } else {
    EXPECT_NEAR(*figures.integratedLufs, c.target, kPromisedTolerance);
  }
  if (c.ceiling) {
    EXPECT_LE(*figures.truePeakDbtp, *c.ceiling);
  }
}

// In this model 3200 gives about -17.6 LUFS, so -18 is just possible and -10 is not; 12.5 gives
// about -48.1, so -60 is out too. Reaching -19 would take a true peak near -1.7, above its ceiling
// of -3, while -24 needs only about -6.2. At 12.5 the peak is still about -30.1, so a ceiling of
// -40 cannot be met.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetSearchTest,
    testing::Values(
        SearchCase{"QuieterOnTheStraightLine", -36, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"AtTheSource", -30.02, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"LouderAboveTheKnee", -21, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"NearlyAsLoudAsItGoes", -18, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"CeilingLeavesRoom", -24, -1, TargetVerdict::kFound, false},
        SearchCase{"CeilingBindsFirst", -19, -3, TargetVerdict::kFound, true},
        SearchCase{"BeyondTheLoudest", -10, std::nullopt, TargetVerdict::kOutOfReach, false},
        SearchCase{"BelowTheQuietest", -60, std::nullopt, TargetVerdict::kOutOfReach, false},
        SearchCase{"CeilingBelowTheQuietest", -40, -40, TargetVerdict::kCeilingBelow, false}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(TargetSearch, ReportsTheNearestLoudnessWhenOutOfReach) {
  Recorder recorder;
  const TargetResult result = SearchAmplification({-10, std::nullopt}, recorder.Pass());
  ASSERT_TRUE(result.reachLufs);
  // Too loud a target reports the loudness at the upper end of the range.
  EXPECT_DOUBLE_EQ(*result.reachLufs, *recorder.model.At(3200).integratedLufs);
}

TEST(TargetSearch, SilenceIsRefused) {
  Recorder recorder;
  recorder.model.sourceLufs.reset();
  EXPECT_EQ(SearchAmplification({-16, -1}, recorder.Pass()).verdict, TargetVerdict::kSilent);
}

TEST(TargetSearch, AStoppedPassEndsTheSearch) {
  const MeasurePass stopped = [](const std::vector<std::string>&) {
    // An empty optional means that the pass was stopped, unlike a pass whose figures are empty,
    // which means silence.
    return std::optional<std::vector<CandidateFigures>>();
  };
  EXPECT_EQ(SearchAmplification({-16, -1}, stopped).verdict, TargetVerdict::kStopped);
}

struct AmpCase {
  double ampPercent;
  const char* text;
};

class AmpTextTest : public testing::TestWithParam<AmpCase> {};

TEST_P(AmpTextTest, WritesNAsAmpTakesIt) {
  EXPECT_EQ(AmpText(GetParam().ampPercent), GetParam().text);
}

// Four decimals are kept and trailing zeros dropped, but only after the point: 3200 keeps its
// zeros and 20.0001 its inner ones. 99.99996 rounds up to 100.0000 and is written "100".
INSTANTIATE_TEST_SUITE_P(Values, AmpTextTest,
                         testing::Values(AmpCase{12.5, "12.5"}, AmpCase{3200, "3200"},
                                         AmpCase{251.188643, "251.1886"}, AmpCase{100.00004, "100"},
                                         AmpCase{99.99996, "100"}, AmpCase{56.0503, "56.0503"},
                                         AmpCase{20.0001, "20.0001"}));

// N is 100 * 10^(dB / 20), written as AmpText writes it: -6 dB gives 50.1187. The 10000 for 40 dB
// shows that the search's limit of 3200 does not apply here.
TEST(AmpText, GainInDecibels) {
  EXPECT_EQ(AmpFromGainDb(0), "100");
  EXPECT_EQ(AmpFromGainDb(20), "1000");
  EXPECT_EQ(AmpFromGainDb(-6), "50.1187");
  EXPECT_EQ(AmpFromGainDb(6.0206), "200");
  EXPECT_EQ(AmpFromGainDb(40), "10000");
}

}  // namespace
}  // namespace tarnwell
