// The law for every sample format: the 16-bit law unchanged, the same law at
// other full scales, and the tabled logarithm giving exactly what the
// logarithm itself gives.
#include "core/kernels/sample_mappers.h"
#include "core/law/sample_laws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::EverySixteenBitValue;
using testing_support::LawAt;

const double kAmplifications[] = {12.5, 50,  66.6, 100, 100.001, 100.1,
                                  101,  150, 200,  300, 1000,    3200};

int64_t RawOf(int64_t s, int bits) {
  return s < 0 ? s + (int64_t{1} << bits) : s;
}

int64_t SignedOf(int64_t raw, int bits) {
  const int64_t full = int64_t{1} << (bits - 1);
  raw &= (int64_t{1} << bits) - 1;
  return raw >= full ? raw - 2 * full : raw;
}

// The 16-bit mapper, its run table and the law's tabled form give what the
// law gives for every value (law_oracle_test holds it to the design).
TEST(AnyFormatLaw, SixteenBitFormsAreTheLawForEveryValue) {
  for (double n : kAmplifications) {
    const GainLaw law = LawAt(n);
    const IntegerLaw sixteen(law, 16);
    const SampleTable table(law);
    std::vector<unsigned char> bytes = EverySixteenBitValue();
    MakeSampleMapper(SampleFormat{}, law)->MapInPlace(bytes.data(), bytes.size());
    for (int m = 0; m < 65536; ++m) {
      const int64_t designed = sixteen.MapRaw(m);
      ASSERT_EQ(sixteen.MapSigned(SignedOf(m, 16)) & 0xFFFF, designed) << "N " << n;
      ASSERT_EQ(table[static_cast<uint16_t>(m)], designed) << "N " << n << " m " << m;
      ASSERT_EQ(bytes[2 * m] | bytes[2 * m + 1] << 8, designed) << "N " << n << " m " << m;
    }
  }
}

// Every 24-bit value through the table equals the logarithm's own result.
TEST(AnyFormatLaw, TwentyFourBitTableGivesTheExactResultForEveryValue) {
  for (double n : {100.001, 100.1, 150.0, 200.0, 300.0, 3200.0}) {
    const IntegerLaw law(LawAt(n), 24);
    for (int64_t m = 0; m < (int64_t{1} << 24); ++m) {
      const int64_t exact = law.MapRaw(m);
      const int64_t tabled = RawOf(law.MapSigned(SignedOf(m, 24)), 24);
      if (tabled != exact) FAIL() << "N " << n << " raw " << m << ": " << tabled << " vs " << exact;
    }
  }
}

TEST(AnyFormatLaw, ThirtyTwoBitTableGivesTheExactResult) {
  std::mt19937_64 random(7);
  for (double n : kAmplifications) {
    const IntegerLaw law(LawAt(n), 32);
    for (int k = 0; k < 400000; ++k) {
      const int64_t m = static_cast<int64_t>(random() & 0xFFFFFFFF);
      ASSERT_EQ(RawOf(law.MapSigned(SignedOf(m, 32)), 32), law.MapRaw(m)) << "N " << n << " " << m;
    }
  }
}

// Full scale maps to full scale, -F stays -F above 100, and the curve never
// turns a sample's sign, at every width and at many N.
TEST(AnyFormatLaw, FullScaleIsKeptAtEveryWidth) {
  for (int bits : {8, 16, 24, 32}) {
    for (double n = 100.25; n <= 3200; n *= 1.013) {
      const IntegerLaw law(LawAt(n), bits);
      const int64_t f = law.FullScale();
      ASSERT_EQ(law.MapMagnitude(f), f) << bits << " bits, N " << n;
      ASSERT_EQ(SignedOf(law.MapRaw(f), bits), -f) << bits << " bits, N " << n;
      ASSERT_EQ(law.MapRaw(f - 1), f - 1) << bits << " bits, N " << n;
      ASSERT_EQ(law.MapSigned(-f) - 2 * f, -f) << bits << " bits, N " << n;
      ASSERT_EQ(law.MapSigned(f - 1), f - 1) << bits << " bits, N " << n;
    }
  }
}

