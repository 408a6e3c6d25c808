// The meter's own parts: every vector form gives the portable form's results
// bit for bit, the figures do not depend on how the frames are cut into
// pieces, and the lanes of several streams are measured apart in one pass.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/kernels/loudness_forms.h"
#include "core/loudness/block_energies.h"
#include "core/loudness/meter.h"
#include "reference_meter.h"

namespace tarnwell {
namespace {

std::vector<float> Noise(size_t count, uint32_t seed, float scale = 0.8f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> samples(count);
  for (float& sample : samples) sample = value(random);
  return samples;
}

// Noise at full scale, and noise just above the smallest normal double,
// whose products fall below it, so that the flush to zero is taken; each in
// two calls, the memory carrying over.
TEST(LoudnessForms, EveryKWeightingFormFiltersAsThePortableOne) {
  const KWeighting filter = KWeightingAt(48000);
  const std::vector<KWeightForm> forms = KWeightForms();
  constexpr size_t kFrames = 6000;
  for (const KWeightForm& form : forms) {
    for (size_t lanes = form.width; lanes <= 3 * form.width; lanes += form.width) {
      for (const double scale : {1.0, 4e-308}) {
        const std::vector<float> noise = Noise(kFrames * lanes, 7);
        std::vector<double> in(noise.begin(), noise.end());
        for (double& x : in) x *= scale;
        std::vector<double> state[2], squares[2];
        for (int k = 0; k < 2; ++k) {
          state[k].assign(4 * lanes, 0.0);
          squares[k].assign(lanes, 0.0);
          const KWeightSpan span = k == 0 ? forms[0].filter : form.filter;
          span(filter, state[k].data(), in.data(), kFrames / 3, lanes, squares[k].data());
          span(filter, state[k].data(), in.data() + kFrames / 3 * lanes, kFrames - kFrames / 3,
               lanes, squares[k].data());
        }
        const std::string what = std::string(form.name) + ", " + std::to_string(lanes) +
                                 " lanes, scale " + std::to_string(scale);
        EXPECT_EQ(squares[0], squares[1]) << what;
        EXPECT_EQ(state[0], state[1]) << what;
      }
    }
  }
}

// Exactly as many bytes as the samples take, so that a form reading past
// them is caught by the sanitizers; every count of whole vectors and rests.
TEST(LoudnessForms, EveryDecode24FormGivesEachSampleOver2To23) {
  for (size_t count = 0; count < 70; ++count) {
    std::vector<unsigned char> bytes(3 * count);
    uint32_t state = 7 + static_cast<uint32_t>(count);
    for (unsigned char& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<unsigned char>(state >> 24);
    }
    // Both ends of the range where there is room for them.
    if (count > 1) {
      bytes[0] = 0x00, bytes[1] = 0x00, bytes[2] = 0x80;
      bytes[3] = 0xFF, bytes[4] = 0xFF, bytes[5] = 0x7F;
    }
    std::vector<float> expected(count);
    for (size_t k = 0; k < count; ++k) {
      int32_t value = bytes[3 * k] | bytes[3 * k + 1] << 8 | bytes[3 * k + 2] << 16;
      if (value >= 1 << 23) value -= 1 << 24;
      expected[k] = static_cast<float>(value / 8388608.0);
    }
    for (const Decode24Form& form : Decode24Forms()) {
      std::vector<float> out(count, 5.0f);
      form.decode(bytes.data(), count, out.data());
      EXPECT_EQ(out, expected) << form.name << ", " << count << " samples";
    }
  }
}

TEST(LoudnessForms, EveryTruePeakFormInterpolatesAsThePortableOne) {
  const std::vector<TruePeakForm> forms = TruePeakForms();
  for (const uint32_t rate : {44100u, 96000u, 192000u}) {
    const Interpolator interpolator = InterpolatorAt(rate);
    // Every count of whole vectors and rests, with a lone loud sample at each end.
    for (size_t count = 1; count < 40; ++count) {
      std::vector<float> x = Noise(interpolator.history + count, 11 + count, 0.5f);
      x[interpolator.history] = -0.93f;
      x.back() = 0.97f;
      const float* first = x.data() + interpolator.history;
      const PeakMagnitudes portable = forms[0].peaks(interpolator, first, count);
      EXPECT_EQ(portable.sample, 0.97f);
      for (const TruePeakForm& form : forms) {
        const PeakMagnitudes peaks = form.peaks(interpolator, first, count);
        EXPECT_EQ(peaks.sample, portable.sample) << form.name << " at " << rate << ", " << count;
        EXPECT_EQ(peaks.interpolated, portable.interpolated)
            << form.name << " at " << rate << ", " << count;
      }
    }
  }
}

// A sine between its samples: at a quarter of the rate and 45 degrees, the
// samples lie 3 dB below the crests, which the interpolator finds within
// what Tech 3341 allows (+0.2 dB, -0.4 dB).
TEST(PeakMeter, FindsTheCrestsBetweenTheSamples) {
  const size_t frames = 48000;
  std::vector<float> x(frames);
  for (size_t n = 0; n < frames; ++n) {
    x[n] = static_cast<float>(0.5 * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
  }
  PeakMeter meter(48000, 1);
  meter.AddInterleaved(x.data(), frames);
  EXPECT_NEAR(20 * std::log10(meter.SamplePeak(0)), 20 * std::log10(0.5) - 3.01, 0.01);
  const double above = 20 * std::log10(meter.TruePeak(0) / 0.5);
  EXPECT_GE(above, -0.4);
  EXPECT_LE(above, 0.2);
}

TEST(LoudnessMeter, FiguresDoNotDependOnHowTheFramesAreCutIntoPieces) {
  const int channels = 2;
  const uint32_t rate = 44100;
  std::vector<float> frames = Noise(size_t{channels} * rate * 12, 3, 0.3f);
  // A loud burst whose crests lie between the samples, cut in its middle by
  // the first piece below: its true peak needs the frames before the cut.
  constexpr size_t kBurst = 70001;
  for (size_t n = kBurst; n < kBurst + 8; ++n) {
    for (int c = 0; c < channels; ++c) {
      frames[channels * n + c] =
          static_cast<float>(0.9 * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4 + c));
    }
  }
  LoudnessMeter whole(channels, rate), pieces(channels, rate);
  whole.Add(frames.data(), frames.size() / channels);
  std::mt19937 random(5);
  std::uniform_int_distribution<size_t> length(1, 9000);
  for (size_t done = 0, total = frames.size() / channels; done < total;) {
    const size_t n = std::min(done == 0 ? kBurst + 4 : length(random), total - done);
    pieces.Add(frames.data() + done * channels, n);
    done += n;
  }
  const LoudnessFigures a = whole.Figures(), b = pieces.Figures();
  ASSERT_TRUE(a.integratedLufs && a.loudnessRangeLu);
  EXPECT_EQ(a.integratedLufs, b.integratedLufs);
  EXPECT_EQ(a.loudnessRangeLu, b.loudnessRangeLu);
  EXPECT_EQ(a.truePeakDbtpByChannel, b.truePeakDbtpByChannel);
  EXPECT_EQ(a.samplePeakDbfsByChannel, b.samplePeakDbfsByChannel);
}

// Three stereo streams side by side, fed as frames, as lanes and stream by
// stream: each stream's figures are those of a meter of its own.
TEST(BlockEnergies, StreamsSideBySideMeasureAsEachAlone) {
  const uint32_t rate = 48000;
  const size_t frames = rate * 5;
  const double gains[3] = {1.0, 0.25, 0.0};
  const std::vector<float> source = Noise(2 * frames, 9, 0.5f);
  std::vector<float> interleaved(6 * frames);
  for (size_t n = 0; n < frames; ++n) {
    for (size_t lane = 0; lane < 6; ++lane) {
      const float x = static_cast<float>(source[2 * n + lane % 2] * gains[lane / 2]);
      interleaved[6 * n + lane] = x;
    }
  }
  BlockEnergies together(rate, BlockEnergies::Streams(2, 3));
  together.AddInterleaved(interleaved.data(), frames);
  std::vector<std::vector<float>> own(3, std::vector<float>(2 * frames));
  for (size_t stream = 0; stream < 3; ++stream) {
    for (size_t k = 0; k < own[stream].size(); ++k) {
      own[stream][k] = interleaved[6 * (k / 2) + 2 * stream + k % 2];
    }
  }
  BlockEnergies byStream(rate, BlockEnergies::Streams(2, 3));
  const float* streams[3] = {own[0].data(), own[1].data(), own[2].data()};
  byStream.AddStreams(streams, frames);
  for (size_t stream = 0; stream < 3; ++stream) {
    BlockEnergies alone(rate, BlockEnergies::Streams(2, 1));
    alone.AddInterleaved(own[stream].data(), frames);
    EXPECT_EQ(together.StepEnergies(stream), alone.StepEnergies(0)) << stream;
    EXPECT_EQ(byStream.StepEnergies(stream), alone.StepEnergies(0)) << stream;
    EXPECT_EQ(together.StepEnergies(stream).size(), 50u);
  }
  ASSERT_TRUE(together.IntegratedLufs(0) && together.IntegratedLufs(1));
  EXPECT_NEAR(*together.IntegratedLufs(0) - *together.IntegratedLufs(1), 20 * std::log10(4.0),
              0.001);
  EXPECT_FALSE(together.IntegratedLufs(2));
}

// The filter itself, against the coefficients BS.1770-4 prints for 48 kHz
// (its tables 1 and 2), multiplied out into the one section: a shelf or a
// high-pass off in any digit that matters shows here.
TEST(KWeighting, IsTheStandardsFilterAt48kHz) {
  const double pb[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double pa[3] = {1.0, -1.69065929318241, 0.73248077421585};
  const double rb[3] = {1.0, -2.0, 1.0};
  const double ra[3] = {1.0, -1.99004745483398, 0.99007225036621};
  const auto product = [](const double* x, const double* y, int k) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      if (k - i >= 0 && k - i < 3) sum += x[i] * y[k - i];
    }
    return sum;
  };
  const KWeighting filter = KWeightingAt(48000);
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(filter.b[k], product(pb, rb, k), 1e-12) << "b" << k;
    EXPECT_NEAR(filter.a[k], product(pa, ra, k), 1e-12) << "a" << k;
  }
}

