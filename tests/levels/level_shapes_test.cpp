// The level overview under LevelRules::kEveryShape: a 16-bit stereo 44.1 kHz
// file is drawn exactly as the designed overview draws it; other shapes have 10 ms
// windows of their own rate, their first two channels (a mono file twice),
// and peaks placed on the same decibel scale.
#include "core/jobs/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

struct Drawn {
  LevelChannel channel;
  int t0, level0, t1, level1;
  bool operator==(const Drawn&) const = default;
};

class Recorder : public LevelPlotter {
 public:
  void ClearChart() override { segments.clear(); }
  void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) override {
    segments.push_back({channel, t0, level0, t1, level1});
  }
  std::vector<Drawn> segments;
};

std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

std::vector<Drawn> Scan(const std::string& file, double n, ShapeRefusal* refusal = nullptr,
                        bool stepsFreely = false) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), file);
  ScriptedHost host;
  host.stepsFreely = stepsFreely;
  Recorder recorder;
  const Outcome outcome =
      ScanLevels(dir.Path("in.wav"), LawAt(n), host, recorder, LevelRules::kEveryShape);
  if (refusal) *refusal = outcome.shape;
  EXPECT_EQ(outcome == RunOutcome::kCompleted, outcome.shape.problem == ShapeProblem::kNone);
  return recorder.segments;
}

TEST(LevelShapes, SixteenBitStereoIsDrawnAsTheDesignedOverviewDrawsIt) {
  const std::string file = Riff(Chunk("fmt ", FmtBody()) + Chunk("LIST", "INFO") +
                                Chunk("data", LoudSamples(2 * 441 * 300, 5)));
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), file);
  for (double n : {50.0, 100.0, 400.0}) {
    ScriptedHost host;
    Recorder designed;
    ASSERT_EQ(ScanLevels(dir.Path("in.wav"), LawAt(n), host, designed, LevelRules::kWindow),
              RunOutcome::kCompleted);
    EXPECT_EQ(Scan(file, n), designed.segments) << "N = " << n;
  }
}

// Every peak a 16-bit window can have, against the window's own scale
// written out: trunc(20 log10(2v) / 96.32 * 128), 0 for silence.
TEST(LevelShapes, LevelScaleIsTheSixteenBitOneAtEveryFullScale) {
  for (int v = 0; v <= 32768; ++v) {
    const int designed = v == 0 ? 0 : static_cast<int>(20 * std::log10(2.0 * v) / 96.32 * 128);
    ASSERT_EQ(LevelOf(v), designed) << v;
    ASSERT_EQ(LevelOf(v, 32768.0), designed) << v;
    ASSERT_EQ(LevelOf(v * 256.0, 8388608.0), designed) << v;
  }
  EXPECT_EQ(LevelOf(1.0, 1.0), 128);
  EXPECT_EQ(LevelOf(4.0, 1.0), 128);      // float beyond full scale stays on the chart
  EXPECT_EQ(LevelOf(1.0, 8388608.0), 0);  // below the 16-bit scale's step
  EXPECT_EQ(LevelOf(NAN, 1.0), 0);
}

// One window per rate / 100 frames; a mono file draws its channel twice.
TEST(LevelShapes, MonoFloatAt48kDrawsItsChannelAsBothCurves) {
  std::string samples;
  for (int k = 0; k < 480 * 10; ++k) {
    // Window w holds a peak of 2^-w.
    const float x = (k % 480 == 7) ? std::ldexp(1.0f, -(k / 480)) : 0.0f;
    samples += std::string(reinterpret_cast<const char*>(&x), 4);
  }
  const std::vector<Drawn> drawn =
      Scan(Riff(Chunk("fmt ", Format(3, 1, 48000, 32)) + Chunk("data", samples)), 100);
  ASSERT_EQ(drawn.size(), 20u);
  for (size_t w = 0; w < 10; ++w) {
    const Drawn& right = drawn[2 * w];
    const Drawn& left = drawn[2 * w + 1];
    EXPECT_EQ(right.t1, left.t1);
    EXPECT_EQ(right.level1, left.level1);
    EXPECT_EQ(left.t1, static_cast<int>(w * 50));
    EXPECT_EQ(left.level1, LevelOf(32768 >> w)) << "window " << w;
  }
}