struct WorkedValue {
  int bits;
  double n;
  int64_t in;
  int64_t out;
};

// Values that follow from the rule as the README writes it.
TEST(AnyFormatLaw, WorkedValuesAtOtherWidths) {
  const WorkedValue values[] = {
      {8, 200, 32, 64},
      {8, 200, -32, -64},
      {8, 200, 127, 127},
      {8, 200, -128, -128},
      {8, 50, -1, -1},
      {8, 50, 1, 0},
      {24, 200, 2097152, 4194304},
      {24, 200, -2097152, -4194304},
      {24, 50, 8388607, 4194303},
      {24, 50, -8388608, -4194304},
      {24, 200, 8388607, 8388607},
      {24, 200, -8388608, -8388608},
      {24, 200, 2097153, 4194305},
      {24, 200, -2097153, -4194306},
      {24, 200, 3000000, 5513136},
      {24, 200, -3000000, -5513137},
      {24, 200, -8388607, -8388608},
  };
  for (const WorkedValue& v : values) {
    const IntegerLaw law(LawAt(v.n), v.bits);
    EXPECT_EQ(SignedOf(law.MapRaw(RawOf(v.in, v.bits)), v.bits), v.out)
        << v.bits << " bits, N " << v.n << ", " << v.in;
  }
}

TEST(AnyFormatLaw, TwentyFourBitCurveIsTheSixteenBitCurveScaled) {
  // The coefficients scale with full scale: a and c by 256, b nearly so.
  const GainLaw sixteen = LawAt(200);
  const GainLaw wide = SolvedAtFullScale(sixteen, 8388608.0);
  EXPECT_NEAR(wide.coefC / sixteen.coefC, 256, 1e-9);
  EXPECT_NEAR(wide.coefA / sixteen.coefA, 256, 1e-9);
  // A 24-bit sample 256 times a 16-bit one comes out about 256 times as large.
  const IntegerLaw law(sixteen, 24);
  const IntegerLaw narrow(sixteen, 16);
  for (int m : {8193, 10000, 20000, 32767}) {
    EXPECT_NEAR(static_cast<double>(law.MapRaw(int64_t{m} * 256)) / 256,
                static_cast<double>(narrow.MapRaw(m)), 1.0);
  }
}

TEST(AnyFormatLaw, FloatFollowsTheCurveUnrounded) {
  const FloatLaw law(LawAt(200));
  EXPECT_EQ(law.Map(1.0), 1.0);
  EXPECT_EQ(law.Map(-1.0), -1.0);
  EXPECT_EQ(law.Map(0.25), 0.5);  // the knee, on the straight line
  EXPECT_EQ(law.Map(-0.1), -0.1 * 200 * 0.01);
  // Between samples the curve has no steps: unlike integers, no truncation.
  EXPECT_GT(law.Map(0.5000001), law.Map(0.5));
  // Beyond full scale it goes on along the logarithm, never clipped.
  EXPECT_GT(law.Map(2.0), 1.0);
  EXPECT_LT(law.Map(2.0), 2.0);
  EXPECT_GT(law.Map(1e30), law.Map(1e29));
  const GainLaw wide = SolvedAtFullScale(LawAt(200), 1.0);
  EXPECT_EQ(law.Map(0.75), std::log(0.75 - wide.coefA) * wide.coefC + wide.coefB);
}

