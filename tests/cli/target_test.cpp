// convert --target-lufs over recordings of every kind: the written file,
// measured anew by libebur128 (tarnwell-cli measure), is on the target or at
// the ceiling, and the run read its source at most three times.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using nlohmann::json;

constexpr double kRate = 48000;
// What the manual promises, written out so that a looser search is caught.
constexpr double kPromisedTolerance = 0.05;
constexpr int kPromisedReads = 3;
// Where the ceiling binds: the overs between the samples change as the curve
// compresses them, and a few more conversions may be needed to meet it.
constexpr int kPromisedCeilingReads = 6;
// ffmpeg's true peak comes with three decimals of a linear figure.
constexpr double kFfmpegReading = 0.02;  // dB

// A waveform at full scale 1.0: channel, time in seconds.
using Signal = std::function<double(int, double)>;

// Syllables of noisy tone with pauses between words, at `level`: speech
// of sorts, with a high crest factor.
Signal Speech(double level) {
  return [level](int channel, double t) {
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.7 * t));
    const double word = std::fmod(t, 1.3) < 0.9 ? 1.0 : 0.05;
    const double pitch = 140 + 25 * std::sin(2 * std::numbers::pi * 0.3 * t);
    const double voice = std::sin(2 * std::numbers::pi * pitch * t) +
                         0.5 * std::sin(2 * std::numbers::pi * 3 * pitch * t + channel) +
                         0.25 * std::sin(2 * std::numbers::pi * 7 * pitch * t);
    return level * syllable * syllable * word * voice / 1.75;
  };
}

// Dense chords over a beat, loud and compressed: music of sorts.
Signal Music(double level) {
  return [level](int channel, double t) {
    double x = 0;
    for (const double f : {110.0, 164.8, 220.0, 277.2, 329.6, 659.3, 1318.5, 2637.0})
      x += std::sin(2 * std::numbers::pi * f * t + 0.7 * channel + f);
    const double beat = 0.75 + 0.25 * std::cos(2 * std::numbers::pi * 2 * t);
    return level * beat * x / 5;
  };
}

// A minute and more of quiet tone, then loud noise: the first minute says
// little of the whole, whose loudness the loud part makes.
Signal QuietFirstMinute() {
  return [](int channel, double t) {
    if (t < 61) return 0.005 * std::sin(2 * std::numbers::pi * 440 * t);
    uint32_t n = static_cast<uint32_t>(std::llround(t * kRate)) * 2 + channel;
    n = (n ^ 61) ^ (n >> 16);
    n *= 9;
    n ^= n >> 4;
    n *= 0x27d4eb2d;
    n ^= n >> 15;
    return 0.2 * (static_cast<double>(n) / 4294967296.0 - 0.5);
  };
}

// A tone over a large DC offset: the curve squeezes the offset towards full
// scale, and the tone with it, so that the loudness rises with N and then
// falls.
Signal DcUnderATone() {
  return [](int, double t) { return 0.4 + 0.1 * std::sin(2 * std::numbers::pi * 440 * t); };
}

struct Shape {
  int bits;
  bool isFloat;
  int channels;
};

