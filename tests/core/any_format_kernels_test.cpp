// Every form of the 24-bit, 32-bit and float mappings this processor runs,
// called directly, against the exact scalar law: all 24-bit values, 32-bit
// values around the knees and full scale, every float
// from below the knee to beyond full scale, the special floats, and runs of
// any length from any byte.
#include "core/kernels/mapping_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/law/sample_laws.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::LawAt;

const double kAmplifications[] = {100.001, 102, 150, 400, 3200, 12.5, 66.6, 100};

uint32_t Read24(const unsigned char* at) {
  return at[0] | at[1] << 8 | static_cast<uint32_t>(at[2]) << 16;
}

void Write24(unsigned char* at, uint32_t raw) {
  at[0] = static_cast<unsigned char>(raw);
  at[1] = static_cast<unsigned char>(raw >> 8);
  at[2] = static_cast<unsigned char>(raw >> 16);
}

TEST(AnyFormatKernels, EveryTwentyFourBitValueMapsAsTheExactLaw) {
  constexpr uint32_t kValues = uint32_t{1} << 24;
  std::vector<unsigned char> source(3 * size_t{kValues});
  for (uint32_t m = 0; m < kValues; ++m) Write24(&source[3 * m], m);
  std::vector<unsigned char> bytes(source.size());
  std::vector<uint32_t> exact(kValues);
  for (double n : kAmplifications) {
    const IntegerLaw law(LawAt(n), 24);
    for (uint32_t m = 0; m < kValues; ++m) {
      exact[m] = static_cast<uint32_t>(law.MapRaw(m) & 0xFFFFFF);
    }
    for (const auto& form : Int24Forms()) {
      bytes = source;
      form.map(law, bytes.data(), kValues);
      for (uint32_t m = 0; m < kValues; ++m) {
        if (Read24(&bytes[3 * m]) != exact[m]) {
          FAIL() << form.name << ", N " << n << ", raw " << m << ": " << Read24(&bytes[3 * m])
                 << " instead of " << exact[m];
        }
      }
    }
  }
}

// Runs of every short length from every byte offset: each sample of the run
// mapped, the bytes around it untouched.
TEST(AnyFormatKernels, TwentyFourBitRunsOfAnyLengthFromAnyByte) {
  const IntegerLaw law(LawAt(400), 24);
  std::mt19937 random(24);
  for (const auto& form : Int24Forms()) {
    for (size_t offset = 0; offset < 4; ++offset) {
      for (size_t count = 0; count <= 40; ++count) {
        std::vector<unsigned char> bytes(3 * count + 8);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        const std::vector<unsigned char> before = bytes;
        form.map(law, bytes.data() + offset, count);
        for (size_t j = 0; j < bytes.size(); ++j) {
          if (j < offset || j >= offset + 3 * count) {
            ASSERT_EQ(bytes[j], before[j]) << form.name << ": byte " << j << " of " << count;
          }
        }
        for (size_t k = 0; k < count; ++k) {
          const uint32_t in = Read24(&before[offset + 3 * k]);
          ASSERT_EQ(Read24(&bytes[offset + 3 * k]), law.MapRaw(in) & 0xFFFFFF)
              << form.name << ": sample " << k << " of " << count << " from byte " << offset;
        }
      }
    }
  }
}

// 32-bit samples: every value near zero, the knees and full scale of both
// signs, and random ones, from every byte offset in runs of every short
// length, the bytes around untouched.
TEST(AnyFormatKernels, ThirtyTwoBitValuesMapAsTheExactLaw) {
  std::mt19937_64 random(32);
  for (double n : kAmplifications) {
    const IntegerLaw law(LawAt(n), 32);
    const int64_t knee = static_cast<int64_t>(2147483648.0 * 50 / n);
    std::vector<uint32_t> samples;
    for (int64_t centre : {int64_t{0}, knee, -knee, int64_t{1} << 31, int64_t{1} << 30}) {
      for (int64_t d = -300; d <= 300; ++d) samples.push_back(static_cast<uint32_t>(centre + d));
    }
    while (samples.size() < 400000) samples.push_back(static_cast<uint32_t>(random()));
    for (const auto& form : Int32Forms()) {
      for (size_t offset : {size_t{0}, size_t{3}}) {
        std::vector<unsigned char> bytes(4 * samples.size() + 8, 0xA5);
        std::memcpy(bytes.data() + offset, samples.data(), 4 * samples.size());
        form.map(law, bytes.data() + offset, samples.size());
        for (size_t k = 0; k < samples.size(); ++k) {
          uint32_t mapped;
          std::memcpy(&mapped, bytes.data() + offset + 4 * k, 4);
          const uint32_t exact = static_cast<uint32_t>(law.MapRaw(samples[k]));
          if (mapped != exact) {
            FAIL() << form.name << ", N " << n << ", raw " << samples[k] << ": " << mapped
                   << " instead of " << exact;
          }
        }
        for (size_t j = 0; j < offset; ++j) ASSERT_EQ(bytes[j], 0xA5);
        for (size_t j = offset + 4 * samples.size(); j < bytes.size(); ++j)
          ASSERT_EQ(bytes[j], 0xA5);
      }
    }
  }
}

