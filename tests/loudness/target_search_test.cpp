// The search for the N that meets a loudness target, against a model of a
// recording: linear below N = 100, loudness and true peak bending over above.
// One pass reads the candidates, then each conversion measures its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/loudness/target.h"

namespace tarnwell {
namespace {

double GainOf(double amp) {
  return 20 * std::log10(amp / 100);
}

struct Model {
  std::optional<double> sourceLufs = -30;
  double sourceTruePeak = -12;
  // A ripple on the loudness that vanishes at every half octave from 12.5,
  // where the first pass measures: the curve between the candidates is not
  // what they show, and the first result may miss.
  double ripple = 0;
  // What the peak bound of a converted result reads above the true peak of
  // the candidates: content near Nyquist that only the bound sees.
  double boundAboveInResults = 0;
  // How soon the true peak bends over above the knee (the sample peak bends
  // towards 11 dB): sooner where the curve squeezes the overs between the
  // samples of a loud file.
  double truePeakReach = 12.5;
  // How far the loudness rises above the knee, at most: the sooner it
  // bends, the further a straight line between candidates strays from it.
  double loudnessReach = 14;
  // Above this gain the loudness falls again, 1.5 dB for every dB (a DC
  // offset under a tone, which the curve squeezes towards full scale).
  double fallsFrom = HUGE_VAL;
  // A ripple on the peak bound against the gain, which the candidates' overs
  // do not show: the ceiling's N is found between results.
  double boundRipple = 0;
  // The file is shorter than one 400 ms block.
  bool tooShort = false;

  // Decibels of gain to what the curve makes of them: one for one below the
  // knee, bending towards `reach` above it.
  static double Bent(double gain, double reach) {
    return gain <= 0 ? gain : reach * (1 - std::exp(-gain / reach));
  }
  double Loudness(double gain) const {
    const double halfOctave = 20 * std::log10(std::sqrt(2.0));
    const double phase = M_PI * (gain - GainOf(12.5)) / halfOctave;
    return *sourceLufs + Bent(gain, loudnessReach) + ripple * std::sin(phase) -
           1.5 * std::max(0.0, gain - fallsFrom);
  }
  CandidateFigures At(double amp) const {
    const double gain = GainOf(amp);
    if (!sourceLufs) return {};
    const double truePeak = sourceTruePeak + Bent(gain, truePeakReach);
    return {Loudness(gain), truePeak, truePeak + boundRipple * std::sin(3 * gain)};
  }
  // The sample peak bends a little sooner than the true peak: the overs
  // between the samples are not the same at every N.
  std::optional<double> SamplePeakAt(double amp) const {
    if (!sourceLufs) return std::nullopt;
    return sourceTruePeak - 0.6 + Bent(GainOf(amp), 11);
  }
};

// The passes as the command runs them, counted; a result is written only
// where the search keeps it.
struct Recorder {
  Model model;
  int reads = 0;
  // Candidates of the first pass the engine left early (as a misleading
  // first minute makes it), which come back without figures.
  std::vector<size_t> leftEarly;
  std::vector<std::vector<Candidate>> candidatePasses;
  std::vector<std::string> converted;  // N of each result pass
  std::vector<bool> kept;