std::string Encoded(double x, const Shape& shape) {
  x = std::clamp(x, -1.0, 1.0);
  if (shape.isFloat) {
    const float value = static_cast<float>(x);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return Le32(bits);
  }
  const double full = std::ldexp(1.0, shape.bits - 1);
  const int64_t value = std::clamp<int64_t>(std::llround(x * full), -full, full - 1);
  // 8-bit samples are unsigned, 128 being silence.
  if (shape.bits == 8) return std::string(1, static_cast<char>(value + 128));
  std::string bytes;
  for (int k = 0; k < shape.bits / 8; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
  return bytes;
}

std::string WaveOf(const Signal& signal, const Shape& shape, double seconds) {
  std::string data;
  const int frames = static_cast<int>(seconds * kRate);
  for (int n = 0; n < frames; ++n) {
    for (int c = 0; c < shape.channels; ++c) data += Encoded(signal(c, n / kRate), shape);
  }
  const uint16_t tag = shape.isFloat ? 3 : 1;
  return Riff(Chunk("fmt ", FmtBody(tag, static_cast<uint16_t>(shape.channels), 48000,
                                    static_cast<uint16_t>(shape.bits))) +
              Chunk("data", data));
}

std::optional<json> OnlyJsonLine(const std::string& text) {
  const size_t end = text.find('\n');
  if (end == std::string::npos || end + 1 != text.size()) return std::nullopt;
  return json::parse(text.substr(0, end));
}

enum class Expect { kOnTarget, kAtCeiling, kRefused };

struct TargetCase {
  const char* name;
  Signal signal;
  Shape shape;
  double seconds;
  double target;
  std::optional<double> ceiling;
  Expect expect;
  bool byDefault = false;  // the ceiling is the one a target keeps without the option
};

class TargetResult : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetResult, WrittenFileMeasuresOnTargetAfterAtMostThreeReads) {
  const TargetCase& c = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(c.signal, c.shape, c.seconds));
  std::vector<std::string> args = {"convert",       dir.Path("in.wav"),       dir.Path("out.wav"),
                                   "--target-lufs", std::to_string(c.target), "--json"};
  if (c.ceiling && !c.byDefault) {
    args.insert(args.end(), {"--max-true-peak", std::to_string(*c.ceiling)});
  } else if (!c.ceiling) {
    args.insert(args.end(), {"--max-true-peak", "none"});
  }
  const Finished run = RunCli(args);
  const std::optional<json> line = OnlyJsonLine(run.out);
  ASSERT_TRUE(line) << run.out << run.err;
  const json& target = (*line)["target"];
  const int promised = c.expect == Expect::kAtCeiling ? kPromisedCeilingReads : kPromisedReads;
  EXPECT_LE(target["passes"].get<int>(), promised) << target;
  if (c.expect == Expect::kRefused) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_FALSE(PathExists(dir.Path("out.wav")));
    EXPECT_EQ(target["passes"], 1) << "the candidates alone tell a target out of reach";
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  // The file as written, measured anew.
  const Finished measured = RunCli({"measure", dir.Path("out.wav"), "--json"});
  ASSERT_EQ(measured.status, 0) << measured.err;
  const std::optional<json> figures = OnlyJsonLine(measured.out);
  ASSERT_TRUE(figures) << measured.out;
  const double lufs = (*figures)["source"]["integrated_lufs"].get<double>();
  const double truePeak = (*figures)["source"]["true_peak_dbtp"].get<double>();
  const double bound = (*figures)["source"]["true_peak_bound_dbtp"].get<double>();
  // The run reports the figures of what it wrote, not of an estimate.
  EXPECT_DOUBLE_EQ(target["integrated_lufs"].get<double>(), lufs);
  EXPECT_DOUBLE_EQ(target["true_peak_dbtp"].get<double>(), truePeak);
  EXPECT_DOUBLE_EQ(target["true_peak_bound_dbtp"].get<double>(), bound);
  if (c.ceiling) {
    // The ceiling holds by the bound, and so by the meters that read less.
    EXPECT_LE(bound, *c.ceiling);
    EXPECT_LE(truePeak, *c.ceiling);
    if (const std::optional<double> ffmpeg = FfmpegTruePeak(dir.Path("out.wav"))) {
      EXPECT_LE(*ffmpeg, *c.ceiling + kFfmpegReading);
    }
  }
  if (c.expect == Expect::kOnTarget) {
    EXPECT_NEAR(lufs, c.target, kPromisedTolerance);
    EXPECT_EQ(target["target_met"], true);
    // And by ffmpeg's own measurement, which prints a tenth.
    if (const std::optional<double> ffmpeg = FfmpegIntegrated(dir.Path("out.wav"))) {
      EXPECT_NEAR(*ffmpeg, c.target, 0.1);
    }
  } else {
    EXPECT_GE(bound, *c.ceiling - kPromisedTolerance);
    EXPECT_LT(lufs, c.target);
    EXPECT_EQ(target["ceiling_binds"], true);
  }
}

const Shape kStereo24 = {24, false, 2};
const Shape kStereo16 = {16, false, 2};
const Shape kStereoFloat = {32, true, 2};
const Shape kMono24 = {24, false, 1};
const Shape kMono16 = {16, false, 1};

