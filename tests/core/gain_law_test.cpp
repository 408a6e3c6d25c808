/*
 * Checks the amplification law from the typed text down to the mapped sample. A text is read into
 * a GainLaw, whose coefficients and knees are compared with worked values; the law is then applied
 * through IntegerLaw, the free MapMagnitude and SampleTable, which have to agree. Samples travel
 * as raw 16-bit values, so -1 is 65535 and -32768 is 32768. The last tests read the text through a
 * scripted host and check what a refusal leaves in the law and which message it shows.
 */
#include "core/law/gain_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/law/sample_laws.h"
#include "core/run/host.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::ReadLawAsHost;

// The number passes through std::to_string, so the law holds `n` rounded to six decimals. EXPECT
// is used because ASSERT cannot return from a function with a result; after a refusal the test
// goes on with whatever the law holds.
GainLaw Accepted(double n) {
  GainLaw law;
  EXPECT_EQ(ReadAmplification(law, std::to_string(n)), LawVerdict::kAccepted);
  return law;
}

// A signed 16-bit sample through the law at 16 bits.
int MapSigned(const GainLaw& law, int s) {
  // The mask turns -1000 into raw 64536, and the cast turns a raw result such as 63536 back into
  // -2000.
  return static_cast<int16_t>(IntegerLaw(law, 16).MapRaw(s & 0xFFFF));
}

// One row of worked results for `n` percent. Both knees are raw values: at 300 the line ends at
// 3276800 / 300 * 0.5 = 5461.33, stored as 5461, and on the negative side at 65536 - 5461.33 =
// 60074.67, stored as 60074, which is sample -5462.
struct WorkedValues {
  double n;
  int steps;
  double c, a, b;
  int kneePositive, kneeNegative;
};

class WorkedValuesTest : public testing::TestWithParam<WorkedValues> {};

TEST_P(WorkedValuesTest, CoefficientsStepsAndKnees) {
  const WorkedValues& w = GetParam();
  const GainLaw law = Accepted(w.n);
  EXPECT_EQ(SolveSteps(w.n), w.steps);
  // The table gives ten significant digits.
  EXPECT_NEAR(law.coefC, w.c, std::fabs(w.c) * 1e-9);
  EXPECT_NEAR(law.coefA, w.a, std::fabs(w.a) * 1e-9);
  // B is negative in four of the five rows; without fabs the tolerance would be negative too and
  // no value could pass.
  EXPECT_NEAR(law.coefB, w.b, std::fabs(w.b) * 1e-9);
  const Knees knees = ComputeKnees(law);
  EXPECT_EQ(knees.positive, w.kneePositive);
  EXPECT_EQ(knees.negative, w.kneeNegative);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkedValuesTest,
    testing::Values(WorkedValues{150, 15, 13040.10907, 2229.26062, -101893.9633, 10922, 54613},
                    WorkedValues{200, 14, 8605.884099, 3889.057951, -55621.89925, 8192, 57344},
                    WorkedValues{300, 13, 6158.47459, 3408.50847, -30586.51391, 5461, 60074},
                    WorkedValues{400, 12, 5230.718871, 2788.320282, -21151.68903, 4096, 61440},
                    WorkedValues{3200, 9, 2765.237218, 425.5863369, 4053.40407, 512, 65024}));

// `amp` is the percentage as typed; `in` and `out` are signed samples.
struct SampleCase {
  const char* amp;
  int in;
  int out;
};

class MapSampleTest : public testing::TestWithParam<SampleCase> {};

TEST_P(MapSampleTest, SignedSampleMapsAsGiven) {
  GainLaw law;
  ASSERT_EQ(ReadAmplification(law, GetParam().amp), LawVerdict::kAccepted);
  EXPECT_EQ(MapSigned(law, GetParam().in), GetParam().out);
}