// A tone just above the absolute gate (-70 LUFS) has a loudness, as
// libebur128 gives it; one just below has none.
TEST(LoudnessMeter, AToneJustAboveTheAbsoluteGateHasALoudness) {
  constexpr uint32_t kRate = 48000;
  for (const double level : {-69.5, -70.5}) {
    // A 997 Hz tone: K-weighting lifts it by 0.69 dB, which the -0.691 offsets.
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, level / 20);
    std::vector<float> x(5 * kRate);
    for (size_t n = 0; n < x.size(); ++n) {
      x[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 997 * n / kRate));
    }
    LoudnessMeter meter(1, kRate);
    meter.Add(x.data(), x.size());
    const LoudnessFigures figures = meter.Figures();
    const std::optional<testing_support::ReferenceFigures> reference =
        testing_support::Libebur128Figures(x, 1, kRate);
    ASSERT_TRUE(reference);
    ASSERT_EQ(figures.integratedLufs.has_value(), level > -70) << level;
    ASSERT_EQ(reference->integratedLufs.has_value(), level > -70) << level;
    if (level > -70) {
      EXPECT_NEAR(*figures.integratedLufs, level, 0.05);
      EXPECT_NEAR(*figures.integratedLufs, *reference->integratedLufs, 0.01);
    }
  }
}