INSTANTIATE_TEST_SUITE_P(
    Sources, TargetResult,
    testing::Values(
        TargetCase{"QuietSpeech24", Speech(0.03), kStereo24, 8, -16, -1, Expect::kOnTarget},
        TargetCase{"LoudMusic24", Music(0.9), kStereo24, 8, -14, std::nullopt, Expect::kOnTarget},
        TargetCase{"LoudMusicDown16", Music(0.9), kStereo16, 8, -23, std::nullopt,
                   Expect::kOnTarget},
        TargetCase{"Speech16", Speech(0.2), kStereo16, 8, -16, -1, Expect::kOnTarget},
        TargetCase{"MusicFloat", Music(0.3), kStereoFloat, 8, -16, -1, Expect::kOnTarget},
        TargetCase{"SpeechMono", Speech(0.05), kMono24, 8, -19, -2, Expect::kOnTarget},
        TargetCase{"SpeechNeedsTheCeiling", Speech(0.4), kStereo24, 8, -8, -3, Expect::kAtCeiling},
        TargetCase{"LoudMusicHeldByTheDefaultCeiling", Music(0.9), kStereo24, 8, -6, -1,
                   Expect::kAtCeiling, true},
        TargetCase{"DcOffsetUnderATone", DcUnderATone(), kMono24, 12, -23, std::nullopt,
                   Expect::kOnTarget},
        TargetCase{"DcOffsetUnderAToneRisingSide", DcUnderATone(), kMono24, 12, -30, std::nullopt,
                   Expect::kOnTarget},
        TargetCase{"QuietFirstMinute", QuietFirstMinute(), kMono16, 91, -6, std::nullopt,
                   Expect::kOnTarget},
        TargetCase{"OutOfReach", Speech(0.001), kStereo16, 8, -3, std::nullopt, Expect::kRefused}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

// A sound shorter than one 400 ms block has no loudness to measure: said
// so in its own words and JSON code, never called silence.
TEST(TargetRefusal, AFileShorterThanOneBlockIsTooShortToMeasure) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(Speech(0.3), kStereo24, 0.3));
  const Finished run = RunCli(
      {"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--target-lufs", "-16", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  const std::optional<json> line = OnlyJsonLine(run.out);
  ASSERT_TRUE(line) << run.out << run.err;
  EXPECT_EQ((*line)["target"]["verdict"], "too_short") << *line;
  EXPECT_EQ((*line)["error"]["code"], "target_too_short") << *line;
  EXPECT_NE(run.err.find("too short to measure"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("silence"), std::string::npos) << run.err;
}

// Loudness that moves with N in steps, as an 8-bit law's few levels make it
// around a quiet tone, may have no N within the tolerance; only there does
// the search end unsettled, and it then names the closest N below, whose
// result lies within one such step. The same tone in 16 or 24 bits, and a
// louder one in 8, have steps fine enough to meet the target.
struct StepCase {
  const char* name;
  double level;
  Shape shape;
  double target;
  bool settles;
};

class TargetSteps : public testing::TestWithParam<StepCase> {};

Signal Tone(double level) {
  return [level](int, double t) { return level * std::sin(2 * std::numbers::pi * 440 * t); };
}

TEST_P(TargetSteps, UnsettledOnlyWhereTheLawsStepsAreCoarserThanTheTolerance) {
  const StepCase& c = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(Tone(c.level), c.shape, 3));
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--target-lufs",
                               std::to_string(c.target), "--json"});
  const std::optional<json> line = OnlyJsonLine(run.out);
  ASSERT_TRUE(line) << run.out << run.err;
  const json& target = (*line)["target"];
  EXPECT_LE(target["passes"].get<int>(), kPromisedReads) << target;
  if (c.settles) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(target["verdict"], "found") << target;
    EXPECT_NEAR(target["integrated_lufs"].get<double>(), c.target, kPromisedTolerance);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  EXPECT_EQ(target["verdict"], "not_settled") << target;
  EXPECT_EQ((*line)["error"]["code"], "target_not_settled") << *line;
  const std::string named = "the closest below is --amp ";
  const size_t at = run.err.find(named);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string amp =
      run.err.substr(at + named.size(), run.err.find('\n', at) - at - named.size());
  // The named N as measure gives it: the figures the run reported, under the
  // target by more than the tolerance but by less than one step.
  const Finished measured = RunCli({"measure", dir.Path("in.wav"), "--amp", amp, "--json"});
  ASSERT_EQ(measured.status, 0) << measured.err;
  const std::optional<json> figures = OnlyJsonLine(measured.out);
  ASSERT_TRUE(figures) << measured.out;
  const double lufs = (*figures)["after"]["integrated_lufs"].get<double>();
  EXPECT_DOUBLE_EQ(target["integrated_lufs"].get<double>(), lufs) << amp;
  EXPECT_LT(lufs, c.target - kPromisedTolerance) << amp;
  EXPECT_GT(lufs, c.target - 0.3) << amp;
  EXPECT_EQ(target["amp"], std::stod(amp)) << target;
}

const Shape kMono8 = {8, false, 1};

INSTANTIATE_TEST_SUITE_P(Depths, TargetSteps,
                         testing::Values(StepCase{"QuietTone8", 0.03, kMono8, -20, false},
                                         StepCase{"QuietTone8Higher", 0.03, kMono8, -17.03, false},
                                         StepCase{"QuietTone16", 0.03, kMono16, -20, true},
                                         StepCase{"QuietTone24", 0.03, kMono24, -20, true},
                                         StepCase{"LouderTone8", 0.1, kMono8, -17.03, true}),
                         [](const testing::TestParamInfo<StepCase>& info) {
                           return info.param.name;
                         });

// The candidates, their true peaks in stretches and the result's meter are
// spread over as many threads as there are cores: on one core they must
// come to the same N, the same figures and the same bytes.
TEST(TargetCores, OneCoreAndEveryCoreWriteTheSameFileAndFigures) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(Music(0.9), kStereo24, 14));
  const std::string run = " convert " + ShellQuoted(dir.Path("in.wav")) + " ";
  const std::string options = " --target-lufs -9 --max-true-peak -1 --json";
  const Finished alone = RunShell("taskset -c " + std::to_string(FirstUsableCore()) + " \"$CLI\"" +
                                  run + ShellQuoted(dir.Path("one.wav")) + options);
  const Finished every = RunShell("\"$CLI\"" + run + ShellQuoted(dir.Path("all.wav")) + options);
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(every.status, 0) << every.err;
  const std::optional<json> one = OnlyJsonLine(alone.out);
  const std::optional<json> all = OnlyJsonLine(every.out);
  ASSERT_TRUE(one && all) << alone.out << every.out;
  EXPECT_EQ((*one)["target"], (*all)["target"]);
  EXPECT_EQ(ReadFileBytes(dir.Path("one.wav")), ReadFileBytes(dir.Path("all.wav")));
}

}  // namespace
}  // namespace tarnwell