TEST(AnyFormatLaw, FloatLeavesNanInfinityAndZeroAlone) {
  const FloatLaw law(LawAt(400));
  const double quiet = std::bit_cast<double>(uint64_t{0x7FF8000000001234});
  EXPECT_EQ(std::bit_cast<uint64_t>(law.Map(quiet)), 0x7FF8000000001234u);
  const float quietFloat = std::bit_cast<float>(uint32_t{0xFFC01234});
  EXPECT_EQ(std::bit_cast<uint32_t>(law.MapFloat(quietFloat)), 0xFFC01234u);
  EXPECT_EQ(law.Map(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(law.MapFloat(-std::numeric_limits<float>::infinity()),
            -std::numeric_limits<float>::infinity());
  // A signalling NaN keeps its bits through the mapper too.
  SampleFormat format;
  format.encoding = SampleEncoding::kFloat;
  format.containerBits = format.validBits = 32;
  unsigned char bytes[4] = {0x01, 0x00, 0x80, 0x7F};
  MakeSampleMapper(format, LawAt(400))->MapInPlace(bytes, 4);
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24, 0x7F800001u);
  EXPECT_TRUE(std::signbit(law.MapFloat(-0.0f)));
  EXPECT_EQ(law.MapFloat(-0.0f), 0.0f);
}

// The float table gives what rounding the exact double result gives.
TEST(AnyFormatLaw, FloatTableGivesTheRoundedExactResult) {
  std::mt19937 random(3);
  for (double n : kAmplifications) {
    const FloatLaw law(LawAt(n));
    for (int k = 0; k < 300000; ++k) {
      // Every bit pattern of magnitude 2^-8 .. 2^5, either sign.
      const uint32_t bits =
          static_cast<uint32_t>((random() & 0x80FFFFFF) | (119 + random() % 14) << 23);
      const float x = std::bit_cast<float>(bits);
      ASSERT_EQ(law.MapFloat(x), static_cast<float>(law.Map(x))) << "N " << n << " x " << x;
    }
  }
}

TEST(AnyFormatLaw, MapperForEveryFormatMapsWholeSamples) {
  const GainLaw law = LawAt(300);
  SampleFormat format;
  struct Case {
    SampleEncoding encoding;
    int bits;
  };
  for (const Case c : {Case{SampleEncoding::kInteger, 8}, Case{SampleEncoding::kInteger, 24},
                       Case{SampleEncoding::kInteger, 32}, Case{SampleEncoding::kFloat, 32},
                       Case{SampleEncoding::kFloat, 64}}) {
    format.encoding = c.encoding;
    format.containerBits = format.validBits = c.bits;
    std::vector<unsigned char> bytes(c.bits / 8 * 1000);
    std::mt19937 random(c.bits);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    if (c.encoding == SampleEncoding::kFloat) {
      for (size_t j = 0; j < bytes.size(); j += c.bits / 8) {
        const double x = std::uniform_real_distribution<double>(-1.5, 1.5)(random);
        const float f = static_cast<float>(x);
        if (c.bits == 32)
          std::memcpy(&bytes[j], &f, 4);
        else
          std::memcpy(&bytes[j], &x, 8);
      }
    }
    std::vector<unsigned char> mapped = bytes;
    MakeSampleMapper(format, law)->MapInPlace(mapped.data(), mapped.size());
    // Integer laws reach 32 bits; float samples only need the float law.
    const IntegerLaw integer(law, std::min(c.bits, 32));
    const FloatLaw real(law);
    for (size_t j = 0; j < bytes.size(); j += c.bits / 8) {
      if (c.encoding == SampleEncoding::kFloat) {
        if (c.bits == 32) {
          float in, out;
          std::memcpy(&in, &bytes[j], 4);
          std::memcpy(&out, &mapped[j], 4);
          ASSERT_EQ(out, static_cast<float>(real.Map(in)));
        } else {
          double in, out;
          std::memcpy(&in, &bytes[j], 8);
          std::memcpy(&out, &mapped[j], 8);
          ASSERT_EQ(out, real.Map(in));
        }
        continue;
      }
      int64_t in = 0, out = 0;
      for (int k = c.bits / 8 - 1; k >= 0; --k) {
        in = in << 8 | bytes[j + k];
        out = out << 8 | mapped[j + k];
      }
      if (c.bits == 8) {  // unsigned, offset 128
        in ^= 0x80;
        out ^= 0x80;
      }
      ASSERT_EQ(out, integer.MapRaw(in) & ((int64_t{1} << c.bits) - 1)) << c.bits << " bits";
    }
  }
}

}  // namespace
}  // namespace tarnwell