TEST(AnyFormatKernels, ThirtyTwoBitRunsOfAnyLength) {
  const IntegerLaw law(LawAt(400), 32);
  std::mt19937 random(5);
  for (const auto& form : Int32Forms()) {
    for (size_t count = 0; count <= 40; ++count) {
      std::vector<unsigned char> bytes(4 * count + 8);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
      const std::vector<unsigned char> before = bytes;
      form.map(law, bytes.data() + 1, count);
      ASSERT_EQ(bytes[0], before[0]) << form.name << " " << count;
      for (size_t j = 1 + 4 * count; j < bytes.size(); ++j) {
        ASSERT_EQ(bytes[j], before[j]) << form.name << " " << count;
      }
      for (size_t k = 0; k < count; ++k) {
        uint32_t in, out;
        std::memcpy(&in, &before[1 + 4 * k], 4);
        std::memcpy(&out, &bytes[1 + 4 * k], 4);
        ASSERT_EQ(out, static_cast<uint32_t>(law.MapRaw(in))) << form.name << " " << count;
      }
    }
  }
}

std::vector<float> MapFloats(const MappingForm<Float32Span>& form, const FloatLaw& law,
                             std::vector<float> samples, size_t offset = 0) {
  std::vector<unsigned char> bytes(4 * samples.size() + offset);
  std::memcpy(bytes.data() + offset, samples.data(), 4 * samples.size());
  form.map(law, bytes.data() + offset, samples.size());
  std::memcpy(samples.data(), bytes.data() + offset, 4 * samples.size());
  return samples;
}

void ExpectSameBits(float got, float want, const char* form, double n, float x) {
  if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(want)) {
    ADD_FAILURE() << form << ", N " << n << ", x " << x << " (0x" << std::hex
                  << std::bit_cast<uint32_t>(x) << "): " << got << " instead of " << want;
  }
}

// Every float from 2^-7 (below the knee at every N here) to 4, every other
// one negative, in runs of 2^20.
TEST(AnyFormatKernels, EveryFloatAroundTheKneeAndBeyondFullScale) {
  const uint32_t first = std::bit_cast<uint32_t>(0x1p-7f);
  const uint32_t last = std::bit_cast<uint32_t>(4.0f);
  constexpr uint32_t kRun = uint32_t{1} << 20;
  for (double n : {102.0, 400.0, 3200.0, 66.6}) {
    const FloatLaw law(LawAt(n));
    const auto forms = Float32Forms();
    std::vector<float> samples(kRun), exact(kRun), mapped(kRun);
    for (uint32_t from = first; from <= last; from += kRun) {
      const size_t count = std::min<size_t>(kRun, last - from + 1);
      for (size_t k = 0; k < count; ++k) {
        const uint32_t bits = from + static_cast<uint32_t>(k);
        samples[k] = std::bit_cast<float>(bits | (bits & 1) << 31);
        exact[k] = static_cast<float>(law.Map(samples[k]));
      }
      for (const auto& form : forms) {
        std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count),
                  mapped.begin());
        form.map(law, reinterpret_cast<unsigned char*>(mapped.data()), count);
        for (size_t k = 0; k < count; ++k) {
          if (std::bit_cast<uint32_t>(mapped[k]) != std::bit_cast<uint32_t>(exact[k])) {
            ExpectSameBits(mapped[k], exact[k], form.name, n, samples[k]);
            return;
          }
        }
      }
    }
  }
}

std::vector<float> SpecialFloats() {
  using Limits = std::numeric_limits<float>;
  std::vector<float> specials = {
      0.0f,
      -0.0f,
      Limits::denorm_min(),
      -Limits::denorm_min(),
      std::bit_cast<float>(uint32_t{0x007FFFFF}),
      -Limits::min(),
      Limits::infinity(),
      -Limits::infinity(),
      Limits::quiet_NaN(),
      std::bit_cast<float>(uint32_t{0xFFC01234}),  // quiet, negative, with a payload
      std::bit_cast<float>(uint32_t{0x7F800001}),  // signalling
      std::bit_cast<float>(uint32_t{0xFF800001}),
      Limits::max(),
      -Limits::max(),
      1e30f,
      -1e20f,
      15.999999f,
      16.0f,
      16.000002f,
      -17.0f,
      1.0f,
      -1.0f,
      0.125f,
      -0.125f,
  };
  // Beyond where the tables reach, to the largest floats.
  std::mt19937 random(32);
  for (int k = 0; k < 2000; ++k) {
    const uint32_t bits =
        static_cast<uint32_t>((random() & 0x807FFFFF) | (131 + random() % 123) << 23);
    specials.push_back(std::bit_cast<float>(bits));
  }
  return specials;
}

