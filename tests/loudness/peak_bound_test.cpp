// The peak bound that a ceiling is held to: never below the waveform the
// samples describe (rebuilt exactly, reconstruction.h), at any rate, for
// near-Nyquist tones and for what the curve makes of loud recordings, and
// never far above it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/kernels/loudness_forms.h"
#include "core/kernels/sample_mappers.h"
#include "core/loudness/loudness.h"
#include "core/loudness/meter.h"
#include "reconstruction.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using testing_support::ChannelOf;
using testing_support::LawAt;
using testing_support::ReconstructedPeak;

// What the bound may read above the waveform: the rise it allows between
// its points (0.042 dB) and the ripple of its interpolator.
constexpr double kMostAbove = 0.06;                // dB
constexpr double kMostAboveFullScaleNoise = 0.25;  // dB

double Db(double linear) {
  return 20 * std::log10(linear);
}

double BoundOf(const std::vector<float>& frames, int channels) {
  PeakBoundMeter meter(static_cast<size_t>(channels));
  meter.AddInterleaved(frames.data(), frames.size() / static_cast<size_t>(channels));
  double bound = 0;
  for (int c = 0; c < channels; ++c) bound = std::max(bound, meter.EndedBound(c));
  return bound;
}

// A tone of amplitude `amplitude` faded in and out over a tenth of a second
// each, its crests off the samples: its waveform's peak is the amplitude.
std::vector<float> FadedTone(uint32_t rate, double hz, double amplitude, double seconds,
                             double phase = 0.3183) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  const double fade = 0.1 * rate;
  std::vector<float> x(frames);
  for (size_t n = 0; n < frames; ++n) {
    const double edge = std::min<double>(n, frames - 1 - n);
    const double w = edge >= fade ? 1 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
    x[n] =
        static_cast<float>(amplitude * w * std::sin(2 * std::numbers::pi * hz * n / rate + phase));
  }
  return x;
}

struct ToneCase {
  uint32_t rate;
  double ofRate;  // the tone's frequency, as a share of the rate
};

class PeakBoundToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(PeakBoundToneTest, IsNeverBelowTheCrestOfATone) {
  const ToneCase& c = GetParam();
  const double amplitude = 0.7;
  const std::vector<float> x = FadedTone(c.rate, c.ofRate * c.rate, amplitude, 1.0);
  const double above = Db(BoundOf(x, 1) / amplitude);
  EXPECT_GE(above, 0.0);
  EXPECT_LE(above, kMostAbove);
}

INSTANTIATE_TEST_SUITE_P(Rates, PeakBoundToneTest,
                         testing::Values(ToneCase{44100, 997.0 / 44100}, ToneCase{44100, 0.25},
                                         ToneCase{44100, 20000.0 / 44100}, ToneCase{44100, 0.49},
                                         ToneCase{48000, 997.0 / 48000}, ToneCase{48000, 0.25},
                                         ToneCase{48000, 21000.0 / 48000}, ToneCase{48000, 0.49},
                                         ToneCase{96000, 0.25}, ToneCase{96000, 0.45},
                                         ToneCase{96000, 0.49}, ToneCase{192000, 0.25},
                                         ToneCase{192000, 0.45}, ToneCase{192000, 0.49},
                                         ToneCase{384000, 0.25}, ToneCase{384000, 0.47}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                           return std::to_string(info.param.rate) + "Hz" +
                                  std::to_string(
                                      static_cast<int>(std::lround(info.param.ofRate * 1000))) +
                                  "thousandthsOfTheRate";
                         });

// Where libebur128's interpolator stops (192 kHz and above) a quarter-rate
// tone whose samples miss its crests reads 3 dB low; the bound does not.
TEST(PeakBound, ReadsAQuarterRateToneAt192kHzWhereTheStandardMeterMissesIt) {
  const std::vector<float> x = FadedTone(192000, 48000, 0.5, 0.5, std::numbers::pi / 4);
  PeakMeter standard(192000, 1);
  standard.AddInterleaved(x.data(), x.size());
  EXPECT_LT(Db(standard.TruePeak(0) / 0.5), -2.9);
  EXPECT_GE(Db(BoundOf(x, 1) / 0.5), 0.0);
}