// Fractions are cut off the raw value, so positive results round toward zero and negative ones
// away from it: at 12.5, 7 gives 0.875 and becomes 0, while -7 gives 65535.125, raw 65535, which
// is -1. The knees are also uneven: at 300, 5462 is already on the curve and gives 16385, but
// -5462 is still on the line and gives -16386.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, MapSampleTest,
    testing::Values(SampleCase{"100", 32767, 32767}, SampleCase{"100", -32768, -32768},
                    SampleCase{"100", -1, -1}, SampleCase{"50", 1, 0}, SampleCase{"50", -1, -1},
                    SampleCase{"50", 3, 1}, SampleCase{"50", -3, -2},
                    SampleCase{"50", 32767, 16383}, SampleCase{"50", -32767, -16384},
                    SampleCase{"50", -32768, -16384}, SampleCase{"12.5", 7, 0},
                    SampleCase{"12.5", 8, 1}, SampleCase{"12.5", -7, -1},
                    SampleCase{"12.5", -8, -1}, SampleCase{"12.5", 32767, 4095},
                    SampleCase{"12.5", -32768, -4096}, SampleCase{"200", 1000, 2000},
                    SampleCase{"200", -1000, -2000}, SampleCase{"200", 8192, 16384},
                    SampleCase{"200", -8192, -16384}, SampleCase{"200", 8193, 16385},
                    SampleCase{"200", -8193, -16386}, SampleCase{"200", 10000, 19402},
                    SampleCase{"200", -10000, -19403}, SampleCase{"200", 32767, 32767},
                    SampleCase{"200", -32767, -32768}, SampleCase{"200", -32768, -32768},
                    SampleCase{"300", 5461, 16383}, SampleCase{"300", 5462, 16385},
                    SampleCase{"300", -5462, -16386}, SampleCase{"300", -5463, -16389},
                    SampleCase{"3200", 1, 32}, SampleCase{"3200", -1, -32},
                    SampleCase{"3200", 512, 16384}, SampleCase{"3200", 513, 16415},
                    SampleCase{"3200", -513, -16416}, SampleCase{"3200", 32767, 32767},
                    SampleCase{"3200", -32768, -32768},
                    // Just above 100 the solve runs out of steps and the curve starts a
                    // little above the line.
                    SampleCase{"100.1", 16367, 16383}, SampleCase{"100.1", 16368, 16385},
                    SampleCase{"100.001", 16383, 16383}, SampleCase{"100.001", 16384, 16394}));

// Levels are magnitudes without a sign, so 32768 is a valid input, one more than the highest
// positive sample.
struct MagnitudeCase {
  double n;
  int in;
  int out;
};

class MapMagnitudeTest : public testing::TestWithParam<MagnitudeCase> {};

// As the integer law maps a peak, and as the window's level scan does.
TEST_P(MapMagnitudeTest, LevelMapsAsGiven) {
  const GainLaw law = Accepted(GetParam().n);
  // At or below 100 there is no curve, and a knee of 0 must not matter: at 12.5 the level 32704
  // still maps by the line to 4088.
  const int knee = law.ampPercent > 100 ? static_cast<int>(ComputeKnees(law).positive) : 0;
  EXPECT_EQ(IntegerLaw(law, 16).MapMagnitude(GetParam().in), GetParam().out);
  EXPECT_EQ(MapMagnitude(law, knee, GetParam().in), GetParam().out);
}

// At 400 the line would take 8192 to 32768; the curve, which begins above 4096, holds it at 23805.
INSTANTIATE_TEST_SUITE_P(
    Levels, MapMagnitudeTest,
    testing::Values(MagnitudeCase{200, 0, 0}, MagnitudeCase{200, 64, 128},
                    MagnitudeCase{200, 8192, 16384}, MagnitudeCase{200, 8256, 16511},
                    MagnitudeCase{200, 32704, 32748}, MagnitudeCase{200, 32768, 32768},
                    MagnitudeCase{400, 8192, 23805}, MagnitudeCase{3200, 64, 2048},
                    MagnitudeCase{3200, 8192, 28823}, MagnitudeCase{12.5, 32704, 4088},
                    MagnitudeCase{100, 32768, 32768}));