TEST(LevelShapes, TwentyFourBitPeaksGoThroughTheLawAtTheirFullScale) {
  // Six channels at 96 kHz; the first two hold the peaks, the others are loud
  // and must not count.
  std::string samples;
  for (int k = 0; k < 960 * 4; ++k) {
    for (int channel = 0; channel < 6; ++channel) {
      int32_t s = channel >= 2 ? -8388608 : 0;
      if (k % 960 == 3 && channel == 0) s = 2097152;   // a quarter of full scale
      if (k % 960 == 5 && channel == 1) s = -8388608;  // full scale
      samples += Le32(static_cast<uint32_t>(s)).substr(0, 3);
    }
  }
  const std::vector<Drawn> drawn =
      Scan(Riff(Chunk("fmt ", Format(1, 6, 96000, 24)) + Chunk("data", samples)), 200);
  ASSERT_EQ(drawn.size(), 8u);
  // At N = 200 a quarter of full scale maps to half (-6 dB), full scale to full scale.
  EXPECT_EQ(drawn[1].level1, LevelOf(16384));
  EXPECT_EQ(drawn[0].level1, LevelOf(32768));
}

// As in the conversion, which maps with the first format chunk and copies a
// later one as it stands.
TEST(LevelShapes, FirstFormatChunkRules) {
  std::string samples;
  for (int k = 0; k < 480; ++k)
    samples += Le32(k == 9 ? 0x200000u : 0u).substr(0, 3) + std::string(3, '\0');
  const std::string adpcm = Format(2, 2, 48000, 4);
  ShapeRefusal refusal;
  const std::vector<Drawn> drawn = Scan(
      Riff(Chunk("fmt ", Format(1, 2, 48000, 24)) + Chunk("fmt ", adpcm) + Chunk("data", samples)),
      100, &refusal);
  EXPECT_EQ(refusal.problem, ShapeProblem::kNone);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1].level1, LevelOf(8192));  // a quarter of 24-bit full scale
}

// A long body read in parts at once draws what one pass draws, in the
// windows of its own rate, which straddle the blocks and the parts.
TEST(LevelShapes, LongBodyReadInPartsDrawsWhatOnePassDraws) {
  const std::string loud = LoudSamples((9 << 20) / 2 + 999, 11);
  const std::string file = Riff(Chunk("fmt ", Format(1, 2, 47999, 24)) + Chunk("data", loud) +
                                Chunk("LIST", "INFO") + Chunk("data", loud.substr(0, 6000)));
  const std::vector<Drawn> onePass = Scan(file, 300);
  ASSERT_GT(onePass.size(), 2000u);
  EXPECT_TRUE(Scan(file, 300, nullptr, true) == onePass);
}

TEST(LevelShapes, RefusedShapeIsDescribed) {
  ShapeRefusal refusal;
  EXPECT_TRUE(Scan(Riff(Chunk("fmt ", Format(1, 2, 48000, 24).substr(0, 12) + Le16(5) + Le16(24)) +
                        Chunk("data", std::string(60, '\0'))),
                   100, &refusal)
                  .empty());
  EXPECT_EQ(refusal.problem, ShapeProblem::kBlockAlign);
  EXPECT_EQ(refusal.count, 5u);
  EXPECT_EQ(refusal.expected, 6u);
  ASSERT_TRUE(refusal.fields);
  EXPECT_EQ(refusal.fields->tag, 1u);
  EXPECT_EQ(refusal.fields->bits, 24);
  EXPECT_EQ(refusal.fields->channels, 2);
  EXPECT_EQ(refusal.fields->rate, 48000u);
}

}  // namespace
}  // namespace tarnwell