  CandidatePass Candidates() {
    return [this](const std::vector<Candidate>& candidates) {
      ++reads;
      candidatePasses.push_back(candidates);
      CandidatesRead read;
      for (const Candidate& candidate : candidates) {
        CandidateFigures figures = model.At(std::stod(candidate.amp));
        if (!candidate.truePeak) {
          figures.truePeakDbtp.reset();
          figures.truePeakBoundDbtp.reset();
        }
        read.figures.push_back(figures);
      }
      for (const size_t k : leftEarly) {
        if (candidatePasses.size() == 1 && !candidates.at(k).kept) read.figures[k] = {};
      }
      read.tooShort = model.tooShort;
      read.samplePeakAt = [this](const std::string& amp) {
        return model.SamplePeakAt(std::stod(amp));
      };
      return std::optional(read);
    };
  }
  ResultPass Results() {
    return [this](const std::string& amp, const ResultVerdict& keeps) {
      ++reads;
      converted.push_back(amp);
      CandidateFigures figures = model.At(std::stod(amp));
      *figures.truePeakBoundDbtp += model.boundAboveInResults;
      kept.push_back(keeps(figures));
      return std::optional(figures);
    };
  }
  TargetResult Search(const TargetRequest& request) {
    return SearchAmplification(request, Candidates(), Results());
  }
};

struct SearchCase {
  const char* name;
  double target;
  std::optional<double> ceiling;
  TargetVerdict verdict;
  bool ceilingBinds;
  double ripple = 0;
};

class TargetSearchTest : public testing::TestWithParam<SearchCase> {};

// What the manual promises: a result within 0.05 LU of the target (or, where
// the ceiling binds, of the ceiling), in at most three reads of the file.
// Written out here, not taken from the code, so that a wider tolerance or a
// further pass in the search is caught.
constexpr double kPromisedTolerance = 0.05;
constexpr int kPromisedReads = 3;

TEST_P(TargetSearchTest, SettlesInAtMostThreeReads) {
  const SearchCase& c = GetParam();
  Recorder recorder;
  recorder.model.ripple = c.ripple;
  const TargetResult result = recorder.Search({c.target, c.ceiling});
  EXPECT_EQ(result.verdict, c.verdict);
  EXPECT_LE(recorder.reads, kPromisedReads);
  EXPECT_EQ(result.passes, recorder.reads);
  // One pass over the candidates, the first read.
  ASSERT_GE(recorder.candidatePasses.size(), 1u);
  EXPECT_EQ(recorder.candidatePasses.size(), 1u);
  EXPECT_GE(recorder.candidatePasses[0].size(), 12u);
  for (const std::string& amp : recorder.converted) {
    EXPECT_GE(std::stod(amp), 12.5) << amp;
    EXPECT_LE(std::stod(amp), 3200) << amp;
  }
  // Only the last result may be kept, and only a found one.
  const long keptCount = std::count(recorder.kept.begin(), recorder.kept.end(), true);
  EXPECT_EQ(keptCount, c.verdict == TargetVerdict::kFound ? 1 : 0);
  EXPECT_EQ(result.written, c.verdict == TargetVerdict::kFound);
  if (c.verdict != TargetVerdict::kFound) return;
  EXPECT_TRUE(recorder.kept.back());
  EXPECT_EQ(recorder.converted.back(), result.amp);
  const CandidateFigures figures = recorder.model.At(std::stod(result.amp));
  EXPECT_EQ(result.ceilingBinds, c.ceilingBinds);
  if (c.ceilingBinds) {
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

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetSearchTest,
    testing::Values(
        SearchCase{"QuieterOnTheStraightLine", -36, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"AtTheSource", -30.02, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"LouderAboveTheKnee", -21, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"NearlyAsLoudAsItGoes", -18, std::nullopt, TargetVerdict::kFound, false},
        SearchCase{"CeilingLeavesRoom", -24, -1, TargetVerdict::kFound, false},
        SearchCase{"CeilingBindsFirst", -19, -3, TargetVerdict::kFound, true},
        SearchCase{"RippleBetweenCandidates", -36.5, std::nullopt, TargetVerdict::kFound, false,
                   0.2},
        SearchCase{"BeyondTheLoudest", -10, std::nullopt, TargetVerdict::kOutOfReach, false},
        SearchCase{"BelowTheQuietest", -60, std::nullopt, TargetVerdict::kOutOfReach, false},
        SearchCase{"CeilingBelowTheQuietest", -40, -40, TargetVerdict::kCeilingBelow, false}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// Where the true peak bends much sooner than the samples, the overs measured
// at the source mislead the first conversions: a ceiling near the target is
// still met (or the target below it), within the tolerance, in a few more
// reads; never refused.
TEST(TargetSearch, ACeilingWhoseOversShrinkIsMetInAFewMoreReads) {
  for (const double reach : {9.5, 10.5, 11.5}) {
    for (const double ceiling : {-3.0, -2.7}) {
      Recorder recorder;
      recorder.model.truePeakReach = reach;
      const TargetResult result = recorder.Search({-18, ceiling});
      ASSERT_EQ(result.verdict, TargetVerdict::kFound) << reach << " " << ceiling;
      const CandidateFigures figures = recorder.model.At(std::stod(result.amp));
      EXPECT_LE(*figures.truePeakDbtp, ceiling) << reach << " " << ceiling;
      const bool onTarget = std::fabs(*figures.integratedLufs + 18) <= kPromisedTolerance;
      const bool atCeiling = *figures.truePeakDbtp >= ceiling - kPromisedTolerance;
      EXPECT_TRUE(onTarget || atCeiling) << reach << " " << ceiling;
      EXPECT_LE(recorder.reads, kMaxCeilingPasses) << reach << " " << ceiling;
    }
  }
}

// The ceiling is held by the peak bound, not by the BS.1770 true peak: a
// result whose bound lies 0.02 to 0.09 dB over it (though its true peak is
// under) never takes the destination's place, and the one kept is under.
TEST(TargetSearch, AResultJustOverTheCeilingByTheBoundIsRefused) {
  for (const double above : {0.05, 0.07, 0.11}) {
    Recorder recorder;
    recorder.model.boundAboveInResults = above;
    recorder.model.truePeakReach = 11;  // overs as the source's, so the aim is true
    const double ceiling = -3;
    const TargetResult result = recorder.Search({-19, ceiling});
    ASSERT_GE(recorder.converted.size(), 1u);
    const CandidateFigures first = recorder.model.At(std::stod(recorder.converted[0]));
    const double over = *first.truePeakBoundDbtp + above - ceiling;
    ASSERT_GE(over, 0.02) << above;
    ASSERT_LE(over, 0.09) << above;
    EXPECT_LE(*first.truePeakDbtp, ceiling) << above;
    EXPECT_FALSE(recorder.kept[0]) << above;
    ASSERT_EQ(result.verdict, TargetVerdict::kFound) << above;
    EXPECT_LE(*result.figures.truePeakBoundDbtp, ceiling) << above;
    EXPECT_GE(*result.figures.truePeakBoundDbtp, ceiling - kPromisedTolerance) << above;
  }
}

// A smooth curve is met by the first conversion: two reads in all.
TEST(TargetSearch, ASmoothCurveIsMetByTheFirstConversion) {
  for (const double target : {-36.0, -24.0, -21.0, -18.0}) {
    Recorder recorder;
    const TargetResult result = recorder.Search({target, std::nullopt});
    EXPECT_EQ(result.verdict, TargetVerdict::kFound) << target;
    EXPECT_EQ(recorder.reads, 2) << target;
  }
}

// Where the first result misses, it is dropped and a corrected N converted.
TEST(TargetSearch, AMissedResultIsDroppedAndConvertedAgain) {
  Recorder recorder;
  recorder.model.ripple = 0.2;
  const TargetResult result = recorder.Search({-36.5, std::nullopt});
  ASSERT_EQ(result.verdict, TargetVerdict::kFound);
  ASSERT_EQ(recorder.kept.size(), 2u);
  EXPECT_FALSE(recorder.kept[0]);
  EXPECT_GT(std::fabs(*recorder.model.At(std::stod(recorder.converted[0])).integratedLufs + 36.5),
            kPromisedTolerance);
  EXPECT_TRUE(recorder.kept[1]);
}

// Where the candidates around the target were left early, the bracket is
// too wide to interpolate across: one more pass measures candidates inside
// it, and the one conversion then lands on target; three reads in all.
TEST(TargetSearch, AWideBracketIsFilledBeforeConverting) {
  Recorder recorder;
  recorder.leftEarly = {7, 8, 9, 10};  // 141 to 400: around -21 LUFS
  const TargetResult result = recorder.Search({-21, std::nullopt});
  ASSERT_EQ(result.verdict, TargetVerdict::kFound);
  EXPECT_EQ(recorder.reads, 3);
  ASSERT_EQ(recorder.candidatePasses.size(), 2u);
  for (const Candidate& inside : recorder.candidatePasses[1]) {
    EXPECT_GT(std::stod(inside.amp), 100);
    EXPECT_LT(std::stod(inside.amp), 566);
    EXPECT_TRUE(inside.kept) << "measured to the end";
  }
  EXPECT_EQ(recorder.converted.size(), 1u);
  EXPECT_NEAR(*recorder.model.At(std::stod(result.amp)).integratedLufs, -21, kPromisedTolerance);
}

TEST(TargetSearch, ReportsTheNearestLoudnessWhenOutOfReach) {
  Recorder recorder;
  const TargetResult result = recorder.Search({-10, std::nullopt});
  ASSERT_TRUE(result.reachLufs);
  EXPECT_DOUBLE_EQ(*result.reachLufs, *recorder.model.At(3200).integratedLufs);
  EXPECT_TRUE(recorder.converted.empty());
}

TEST(TargetSearch, SilenceIsRefused) {
  Recorder recorder;
  recorder.model.sourceLufs.reset();
  EXPECT_EQ(recorder.Search({-16, -1}).verdict, TargetVerdict::kSilent);
  EXPECT_TRUE(recorder.converted.empty());
}

// Too short to measure is not silence: its own verdict.
TEST(TargetSearch, AFileShorterThanOneBlockIsTooShortNotSilent) {
  Recorder recorder;
  recorder.model.sourceLufs.reset();
  recorder.model.tooShort = true;
  EXPECT_EQ(recorder.Search({-16, -1}).verdict, TargetVerdict::kTooShort);
  EXPECT_TRUE(recorder.converted.empty());
}

// Where the loudness rises and then falls with N, the bracket comes from the
// candidates themselves: a target on the rising side, and one that only the
// middle candidates reach (louder than either end), are both met.
TEST(TargetSearch, ALoudnessThatFallsAgainStillFindsItsN) {
  for (const double target : {-27.0, -21.0, -20.2}) {
    Recorder recorder;
    recorder.model.fallsFrom = 18;
    const TargetResult result = recorder.Search({target, std::nullopt});
    ASSERT_EQ(result.verdict, TargetVerdict::kFound) << target;
    EXPECT_NEAR(*recorder.model.At(std::stod(result.amp)).integratedLufs, target,
                kPromisedTolerance)
        << target;
    EXPECT_LE(recorder.reads, kPromisedReads) << target;
  }
  Recorder beyond;
  beyond.model.fallsFrom = 18;
  const TargetResult result = beyond.Search({-10, std::nullopt});
  EXPECT_EQ(result.verdict, TargetVerdict::kOutOfReach);
  // The loudest candidate, wherever it lies, is the nearest.
  ASSERT_TRUE(result.reachLufs);
  EXPECT_GT(*result.reachLufs, *beyond.model.At(3200).integratedLufs + 1);
}

// A curve that bends between the candidates, further than a straight line
// between them follows, is still met by the first conversion.
TEST(TargetSearch, ACurveBendingBetweenCandidatesIsMetInTwoReads) {
  for (const double target : {-28.67, -27.17, -26.28}) {
    Recorder recorder;
    recorder.model.loudnessReach = 6;
    const TargetResult result = recorder.Search({target, std::nullopt});
    ASSERT_EQ(result.verdict, TargetVerdict::kFound) << target;
    EXPECT_EQ(recorder.reads, 2) << target;
  }
}

// Where the peak bound wavers with N, so that the overs mislead, the result
// is still the largest N under the ceiling within 0.05 dB, or the largest
// known under it: written, never refused.
TEST(TargetSearch, AWaveringBoundStillEndsAtTheCeiling) {
  for (const double ripple : {0.1, 0.3}) {
    for (const double ceiling : {-3.0, -3.5, -4.0}) {
      Recorder recorder;
      recorder.model.boundRipple = ripple;
      const TargetResult result = recorder.Search({-19, ceiling});
      ASSERT_EQ(result.verdict, TargetVerdict::kFound) << ripple << " " << ceiling;
      EXPECT_TRUE(result.written);
      EXPECT_TRUE(result.ceilingBinds);
      EXPECT_LE(*result.figures.truePeakBoundDbtp, ceiling) << ripple << " " << ceiling;
      EXPECT_LE(recorder.reads, kMaxCeilingPasses + 1) << ripple << " " << ceiling;
    }
  }
}

TEST(TargetSearch, AStoppedPassEndsTheSearch) {
  Recorder recorder;
  const CandidatePass stopped = [](const std::vector<Candidate>&) {
    return std::optional<CandidatesRead>();
  };
  EXPECT_EQ(SearchAmplification({-20, -1}, stopped, recorder.Results()).verdict,
            TargetVerdict::kStopped);
  const ResultPass cancelled = [](const std::string&, const ResultVerdict&) {
    return std::optional<CandidateFigures>();
  };
  EXPECT_EQ(SearchAmplification({-20, -1}, recorder.Candidates(), cancelled).verdict,
            TargetVerdict::kStopped);
}

// The costly true peak is measured in the first pass only where a ceiling
// asks for it, and then of one candidate.
TEST(TargetSearch, TruePeaksOnlyWhereTheCeilingNeedsThem) {
  for (const bool ceiling : {false, true}) {
    Recorder recorder;
    recorder.Search({-20, ceiling ? std::optional(-1.0) : std::nullopt});
    const std::vector<Candidate>& first = recorder.candidatePasses.at(0);
    EXPECT_EQ(
        std::count_if(first.begin(), first.end(), [](const Candidate& c) { return c.truePeak; }),
        ceiling ? 1 : 0);
  }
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

// A target's N at a gain: rounded as --amp takes it, and never outside the
// range N is read in.
TEST(AmpText, AGainForATargetIsHeldWithinTheRange) {
  EXPECT_EQ(AmpTextWithin(6.0206), "200");
  EXPECT_EQ(AmpTextWithin(-6), "50.1187");
  EXPECT_EQ(AmpTextWithin(40), "3200");
  EXPECT_EQ(AmpTextWithin(-40), "12.5");
  EXPECT_EQ(AmpTextWithin(GainOfAmp(kHighestAmp)), "3200");
  EXPECT_EQ(AmpTextWithin(GainOfAmp(kLowestAmp)), "12.5");
  for (const double gain : {-18.0, -0.5, 0.0, 3.0, 29.9}) {
    EXPECT_NEAR(GainOfAmp(AmpOfGain(gain)), gain, 1e-12) << gain;
  }
  EXPECT_DOUBLE_EQ(AmpOfGain(20), 1000);
}

}  // namespace
}  // namespace tarnwell