// Loud chords and noise bursts, 24-bit: what the curve bends the most.
std::string LoudBody(uint32_t rate, int channels, double seconds) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::string body;
  const size_t frames = static_cast<size_t>(seconds * rate);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int c = 0; c < channels; ++c) {
      double x = 0;
      for (const double f : {110.0, 220.0, 329.6, 1318.5, 2637.0, 7040.0})
        x += std::sin(2 * std::numbers::pi * f * t + f + c);
      const double burst = std::fmod(t, 0.25) < 0.03 ? noise(random) : 0.0;
      const double value = std::clamp(0.12 * x + 0.5 * burst, -1.0, 1.0);
      const int32_t sample = static_cast<int32_t>(std::lround(value * 8388607));
      for (int k = 0; k < 3; ++k) body += static_cast<char>((sample >> (8 * k)) & 0xFF);
    }
  }
  return body;
}

struct CurvedCase {
  uint32_t rate;
  double amp;
};

class PeakBoundCurveTest : public testing::TestWithParam<CurvedCase> {};

// The curve's compression puts content near Nyquist, which a 4x
// interpolator under-reads; the bound covers the rebuilt waveform, where
// the content of the last 1 % below Nyquist (which no converter plays at
// its level) fades out. Noise bent to full scale is all near-Nyquist
// content, which the bound over-reads by a little more than tones.
TEST_P(PeakBoundCurveTest, CoversTheRebuiltWaveformOfWhatTheCurveMakes) {
  const CurvedCase& c = GetParam();
  constexpr int kChannels = 2;
  SampleFormat format;
  format.containerBits = format.validBits = 24;
  format.channels = kChannels;
  format.rate = c.rate;
  format.blockAlign = 6;
  std::string body = LoudBody(c.rate, kChannels, 0.6);
  MakeSampleMapper(format, LawAt(c.amp))
      ->MapInPlace(reinterpret_cast<unsigned char*>(body.data()), body.size());
  std::vector<float> frames(body.size() / 3);
  DecodeSamples(format, reinterpret_cast<const unsigned char*>(body.data()), frames.size(),
                frames.data());
  double rebuilt = 0, tapered = 0;
  for (int channel = 0; channel < kChannels; ++channel) {
    rebuilt = std::max(rebuilt, ReconstructedPeak(ChannelOf(frames, kChannels, channel)));
    tapered = std::max(tapered, ReconstructedPeak(ChannelOf(frames, kChannels, channel), 0.49));
  }
  const double bound = BoundOf(frames, kChannels);
  EXPECT_GE(Db(bound / tapered), 0.0);
  EXPECT_LE(Db(bound / rebuilt), kMostAboveFullScaleNoise);
}

INSTANTIATE_TEST_SUITE_P(Rates, PeakBoundCurveTest,
                         testing::Values(CurvedCase{44100, 400}, CurvedCase{44100, 3200},
                                         CurvedCase{48000, 800}, CurvedCase{48000, 3200},
                                         CurvedCase{96000, 1600}, CurvedCase{192000, 3200}),
                         [](const testing::TestParamInfo<CurvedCase>& info) {
                           return std::to_string(info.param.rate) + "HzAtN" +
                                  std::to_string(static_cast<int>(info.param.amp));
                         });

// Every count of whole vectors, rows of them and rests, with a lone loud
// sample at each end.
TEST(LoudnessForms, EveryPeakBoundFormInterpolatesAsThePortableOne) {
  const std::vector<FinePeakForm> forms = FinePeakForms();
  const FineInterpolator& interpolator = FineInterpolatorOf();
  constexpr size_t kBefore = FineInterpolator::kHalfTaps;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  for (size_t count = 1; count < 150; ++count) {
    std::vector<float> x(2 * kBefore + count);
    for (float& sample : x) sample = value(random);
    x[kBefore] = -0.93f;
    x[kBefore + count - 1] = 0.97f;
    const float* first = x.data() + kBefore;
    std::vector<float> portable(count), midpoints(count);
    forms[0].midpoints(interpolator, first, count, portable.data());
    const float portablePeak = forms[0].peak(interpolator, first, count);
    EXPECT_GT(portablePeak, 0.0f);
    for (const FinePeakForm& form : forms) {
      form.midpoints(interpolator, first, count, midpoints.data());
      EXPECT_EQ(midpoints, portable) << form.name << ", " << count;
      EXPECT_EQ(form.peak(interpolator, first, count), portablePeak) << form.name << ", " << count;
    }
  }
}