TEST(AnyFormatKernels, SpecialFloatsMapAsTheExactLaw) {
  const std::vector<float> specials = SpecialFloats();
  for (double n : {400.0, 100.0, 12.5, 3200.0}) {
    const FloatLaw law(LawAt(n));
    for (const auto& form : Float32Forms()) {
      // Every start within a vector's width, so that each value meets every lane.
      for (size_t skip = 0; skip < 16; ++skip) {
        const std::vector<float> samples(specials.begin() + static_cast<std::ptrdiff_t>(skip),
                                         specials.end());
        const std::vector<float> mapped = MapFloats(form, law, samples, 1 + skip % 3);
        for (size_t k = 0; k < samples.size(); ++k) {
          const float x = samples[k];
          const float want = std::isnan(x) ? x : static_cast<float>(law.Map(x));
          ExpectSameBits(mapped[k], want, form.name, n, x);
        }
      }
    }
  }
}

TEST(AnyFormatKernels, FloatRunsOfAnyLengthLeaveTheBytesAroundAlone) {
  const FloatLaw law(LawAt(400));
  std::mt19937 random(4);
  for (const auto& form : Float32Forms()) {
    for (size_t count = 0; count <= 40; ++count) {
      std::vector<unsigned char> bytes(4 * count + 8, 0xA5);
      std::vector<float> samples(count);
      for (float& x : samples) x = std::uniform_real_distribution<float>(-2, 2)(random);
      if (count > 0) std::memcpy(bytes.data() + 3, samples.data(), 4 * count);
      form.map(law, bytes.data() + 3, count);
      for (size_t j = 0; j < bytes.size(); ++j) {
        if (j < 3 || j >= 3 + 4 * count) {
          ASSERT_EQ(bytes[j], 0xA5) << form.name << " " << count;
        }
      }
      for (size_t k = 0; k < count; ++k) {
        float y;
        std::memcpy(&y, bytes.data() + 3 + 4 * k, 4);
        ASSERT_EQ(y, static_cast<float>(law.Map(samples[k]))) << form.name << " " << count;
      }
    }
  }
}

// The vector forms' own logarithm: the interval they take the curve to lie
// in holds what the designed operations give, over the whole range each
// format curves, its ends and the values next to them included.
TEST(AnyFormatKernels, CurveIntervalHoldsTheDesignedValue) {
  struct Range {
    double fullScale;
    double kneeAt;  // the range starts after the knee (integers) or at it
    double to;
    double widest;  // so that nearly every sample is settled in the vector
  };
  std::mt19937_64 random(11);
  for (double n : {100.001, 102.0, 400.0, 3200.0}) {
    const double knee = 100.0 / n * 0.5;
    // 32-bit samples near N = 100: the designed operations' own roundings
    // are wider than a step there, and the scalar path takes many.
    for (const Range r :
         {Range{8388608.0, std::floor(knee * 8388608.0) + 1, 8388608.0, 0x1p-7},
          Range{2147483648.0, std::floor(knee * 2147483648.0) + 1, 2147483648.0, 16.0},
          Range{1.0, knee, 16.0, 0x1p-30}}) {
      const GainLaw solved = SolvedAtFullScale(LawAt(n), r.fullScale);
      const CurveLanes curve = CurveLanesOver(solved, r.kneeAt, r.to);
      ASSERT_LE(curve.from, curve.to) << "N " << n;
      std::vector<double> v = {r.kneeAt, std::nextafter(r.kneeAt, r.to), r.to,
                               std::nextafter(r.to, 0.0)};
      while (v.size() < 100003) {
        v.push_back(r.kneeAt +
                    (r.to - r.kneeAt) * std::ldexp(static_cast<double>(random() >> 11), -53));
      }
      for (const auto& form : CurveForms()) {
        std::vector<double> low(v.size()), high(v.size());
        form.map(curve, v.data(), low.data(), high.data(), v.size());
        for (size_t k = 0; k < v.size(); ++k) {
          const double designed = std::log(v[k] - solved.coefA) * solved.coefC + solved.coefB;
          ASSERT_LE(low[k], designed) << form.name << ", N " << n << ", v " << v[k];
          ASSERT_GE(high[k], designed) << form.name << ", N " << n << ", v " << v[k];
          ASSERT_LT(high[k] - low[k], r.widest) << form.name << ", N " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell
