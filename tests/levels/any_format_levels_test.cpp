// The level overview of every PCM WAVE shape: a 16-bit stereo 44.1 kHz file
// is drawn exactly as the designed overview draws it; other shapes have 10 ms
// windows of their own rate, their first two channels (a mono file twice),
// and peaks placed on the same decibel scale.
#include "core/jobs/any_format_levels.h"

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

std::vector<Drawn> Scan(const std::string& file, double n, std::string* refusal = nullptr) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), file);
  ScriptedHost host;
  Recorder recorder;
  const Outcome outcome = ScanLevelsAnyFormat(dir.Path("in.wav"), LawAt(n), host, recorder);
  const std::string said = outcome.Refusal();
  if (refusal) *refusal = said;
  EXPECT_EQ(outcome == RunOutcome::kCompleted, said.empty());
  return recorder.segments;
}

TEST(AnyFormatLevels, SixteenBitStereoIsDrawnAsTheDesignedOverviewDrawsIt) {
  const std::string file = Riff(Chunk("fmt ", FmtBody()) + Chunk("LIST", "INFO") +
                                Chunk("data", LoudSamples(2 * 441 * 300, 5)));
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), file);
  for (double n : {50.0, 100.0, 400.0}) {
    ScriptedHost host;
    Recorder designed;
    ASSERT_EQ(ScanLevels(dir.Path("in.wav"), LawAt(n), host, designed), RunOutcome::kCompleted);
    EXPECT_EQ(Scan(file, n), designed.segments) << "N = " << n;
  }
}

TEST(AnyFormatLevels, LevelScaleIsTheSixteenBitOneAtEveryFullScale) {
  for (int v : {0, 1, 2, 8, 127, 128, 16367, 16368, 32731, 32732, 32768}) {
    EXPECT_EQ(LevelOnScale(v, 32768.0), LevelOf(v)) << v;
    EXPECT_EQ(LevelOnScale(v * 256.0, 8388608.0), LevelOf(v)) << v;
  }
  EXPECT_EQ(LevelOnScale(1.0, 1.0), 128);
  EXPECT_EQ(LevelOnScale(4.0, 1.0), 128);      // float beyond full scale stays on the chart
  EXPECT_EQ(LevelOnScale(1.0, 8388608.0), 0);  // below the 16-bit scale's step
  EXPECT_EQ(LevelOnScale(NAN, 1.0), 0);
}

// One window per rate / 100 frames; a mono file draws its channel twice.
TEST(AnyFormatLevels, MonoFloatAt48kDrawsItsChannelAsBothCurves) {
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

TEST(AnyFormatLevels, TwentyFourBitPeaksGoThroughTheLawAtTheirFullScale) {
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

TEST(AnyFormatLevels, RefusedShapeIsDescribed) {
  std::string refusal;
  EXPECT_TRUE(Scan(Riff(Chunk("fmt ", Format(1, 2, 48000, 24).substr(0, 12) + Le16(5) + Le16(24)) +
                        Chunk("data", std::string(60, '\0'))),
                   100, &refusal)
                  .empty());
  EXPECT_EQ(refusal,
            "format tag 0x0001, 24 bits, 2 channels, 48000 Hz: its block align 5 is not "
            "channels x bytes per sample (6)");
}

}  // namespace
}  // namespace tarnwell
