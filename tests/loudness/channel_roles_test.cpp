// Channels weighted by the speaker they feed: the extensible format's mask
// names it (front and centre 1.0, side and back surrounds 1.41, the LFE
// left out), as ffmpeg's ebur128 filter weighs the files it writes; a mono
// file heard from two loudspeakers, as libebur128 and ffmpeg measure it.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/loudness/block_energies.h"
#include "core/loudness/loudness.h"
#include "external_tools.h"
#include "reference_meter.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

struct WeightCase {
  const char* name;
  int channels;
  uint32_t mask;
  std::vector<double> weights;
};

class ChannelWeightTest : public testing::TestWithParam<WeightCase> {};

TEST_P(ChannelWeightTest, FollowTheSpeakerTheMaskNames) {
  const WeightCase& c = GetParam();
  EXPECT_EQ(ChannelWeights(c.channels, c.mask, false), c.weights);
}

constexpr double kS = 1.41;

INSTANTIATE_TEST_SUITE_P(
    Masks, ChannelWeightTest,
    testing::Values(WeightCase{"TwoPointOne", 3, 0x0B, {1, 1, 0}},
                    WeightCase{"ThreePointZero", 3, 0x07, {1, 1, 1}},
                    WeightCase{"Quad", 4, 0x33, {1, 1, kS, kS}},
                    WeightCase{"FourPointZero", 4, 0x107, {1, 1, 1, kS}},
                    WeightCase{"FivePointOne", 6, 0x3F, {1, 1, 1, 0, kS, kS}},
                    WeightCase{"FivePointOneSide", 6, 0x60F, {1, 1, 1, 0, kS, kS}},
                    WeightCase{"SixPointZero", 6, 0x707, {1, 1, 1, kS, kS, kS}},
                    WeightCase{"SevenPointOne", 8, 0x63F, {1, 1, 1, 0, kS, kS, kS, kS}},
                    // Front centres and the ones above count as fronts.
                    WeightCase{"WideFrontsAndHeights", 5, 0x40C0 | 0x3, {1, 1, 1, 1, 1}},
                    // Channels past the mask's bits, and a file without a mask, as the
                    // channel count says.
                    WeightCase{"MaskShorterThanTheChannels", 6, 0x3, {1, 1, 1, 0, kS, kS}},
                    WeightCase{"NoMask", 3, 0, {1, 1, 1}},
                    WeightCase{"NoMaskSixChannels", 6, 0, {1, 1, 1, 0, kS, kS}}),
    [](const testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

TEST(ChannelWeights, DualMonoCountsAMonoFileTwice) {
  EXPECT_EQ(ChannelWeights(1, 0, true), std::vector<double>{2.0});
  EXPECT_EQ(ChannelWeights(1, 0x4, true), std::vector<double>{2.0});
  // Only a mono file has one channel to play twice.
  EXPECT_EQ(ChannelWeights(2, 0, true), (std::vector<double>{1, 1}));
}

// ffmpeg writes each layout as an extensible file with its mask: a tone of
// its own level on each channel, so that every weight shows.
std::string ChannelsExpression(int channels) {
  std::string expression;
  for (int c = 0; c < channels; ++c) {
    char one[96];
    std::snprintf(one, sizeof one, "%s%.2f*sin(2*PI*%d*t)*(0.8+0.2*sin(2*PI*0.7*t))",
                  c == 0 ? "" : "|", 0.08 + 0.05 * c, 300 + 170 * c);
    expression += one;
  }
  return expression;
}

std::optional<double> FfmpegIntegrated(const std::string& path, const std::string& options = "") {
  const std::string log = Output("ffmpeg -nostdin -hide_banner -nostats -i " + Quoted(path) +
                                 " -af ebur128=framelog=0" + options + " -f null - 2>&1");
  const size_t at = log.find("I:", log.find("Summary:"));
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(log.c_str() + at + 2, nullptr);
}

Measurement MeasureOf(const std::string& path, bool dualMono = false) {
  Measurement m;
  ScriptedHost host;
  MeasureRequest request{true, {}, ShapeRules::kEveryShape};
  request.dualMono = dualMono;
  const Outcome outcome = MeasureFile(path, request, host, m);
  EXPECT_EQ(outcome, RunOutcome::kCompleted) << static_cast<int>(outcome.shape.problem);
  return m;
}

struct Layout {
  const char* name;  // ffmpeg's
  int channels;
  uint32_t mask;
};

class MaskedLayoutTest : public testing::TestWithParam<Layout> {};

// ffmpeg prints a tenth: within 0.1 LU of its figure.
TEST_P(MaskedLayoutTest, MeasuresAsFfmpegWeighsItsSpeakers) {
  if (const char* missing = MissingTool({"ffmpeg"}))
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
  const Layout& layout = GetParam();
  ScratchDir dir;
  const std::string path = dir.Path("layout.wav");
  ASSERT_EQ(Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" +
                  ChannelsExpression(layout.channels) + "':s=48000:d=6:c=" + layout.name +
                  "\" -c:a pcm_s24le " + Quoted(path)),
            0);
  const Measurement m = MeasureOf(path);
  ASSERT_EQ(m.format.channels, layout.channels);
  EXPECT_EQ(m.format.channelMask, layout.mask);
  const std::optional<double> theirs = FfmpegIntegrated(path);
  ASSERT_TRUE(theirs && m.source->integratedLufs);
  EXPECT_NEAR(*m.source->integratedLufs, *theirs, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MaskedLayoutTest,
                         testing::Values(Layout{"2.1", 3, 0x0B}, Layout{"3.0", 3, 0x07},
                                         Layout{"quad", 4, 0x33}, Layout{"4.0", 4, 0x107},
                                         Layout{"5.1", 6, 0x3F}, Layout{"5.1(side)", 6, 0x60F},
                                         Layout{"6.0", 6, 0x707}, Layout{"7.1", 8, 0x63F}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return "Layout" + name;
                         });

// A mono recording for stereo playback: 3 dB louder than the one channel,
// exactly as libebur128's dual-mono channel, and as ffmpeg's dualmono.
TEST(DualMono, MeasuresAMonoFileAsHeardFromTwoLoudspeakers) {
  ScratchDir dir;
  const std::string path = dir.Path("mono.wav");
  constexpr uint32_t kRate = 48000;
  std::vector<float> frames;
  std::string data;
  for (uint32_t n = 0; n < 5 * kRate; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double x = 0.2 * std::sin(2 * std::numbers::pi * 500 * t) * (0.7 + 0.3 * std::sin(t));
    const int16_t sample = static_cast<int16_t>(std::lround(x * 32767));
    data += Le16(static_cast<uint16_t>(sample));
    frames.push_back(static_cast<float>(sample / 32768.0));
  }
  WriteFileBytes(path, Riff(Chunk("fmt ", FmtBody(1, 1, kRate, 16)) + Chunk("data", data)));
  const Measurement single = MeasureOf(path);
  const Measurement dual = MeasureOf(path, true);
  ASSERT_TRUE(single.source->integratedLufs && dual.source->integratedLufs);
  EXPECT_NEAR(*dual.source->integratedLufs - *single.source->integratedLufs, 10 * std::log10(2.0),
              1e-9);
  const std::optional<ReferenceFigures> reference =
      Libebur128Figures(frames, 1, kRate, {EBUR128_DUAL_MONO});
  ASSERT_TRUE(reference && reference->integratedLufs);
  EXPECT_NEAR(*dual.source->integratedLufs, *reference->integratedLufs, 0.01);
  if (!MissingTool({"ffmpeg"})) {
    const std::optional<double> theirs = FfmpegIntegrated(path, ":dualmono=true");
    ASSERT_TRUE(theirs);
    EXPECT_NEAR(*dual.source->integratedLufs, *theirs, 0.1);
  }
}

}  // namespace
}  // namespace tarnwell