// The bound as the forms give it over the whole signal at once, silence
// around it, nothing passed over.
double UnskippedBound(const std::vector<float>& samples) {
  const FinePeakForm form = FinePeakForms()[0];
  const FineInterpolator& in = FineInterpolatorOf();
  constexpr size_t kSilence = 2 * FineInterpolator::kHalfTaps + FineInterpolator::kTaps;
  std::vector<float> x(kSilence, 0.0f);
  x.insert(x.end(), samples.begin(), samples.end());
  x.resize(x.size() + 2 * kSilence, 0.0f);
  const size_t count = x.size() - 2 * FineInterpolator::kHalfTaps;
  std::vector<float> midpoints(count);
  form.midpoints(in, x.data() + FineInterpolator::kHalfTaps, count, midpoints.data());
  std::vector<float> z(FineInterpolator::kTaps, 0.0f);
  for (size_t j = 0; j < count; ++j) {
    z.push_back(x[FineInterpolator::kHalfTaps + j]);
    z.push_back(midpoints[j]);
  }
  float peak = 0;
  for (const float point : z) peak = std::max(peak, std::fabs(point));
  const size_t first = FineInterpolator::kTaps;
  peak = std::max(peak, form.peak(in, z.data() + first, z.size() - first));
  return peak * FineGridRise();
}

// A short burst at a quarter of the rate, its samples at 45 degrees of
// phase: they stay under the crest already met, the waveform between them
// rises above it. Wherever the burst falls against the stretches the meter
// judges, none of it is passed over.
TEST(PeakBound, AShortBurstWhoseCrestsLieBetweenItsSamplesIsNotPassedOver) {
  for (size_t at = 9600; at < 9600 + 64; at += 7) {
    std::vector<float> x = FadedTone(48000, 1000, 0.5, 0.1);
    x.resize(at, 0.01f);
    for (int n = 0; n < 40; ++n) {
      x.push_back(static_cast<float>(0.6 * std::sin(std::numbers::pi * (n / 2.0 + 0.25))));
    }
    x.resize(x.size() + 3000, -0.01f);
    PeakBoundMeter meter(1);
    meter.AddInterleaved(x.data(), x.size());
    EXPECT_GT(meter.EndedBound(0), 0.58) << at;
    EXPECT_EQ(meter.EndedBound(0), UnskippedBound(x)) << at;
  }
}

// Stretches passed over because they cannot lift the bound leave it as the
// whole computation gives it: a loud crest after a long quiet stretch, and
// a quiet stretch after it. And a meter primed with the frames before a
// stretch, as the candidate pass runs it, gives the same bound as one run
// through them all.
TEST(PeakBound, NeitherPassingOverQuietStretchesNorPrimingChangesIt) {
  std::vector<float> x = FadedTone(48000, 13000, 0.05, 0.5);
  const std::vector<float> loud = FadedTone(48000, 11000, 0.8, 0.3);
  x.insert(x.begin() + 8000, loud.begin(), loud.end());
  PeakBoundMeter whole(1);
  whole.AddInterleaved(x.data(), x.size());
  EXPECT_GT(whole.EndedBound(0), 0.8);
  EXPECT_EQ(whole.EndedBound(0), UnskippedBound(x));
  for (const size_t split : {size_t{8100}, size_t{20000}}) {
    PeakBoundMeter before(1), after(1);
    before.AddInterleaved(x.data(), split);
    after.PrimeInterleaved(x.data(), split);
    after.AddInterleaved(x.data() + split, x.size() - split);
    EXPECT_EQ(std::max(before.Bound(0), after.EndedBound(0)), whole.EndedBound(0)) << split;
  }
}

}  // namespace
}  // namespace tarnwell
