// The whole mapping checked against a second computation of the law written
// here from its design (Newton's solve, the knees and the four regions, step
// by step in double precision), so that a fault in core/ cannot hide behind a
// comparison of the code with itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernels/sample_mappers.h"
#include "core/law/gain_law.h"
#include "core/law/sample_laws.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

struct DesignedLaw {
  double n = 0;
  double a = 0;
  double b = 0;
  double c = 0;
  int kneePositive = 0;
  int kneeNegative = 0;
};

DesignedLaw SolveAsDesigned(double n) {
  DesignedLaw law;
  law.n = n;
  if (n <= 100) return law;
  const double u = 2 * n * 0.01 - 1;
  double k = 10.0;
  double kNext = k;
  for (int step = 1; step <= 20; ++step) {
    kNext = (k - 1) + ((k - 1) * u + 1) / (std::exp(k) - u);
    if (std::fabs(k - kNext) < 0.000001) break;
    k = kNext;
  }
  law.c = 32768.0 / kNext * 0.5;
  law.a = (32768.0 * 0.5 - law.c) * 100 / n;
  const double fullScaleLog = std::log(32768.0 - law.a) * law.c;
  law.b = 32768.0 - fullScaleLog;
  const double x0 = 3276800.0 / n * 0.5;
  law.kneePositive = static_cast<int>(x0);
  law.kneeNegative = static_cast<int>(65536.0 - x0);
  return law;
}

double LineAsDesigned(const DesignedLaw& law, int v) {
  return v * law.n * 0.01;
}

// ln(v - a) * c is rounded to a double before b is added.
double CurveAsDesigned(const DesignedLaw& law, int v) {
  const double product = std::log(v - law.a) * law.c;
  return product + law.b;
}

int MapAsDesigned(const DesignedLaw& law, int m) {
  const bool negative = m >= 32768;
  const int magnitude = negative ? 65536 - m : m;
  bool onLine = law.n <= 100;
  if (!onLine) onLine = negative ? m >= law.kneeNegative : m <= law.kneePositive;
  const double y = onLine ? LineAsDesigned(law, magnitude) : CurveAsDesigned(law, magnitude);
  return static_cast<int>(negative ? 65536 - y : y);
}

int MagnitudeAsDesigned(const DesignedLaw& law, int p) {
  if (law.n <= 100 || p <= law.kneePositive) return static_cast<int>(LineAsDesigned(law, p));
  return static_cast<int>(CurveAsDesigned(law, p));
}

// Reads `text` as the amplification field would and compares every raw value
// of the 16-bit law, its run table and its mapper, and every level (as the
// integer law and as the window's level scan take it), with the designed
// computation. Returns the first difference, or an empty text.
std::string FirstDifference(const std::string& text) {
  const double n = std::strtod(text.c_str(), nullptr);
  GainLaw law;
  if (ReadAmplification(law, text) != LawVerdict::kAccepted || law.ampPercent != n) {
    return "N = " + text + " was not read as " + std::to_string(n);
  }
  const DesignedLaw designed = SolveAsDesigned(n);
  const IntegerLaw sixteen(law, 16);
  const SampleTable table(law);
  std::vector<unsigned char> bytes = testing_support::EverySixteenBitValue();
  MakeSampleMapper(SampleFormat{}, law)->MapInPlace(bytes.data(), bytes.size());
  std::ostringstream difference;
  for (int m = 0; m < 65536; ++m) {
    const int expected = MapAsDesigned(designed, m);
    const int64_t mapped = sixteen.MapRaw(m);
    const int tabled = table[static_cast<uint16_t>(m)];
    const int written = bytes[2 * m] | bytes[2 * m + 1] << 8;
    if (mapped != expected || tabled != expected || written != expected) {
      difference << "N = " << text << ", raw " << m << ": designed " << expected << ", law "
                 << mapped << ", table " << tabled << ", mapper " << written;
      return difference.str();
    }
  }
  const int knee = n > 100 ? static_cast<int>(ComputeKnees(law).positive) : 0;
  for (int p = 0; p <= 32768; ++p) {
    const int expected = MagnitudeAsDesigned(designed, p);
    const int64_t mapped = sixteen.MapMagnitude(p);
    const int scanned = MapMagnitude(law, knee, p);
    if (mapped != expected || scanned != expected) {
      difference << "N = " << text << ", level " << p << ": designed " << expected << ", law "
                 << mapped << ", level scan " << scanned;
      return difference.str();
    }
  }
  return {};
}

