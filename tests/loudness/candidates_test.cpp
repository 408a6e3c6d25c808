// The candidate pass and the conversion's own meter give the figures that
// measuring each N on its own gives, bit for bit, however their work is
// spread over the cores and cut into stretches.
#include "core/loudness/candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/loudness/loudness.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

struct Shape {
  uint16_t tag, bits, channels;
};

// Steady tones, one near a quarter of the rate (whose true peaks lie between
// the samples, and which a filter that forgot its history would overshoot
// anywhere), and a few clicks, the loudest samples on the last channel.
std::string Programme(const Shape& shape, double seconds) {
  const double rate = 48000;
  std::string data;
  for (int n = 0; n < static_cast<int>(seconds * rate); ++n) {
    const double t = n / rate;
    for (int c = 0; c < shape.channels; ++c) {
      const double swell = 0.5 + 0.02 * std::sin(2 * std::numbers::pi * 0.4 * t + c);
      double x = swell * (std::sin(2 * std::numbers::pi * (233 + 97 * c) * t) * 0.5 +
                          0.4 * std::sin(2 * std::numbers::pi * 11993 * t));
      if (n % 52711 == 17) x = 0.3 + 0.1 * c;
      if (shape.tag == 3) {
        const float f = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        data += Le32(bits);
      } else {
        const double full = std::ldexp(1.0, shape.bits - 1);
        const int64_t s = std::llround(std::clamp(x * full, -full, full - 1));
        for (int k = 0; k < shape.bits / 8; ++k) data += static_cast<char>((s >> (8 * k)) & 0xFF);
      }
    }
  }
  return Riff(Chunk("fmt ", FmtBody(shape.tag, shape.channels, 48000, shape.bits)) +
              Chunk("data", data));
}

LoudnessFigures MeasuredAlone(const std::string& path, double amp) {
  ScriptedHost host;
  Measurement m;
  MeasureRequest request{false, {LawAt(amp)}, ShapeRules::kEveryShape};
  EXPECT_EQ(MeasureFile(path, request, host, m), RunOutcome::kCompleted);
  return m.after.at(0).figures;
}

class CandidatePassTest : public testing::TestWithParam<Shape> {};

TEST_P(CandidatePassTest, EachCandidateMeasuresAsItsNAlone) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Programme(GetParam(), 9));
  const std::vector<double> amps = {12.5, 70.7107, 100, 400, 1600, 3200};
  std::vector<CandidateSpec> specs;
  for (const double amp : amps) specs.push_back({LawAt(amp), amp == 100 || amp == 1600});
  ScriptedHost host;
  CandidateReading reading;
  ASSERT_EQ(MeasureCandidates(dir.Path("in.wav"), ShapeRules::kEveryShape, specs, host, reading),
            RunOutcome::kCompleted);
  ASSERT_EQ(reading.figures.size(), amps.size());
  for (size_t k = 0; k < amps.size(); ++k) {
    SCOPED_TRACE(amps[k]);
    const LoudnessFigures alone = MeasuredAlone(dir.Path("in.wav"), amps[k]);
    EXPECT_EQ(reading.figures[k].integratedLufs, alone.integratedLufs);
    if (specs[k].truePeak) {
      EXPECT_EQ(reading.figures[k].truePeakDbtp, alone.truePeakDbtp);
    } else {
      EXPECT_FALSE(reading.figures[k].truePeakDbtp) << "measured only where asked";
    }
    // The law is monotone: its result's sample peak is the law's image of
    // the source's own.
    EXPECT_NEAR(*reading.SamplePeakAt(LawAt(amps[k])), *alone.samplePeakDbfs, 1e-6);
  }
}