// The solve stops at step 20 without settling. A and B are then large and negative while C is
// large and positive, and they nearly cancel in the curve, so the tolerances are absolute here.
TEST(GainLaw, SolveRunsOutOfStepsJustAbove100) {
  const GainLaw law = Accepted(100.1);
  EXPECT_EQ(SolveSteps(100.1), 20);
  EXPECT_NEAR(law.coefC, 3909995.8, 0.1);
  EXPECT_NEAR(law.coefA, -3889722.1, 0.1);
  EXPECT_NEAR(law.coefB, -59329716, 1);
}

// Every accepted N above 100, sampled finely: full scale stays full scale on
// both sides, and the negative full-scale sample never turns positive.
TEST(GainLaw, FullScaleIsExactAcrossTheRange) {
  // Each step grows N by about 0.07 percent, giving some five thousand values. The messages print
  // the N stored in the law, since the text rounds `n` to six decimals.
  for (double n = 100.001; n <= 3200; n = n * 1.0007 + 0.0001) {
    GainLaw law;
    ASSERT_EQ(ReadAmplification(law, std::to_string(n)), LawVerdict::kAccepted);
    const IntegerLaw sixteen(law, 16);
    // The two sides catch opposite errors. A curve ending a hair above 32768 would make the raw
    // result 32767, a positive sample; one ending a hair below would cut the magnitude to 32767.
    ASSERT_EQ(sixteen.MapRaw(32768), 32768) << "N = " << law.ampPercent;
    ASSERT_EQ(sixteen.MapMagnitude(32768), 32768) << "N = " << law.ampPercent;
    const int knee = static_cast<int>(ComputeKnees(law).positive);
    ASSERT_EQ(MapMagnitude(law, knee, 32768), 32768) << "N = " << law.ampPercent;
  }
  // The line alone serves this range, and -32768 shrinks to no less than -4096 at 12.5; only its
  // sign is checked.
  for (double n = 12.5; n <= 100; n += 0.37) {
    const GainLaw law = Accepted(n);
    ASSERT_LT(MapSigned(law, -32768), 0) << "N = " << n;
  }
}

// The mapping is monotone and stays within 16 bits for every raw value.
TEST(GainLaw, MappingIsMonotoneWithinSixteenBits) {
  for (double n : {12.5, 66.6, 99.99, 100.0, 100.001, 100.5, 150.0, 777.7, 3200.0}) {
    const IntegerLaw sixteen(Accepted(n), 16);
    // One below the lowest sample, so that the first comparison holds. Equal neighbours are
    // allowed, because at 12.5 several inputs share one output.
    int previous = -32769;
    for (int s = -32768; s <= 32767; ++s) {
      const int64_t r = sixteen.MapRaw(s & 0xFFFF);
      // The range is checked on the 64-bit result, before the cast below could hide an overflow by
      // wrapping it.
      ASSERT_GE(r, 0);
      ASSERT_LE(r, 65535);
      const int signedR = static_cast<int16_t>(r);
      ASSERT_GE(signedR, previous) << "N = " << n << ", s = " << s;
      previous = signedR;
    }
  }
}

TEST(SampleTable, AgreesWithTheLawForEveryRawValue) {
  for (double n : {12.5, 66.6, 100.0, 100.1, 200.0, 300.0, 3200.0}) {
    const GainLaw law = Accepted(n);
    const SampleTable table(law);
    const IntegerLaw sixteen(law, 16);
    for (int m = 0; m < 65536; ++m) {
      ASSERT_EQ(table[static_cast<uint16_t>(m)], sixteen.MapRaw(m)) << n << " " << m;
    }
  }
}

TEST(SampleTable, MapsWholeSamplesAndLeavesALoneByte) {
  const SampleTable table(Accepted(200));
  // 1000, -1000, then a lone byte.
  unsigned char bytes[] = {0xE8, 0x03, 0x18, 0xFC, 0x7F};
  table.MapInPlace(bytes, sizeof bytes);
  // 2000 is 0x07D0 and -2000 is 0xF830, low byte first; the fifth byte has no partner and stays
  // 0x7F.
  const unsigned char expected[] = {0xD0, 0x07, 0x30, 0xF8, 0x7F};
  EXPECT_TRUE(std::equal(bytes, bytes + 5, expected));
}

struct TextCase {
  const char* text;
  LawVerdict verdict;
  double n;  // N afterwards, starting from 250
};