struct BoundaryN {
  const char* text;
  const char* why;
};

class LawAgainstDesignTest : public testing::TestWithParam<BoundaryN> {};

TEST_P(LawAgainstDesignTest, EveryRawValueAndLevelMapsAsDesigned) {
  EXPECT_EQ(FirstDifference(GetParam().text), "") << GetParam().why;
}

// Where the line and the curve give different results right at a knee (or
// one step past it), a knee test off by one changes the output; these N are
// chosen so that each of the four neighbours of the two knees is such a place
// for some row.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, LawAgainstDesignTest,
    testing::Values(
        BoundaryN{"12.5", "lowest N: both full scales on the line alone"},
        BoundaryN{"50", "negative results round away from zero"},
        BoundaryN{"66.6", "N not exact in binary"}, BoundaryN{"99.99", "just below the curve"},
        BoundaryN{"100", "identity"},
        BoundaryN{"100.001", "solve ends at its step limit, curve far above the line"},
        BoundaryN{"100.01", "solve ends at its step limit"},
        BoundaryN{"100.1", "solve ends at its step limit; line and curve differ at both knees"},
        BoundaryN{"100.5", "curve meets the line within 0.0001"},
        BoundaryN{"101", "solve still ends at its step limit"},
        BoundaryN{"102", "stop test ends the solve a step early"},
        BoundaryN{"128", "integer knee 12800; curve differs from line at the negative knee"},
        BoundaryN{"160", "integer knee 10240; curve differs at the negative knee"},
        BoundaryN{"200", "integer knee 8192; curve differs one past the positive knee"},
        BoundaryN{"400", "integer knee 4096"},
        BoundaryN{"640", "integer knee 2560; curve differs at the negative knee"},
        BoundaryN{"1280", "integer knee 1280; curve differs at the negative knee"},
        BoundaryN{"2560", "integer knee 640; curve differs at the negative knee"},
        BoundaryN{"3200", "highest N, integer knee 512"},
        BoundaryN{"113", "knee between integers; curve differs one past the positive knee"},
        BoundaryN{"127", "knee between integers; curve differs at the positive knee"},
        BoundaryN{"150", "knee between integers; curve differs at the positive knee"},
        BoundaryN{"300", "knee between integers, both sides of the positive knee differ"},
        BoundaryN{"412.9", "knee between integers; curve differs at the negative knee"},
        BoundaryN{"1000", "knee between integers"},
        BoundaryN{"1531", "knee between integers; curve differs at the negative knee"},
        BoundaryN{"1905", "knee between integers; curve differs around both knees"},
        BoundaryN{"2207", "knee between integers; curve differs just inside the negative knee"}),
    [](const auto& info) {
      std::string name = std::string("N") + info.param.text;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

// A few hundred N spread evenly on a logarithmic scale over the whole range,
// each written with enough digits to read back as the same double.
TEST(LawAgainstDesign, SeededValuesAcrossTheRange) {
  std::mt19937 random(14);
  std::uniform_real_distribution<double> logN(std::log(12.5), std::log(3200.0));
  for (int i = 0; i < 300; ++i) {
    char text[32];
    const double n = std::clamp(std::exp(logN(random)), 12.5, 3200.0);
    std::snprintf(text, sizeof text, "%.17g", n);
    ASSERT_EQ(FirstDifference(text), "");
  }
}

}  // namespace
}  // namespace tarnwell