// Each candidate's gating blocks are those measure keeps for its N, to the
// last bit, so that an album pooled from them is the album measure gives.
TEST_P(CandidatePassTest, EachCandidatesBlocksAreThoseOfItsNAlone) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Programme(GetParam(), 3));
  const std::vector<double> amps = {50, 100, 800};
  std::vector<CandidateSpec> specs;
  for (const double amp : amps) specs.push_back({LawAt(amp)});
  ScriptedHost host;
  CandidateReading reading;
  ASSERT_EQ(MeasureCandidates(dir.Path("in.wav"), ShapeRules::kEveryShape, specs, host, reading),
            RunOutcome::kCompleted);
  ASSERT_EQ(reading.blocks.size(), amps.size());
  for (size_t k = 0; k < amps.size(); ++k) {
    SCOPED_TRACE(amps[k]);
    Measurement m;
    MeasureRequest request{false, {LawAt(amps[k])}, ShapeRules::kEveryShape};
    request.keepBlocks = true;
    ASSERT_EQ(MeasureFile(dir.Path("in.wav"), request, host, m), RunOutcome::kCompleted);
    ASSERT_FALSE(reading.blocks[k].stepMeans.empty());
    EXPECT_EQ(reading.blocks[k].stepMeans, m.after.at(0).blocks.stepMeans);
  }
}

// The conversion's own meter, fed as the samples are written, gives what
// measuring the written file gives; and it decides whether the file stays.
TEST_P(CandidatePassTest, TheConversionMeasuresWhatItWrites) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Programme(GetParam(), 9));
  for (const bool keep : {true, false}) {
    CandidateFigures judged;
    ResultMeter meter([&](const CandidateFigures& figures) {
      judged = figures;
      return keep;
    });
    ScriptedHost host;
    host.stepsFreely = true;
    const Outcome outcome = ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(500), host,
                                        ShapeRules::kEveryShape, &meter);
    EXPECT_EQ(outcome.ending, keep ? RunOutcome::kCompleted : RunOutcome::kFailed);
    ASSERT_TRUE(meter.Figures());
    EXPECT_EQ(meter.Figures()->integratedLufs, judged.integratedLufs);
    const LoudnessFigures alone = MeasuredAlone(dir.Path("in.wav"), 500);
    EXPECT_EQ(judged.integratedLufs, alone.integratedLufs);
    EXPECT_EQ(judged.truePeakDbtp, alone.truePeakDbtp);
    EXPECT_EQ(PathExists(dir.Path("out.wav")), keep);
    if (keep) {
      EXPECT_EQ(MeasuredAlone(dir.Path("out.wav"), 100).truePeakDbtp, judged.truePeakDbtp);
      std::remove(dir.Path("out.wav").c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CandidatePassTest,
                         testing::Values(Shape{1, 24, 2}, Shape{1, 16, 1}, Shape{3, 32, 2},
                                         Shape{1, 16, 6}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.channels) + "x" +
                                  std::to_string(info.param.bits) +
                                  (info.param.tag == 3 ? "float" : "");
                         });

// After the first minute the candidates far from the target are measured no
// further; the kept ones, and those that bracket the target, to the end.
TEST(CandidatePass, LeavesTheCandidatesFarFromTheTarget) {
  ScratchDir dir;
  const Shape mono{1, 16, 1};
  std::string wave = Programme(mono, 75);  // at 48 kHz: past the first minute
  WriteFileBytes(dir.Path("in.wav"), wave);
  std::vector<CandidateSpec> specs;
  std::vector<double> amps;
  for (int k = 0; k <= 16; ++k) {
    amps.push_back(12.5 * std::pow(2.0, k / 2.0));
    specs.push_back({LawAt(amps.back()), false, k == 0 || k == 16});
  }
  CandidateReading everyOne, near;
  ScriptedHost host;
  ASSERT_EQ(MeasureCandidates(dir.Path("in.wav"), ShapeRules::kEveryShape, specs, host, everyOne),
            RunOutcome::kCompleted);
  const double target = *everyOne.figures[5].integratedLufs + 0.5;  // between 5 and 6
  ASSERT_LT(target, *everyOne.figures[6].integratedLufs);
  ASSERT_EQ(
      MeasureCandidates(dir.Path("in.wav"), ShapeRules::kEveryShape, specs, host, near, target),
      RunOutcome::kCompleted);
  for (size_t k = 0; k < specs.size(); ++k) {
    SCOPED_TRACE(amps[k]);
    const bool bracketing = k >= 4 && k <= 7;
    if (specs[k].kept || bracketing) {
      EXPECT_EQ(near.figures[k].integratedLufs, everyOne.figures[k].integratedLufs);
    } else {
      EXPECT_FALSE(near.figures[k].integratedLufs);
    }
  }
  EXPECT_FALSE(near.figures[8].integratedLufs) << "the third above the target is left";
}

}  // namespace
}  // namespace tarnwell