class AmplificationTextTest : public testing::TestWithParam<TextCase> {};

// Starting from 250 shows whether a refused text still stored its number.
TEST_P(AmplificationTextTest, VerdictAndStoredValue) {
  GainLaw law;
  ASSERT_EQ(ReadAmplification(law, "250"), LawVerdict::kAccepted);
  EXPECT_EQ(ReadAmplification(law, GetParam().text), GetParam().verdict);
  EXPECT_EQ(law.ampPercent, GetParam().n);
}

// A number out of range is stored although it is refused, even when it overflows to infinity. A
// text that is not wholly a number leaves 250: "1,000" is not read as 1.
INSTANTIATE_TEST_SUITE_P(Texts, AmplificationTextTest,
                         testing::Values(TextCase{"100", LawVerdict::kAccepted, 100},
                                         TextCase{"  150  ", LawVerdict::kAccepted, 150},
                                         TextCase{"2e2", LawVerdict::kAccepted, 200},
                                         TextCase{"12.5", LawVerdict::kAccepted, 12.5},
                                         TextCase{"3200", LawVerdict::kAccepted, 3200},
                                         TextCase{"12.49", LawVerdict::kOutOfRange, 12.49},
                                         TextCase{"3200.5", LawVerdict::kOutOfRange, 3200.5},
                                         TextCase{"1e400", LawVerdict::kOutOfRange, HUGE_VAL},
                                         TextCase{"-1e400", LawVerdict::kOutOfRange, -HUGE_VAL},
                                         TextCase{"", LawVerdict::kNotANumber, 250},
                                         TextCase{"abc", LawVerdict::kNotANumber, 250},
                                         TextCase{"1,000", LawVerdict::kNotANumber, 250}));

// After the refusal the law is mixed: N is 5000 while A, B and C still belong to 200. Code that
// goes on after a refusal must not map with it.
TEST(ReadLawAsHost, RangeRefusalKeepsCoefficientsAndShowsItsMessage) {
  GainLaw law;
  testing_support::ScriptedHost boxes;
  ASSERT_EQ(ReadLawAsHost(law, "200", boxes), Reason::kNone);
  const GainLaw before = law;
  EXPECT_EQ(ReadLawAsHost(law, "5000", boxes), Reason::kOutOfRange);
  EXPECT_EQ(law.ampPercent, 5000);
  EXPECT_EQ(law.coefA, before.coefA);
  EXPECT_EQ(law.coefB, before.coefB);
  EXPECT_EQ(law.coefC, before.coefC);
  EXPECT_EQ(boxes.boxes, std::vector<std::string>{testing_support::Said(Reason::kOutOfRange)});
}

TEST(ReadLawAsHost, TextThatIsNotANumberChangesNothing) {
  GainLaw law;
  testing_support::ScriptedHost boxes;
  ASSERT_EQ(ReadLawAsHost(law, "400", boxes), Reason::kNone);
  const GainLaw before = law;
  // The text is a 4 followed by two letters O, so a reader that stopped at the first bad character
  // would have taken it as 4.
  EXPECT_EQ(ReadLawAsHost(law, "4OO", boxes), Reason::kNotANumber);
  EXPECT_EQ(law.ampPercent, before.ampPercent);
  EXPECT_EQ(law.coefC, before.coefC);
  EXPECT_EQ(boxes.boxes, std::vector<std::string>{testing_support::Said(Reason::kNotANumber)});
}

// The curve is not used at or below 100, so its coefficients are not solved again: C still belongs
// to 300 while N is 80.
TEST(ReadLawAsHost, AcceptedValueAtOrBelow100KeepsOldCoefficients) {
  GainLaw law;
  testing_support::ScriptedHost boxes;
  ASSERT_EQ(ReadLawAsHost(law, "300", boxes), Reason::kNone);
  const double c = law.coefC;
  EXPECT_EQ(ReadLawAsHost(law, "80", boxes), Reason::kNone);
  EXPECT_EQ(law.ampPercent, 80);
  EXPECT_EQ(law.coefC, c);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace tarnwell