// Streams of several engines gathered into one part-way measure on as each
// would alone, bit for bit: the filters' memory, the step under way and the
// steps so far all move with them.
TEST(BlockEnergies, StreamsGatheredPartWayMeasureAsEachAlone) {
  constexpr uint32_t kRate = 44100;
  const size_t frames = 3 * kRate + 1234;
  const std::vector<float> a = Noise(2 * frames, 21, 0.4f), b = Noise(frames, 22, 0.6f);
  BlockEnergies stereo(kRate, BlockEnergies::Streams(2, 1)),
      mono(kRate, BlockEnergies::Streams(1, 1));
  BlockEnergies stereoAlone = stereo, monoAlone = mono;
  const size_t split = kRate + 777;  // inside a step
  stereo.AddInterleaved(a.data(), split);
  mono.AddInterleaved(b.data(), split);
  BlockEnergies both = BlockEnergies::Gather(kRate, {{&mono, 0}, {&stereo, 0}});
  const float* rest[2] = {b.data() + split, a.data() + 2 * split};
  both.AddStreams(rest, frames - split);
  stereoAlone.AddInterleaved(a.data(), frames);
  monoAlone.AddInterleaved(b.data(), frames);
  EXPECT_EQ(both.StepEnergies(0), monoAlone.StepEnergies(0));
  EXPECT_EQ(both.StepEnergies(1), stereoAlone.StepEnergies(0));
  EXPECT_EQ(both.IntegratedLufs(1), stereoAlone.IntegratedLufs(0));
}

}  // namespace
}  // namespace tarnwell
