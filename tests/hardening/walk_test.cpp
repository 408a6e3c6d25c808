// The walks of the conversion and of the level overview against an
// independent reading of the file, over the fuzz targets' seed files and the
// inputs fuzzing has found; and the amplification reader against its grammar.
#include <gtest/gtest.h>

#include <string>

#include "amplification_check.h"
#include "oracle.h"
#include "seeds.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using hardening::Seed;

class SeedTest : public testing::TestWithParam<Seed> {};

TEST_P(SeedTest, ConversionMatchesTheIndependentWalk) {
  ScratchDir dir;
  for (const char* amp : {"12.5", "66.6", "100", "100.1", "300", "3200"})
    EXPECT_EQ(hardening::CheckConversion(dir.path(), GetParam().bytes, amp), "") << "N = " << amp;
}

TEST_P(SeedTest, LevelOverviewMatchesTheIndependentWalk) {
  ScratchDir dir;
  for (const double n : {12.5, 100.0, 3200.0})
    EXPECT_EQ(hardening::CheckScan(dir.path(), GetParam().bytes, LawAt(n)), "") << "N = " << n;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedTest, testing::ValuesIn(hardening::WaveSeeds()),
                         [](const auto& info) { return info.param.name; });

class AmplificationTest : public testing::TestWithParam<std::string> {};

TEST_P(AmplificationTest, ReaderAndLawKeepTheirProperties) {
  EXPECT_EQ(hardening::CheckAmplification(GetParam()), "") << "text \"" << GetParam() << "\"";
}

INSTANTIATE_TEST_SUITE_P(Texts, AmplificationTest,
                         testing::ValuesIn(hardening::AmplificationSeeds()));

TEST(Amplification, EveryTwoBytesGiveAnAcceptedText) {
  for (int high = 0; high < 256; high += 5) {
    for (int low = 0; low < 256; low += 3) {
      const std::string text = hardening::AmplificationFor(high, low);
      GainLaw law;
      EXPECT_EQ(ReadAmplification(law, text), LawVerdict::kAccepted) << text;
    }
  }
}

}  // namespace
}  // namespace tarnwell
