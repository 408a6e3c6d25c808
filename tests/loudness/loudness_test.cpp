// The loudness measurement on files built here: the minimum test signals of
// loudness meters, the stale-chunk warnings, the share above the knee, and
// that the figures "after" are those of the file the conversion writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/loudness/loudness.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Synthesises small WAVE files and checks what MeasureFile says of them. The usual path runs from
// a Signal, a formula for a channel and a time, through DataOf and Encoded to sample bytes, then
// through WaveOf to a file that MeasureAt measures, handing back figures, refusal and host
// together. Expected values follow from the formula or from samples placed by hand, so no
// reference recording is needed. Only the converted-file test also runs ConvertFile, to set
// predicted figures against those of the written file.
struct Shape {
  uint16_t tag;  // 1 integer, 3 float
  uint16_t bits;
  uint16_t channels;
  uint32_t rate;
};

constexpr Shape kCd{1, 16, 2, 44100};
constexpr Shape kPcm24{1, 24, 2, 48000};
constexpr Shape kFloat32{3, 32, 2, 48000};

// Takes x with full scale at 1 and gives one little-endian sample. At 24 bits, 0.25 becomes
// 2097152, or 0x200000, stored as 00 00 20. Floats are not clamped, so a case can go beyond full
// scale.
std::string Encoded(const Shape& shape, double x) {
  if (shape.tag == 3) {
    const float f = static_cast<float>(x);
    std::string bytes(4, '\0');
    // The bytes are copied in the machine's own order, which matches the file's only on a
    // little-endian machine.
    std::memcpy(bytes.data(), &f, 4);
    return bytes;
  }
  const double fullScale = std::ldexp(1.0, shape.bits - 1);
  // The positive end lies one step short of full scale: at 16 bits, 1.0 gives 32767 and -1.0 gives
  // -32768. Without the clamp, 1.0 would wrap round to the most negative sample.
  const int64_t s = std::llround(std::clamp(x * fullScale, -fullScale, fullScale - 1));
  std::string bytes;
  // The lowest byte goes first, and negative values keep their two's complement form: -8193 at 16
  // bits is 0xDFFF, written FF DF.
  for (int k = 0; k < shape.bits / 8; ++k) bytes += static_cast<char>((s >> (8 * k)) & 0xFF);
  return bytes;
}

using Signal = std::function<double(int channel, double t)>;

std::string DataOf(const Shape& shape, double seconds, const Signal& signal) {
  // A part of a frame is dropped; 0.25 s at 44100 gives 11025 frames.
  const auto frames = static_cast<size_t>(seconds * shape.rate);
  std::string data;
  data.reserve(frames * shape.channels * shape.bits / 8);
  for (size_t n = 0; n < frames; ++n) {
    // Samples are interleaved, and the channels of one frame share one time. The time is worked
    // out afresh from n, so no rounding error builds up over a long signal.
    for (int c = 0; c < shape.channels; ++c)
      data += Encoded(shape, signal(c, double(n) / shape.rate));
  }
  return data;
}

// `before` goes in as it is between the format and the data, so it has to consist of whole chunks
// with their padding.
std::string WaveOf(const Shape& shape, const std::string& data, const std::string& before = "") {
  return Riff(Chunk("fmt ", FmtBody(shape.tag, shape.channels, shape.rate, shape.bits)) + before +
              Chunk("data", data));
}

// The level is that of the sine's peak, not of its RMS: -20 dBFS gives an amplitude of 0.1, the
// same on each channel.
Signal Sine(double dbfs, double hertz = 1000) {
  const double amplitude = std::pow(10.0, dbfs / 20);
  return [=](int, double t) { return amplitude * std::sin(2 * std::numbers::pi * hertz * t); };
}

// Tones whose level swells and falls, different on each channel.
Signal Programme() {
  return [](int c, double t) {
    // The swell runs between 0.05 and 0.65 over 4 seconds. As the two tones add up to at most 0.9,
    // no sample exceeds 0.585.
    const double swell = 0.35 + 0.3 * std::sin(2 * std::numbers::pi * 0.25 * t);
    return swell * (0.6 * std::sin(2 * std::numbers::pi * (220 + 110 * c) * t) +
                    0.3 * std::sin(2 * std::numbers::pi * 1870 * t + c));
  };
}

struct Measured {
  RunOutcome outcome;
  Measurement m;
  ShapeProblem refusal = ShapeProblem::kNone;
  // Kept with the result so that a test can look at the boxes shown and the host's state after the
  // run.
  ScriptedHost host;
};

// Asks for one law per entry of `amps`; with an empty list only the source is measured.
Measured MeasureAt(const std::string& path, std::vector<double> amps, bool anyFormat = true,
                   bool source = true) {
  Measured result;
  MeasureRequest request{source, {}, anyFormat ? ShapeRules::kEveryShape : ShapeRules::kWindow};
  for (const double n : amps) request.laws.push_back(LawAt(n));
  const Outcome outcome = MeasureFile(path, request, result.host, result.m);
  result.outcome = outcome;
  // The ending alone does not say why a file was refused, so the shape's problem is copied out
  // before the Outcome goes away.
  result.refusal = outcome.shape.problem;
  return result;
}

// EBU Tech 3341, the minimum signals that can be generated: a stereo 1 kHz
// sine at -23 dBFS measures -23.0 LUFS, at -33 dBFS -33.0 LUFS.
struct SineCase {
  const char* name;
  Shape shape;
  double dbfs;
  bool anyFormat;
};

class MinimumSignalTest : public testing::TestWithParam<SineCase> {};

TEST_P(MinimumSignalTest, MeasuresItsLevelInLufs) {
  ScratchDir dir;
  const SineCase& c = GetParam();
  WriteFileBytes(dir.Path("sine.wav"), WaveOf(c.shape, DataOf(c.shape, 20, Sine(c.dbfs))));
  const Measured run = MeasureAt(dir.Path("sine.wav"), {100}, c.anyFormat);
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted) << static_cast<int>(run.refusal);
  const LoudnessFigures& source = *run.m.source;
  // A sine's mean square is half its squared peak, so two equal channels add up to the peak level.
  // The K-weighting's gain near 1 kHz cancels the formula's constant of -0.691, which leaves dbfs
  // itself as the expected loudness.
  EXPECT_NEAR(*source.integratedLufs, c.dbfs, 0.1);
  EXPECT_NEAR(*source.samplePeakDbfs, c.dbfs, 0.05);
  EXPECT_NEAR(*source.truePeakDbtp, c.dbfs, 0.1);
  // The level is steady, so the loudness range has nothing to span.
  EXPECT_NEAR(*source.loudnessRangeLu, 0, 0.1);
  // At N = 100 the law leaves the loudness as it was, which makes the result's figure the source's
  // own.
  EXPECT_DOUBLE_EQ(*run.m.after[0].figures.integratedLufs, *source.integratedLufs);
  EXPECT_DOUBLE_EQ(run.m.durationSeconds, 20);
}

// The 24-bit rows need anyFormat, because the window's rules refuse that depth, as the refusal
// rows further down show.
INSTANTIATE_TEST_SUITE_P(Shapes, MinimumSignalTest,
                         testing::Values(SineCase{"Cd16At23WithoutAnyFormat", kCd, -23, false},
                                         SineCase{"Pcm24At23", kPcm24, -23, true},
                                         SineCase{"Pcm24At33", kPcm24, -33, true},
                                         SineCase{"Float32At33", kFloat32, -33, true}),
                         [](const testing::TestParamInfo<SineCase>& info) {
                           return info.param.name;
                         });

// A bext body of version `version` with the five loudness words set to `word`.
std::string Bext(int version, uint16_t word) {
  // The body is 602 bytes, with the version's low byte at 346 and the five little-endian words at
  // 412 to 421. Everything else stays zero.
  std::string body(602, '\0');
  body[346] = static_cast<char>(version);
  for (int k = 0; k < 5; ++k) {
    body[412 + 2 * k] = static_cast<char>(word & 0xFF);
    body[413 + 2 * k] = static_cast<char>(word >> 8);
  }
  return Chunk("bext", body);
}

struct StaleCase {
  const char* name;
  std::string chunks;
  double amp;
  // The ids expected, in the order in which they are reported; empty where no chunk goes stale.
  std::vector<std::string> stale;
};

class StaleChunkTest : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleChunkTest, NamesTheChunksWhoseFiguresTheConversionChanges) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, DataOf(kCd, 0.5, Sine(-20)), GetParam().chunks));
  const Measured run = MeasureAt(dir.Path("in.wav"), {GetParam().amp});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted) << static_cast<int>(run.refusal);
  EXPECT_EQ(run.m.staleChunks, GetParam().stale);
}

// A bext chunk counts only from version 2 on and with loudness words that are neither all 0x7FFF
// nor all zero. The 400-byte body is filled with 2s, so its version bytes do not rule it out; it
// ends before the words at 412. At N = 100 the samples stay as they are, so even the PEAK chunk
// remains true.
INSTANTIATE_TEST_SUITE_P(
    Chunks, StaleChunkTest,
    testing::Values(
        StaleCase{"PeakAndLevl",
                  Chunk("PEAK", std::string(24, '\1')) + Chunk("levl", "x"),
                  250,
                  {"PEAK", "levl"}},
        StaleCase{"BextVersion2WithLoudness", Bext(2, 0xFF1A), 250, {"bext"}},
        StaleCase{"BextVersion2Unmeasured", Bext(2, 0x7FFF), 250, {}},
        StaleCase{"BextVersion2AllZero", Bext(2, 0), 250, {}},
        StaleCase{"BextVersion1", Bext(1, 0xFF1A), 250, {}},
        StaleCase{"BextCutBeforeItsLoudness", Chunk("bext", std::string(400, '\2')), 250, {}},
        StaleCase{
            "NothingChangesAt100", Chunk("PEAK", std::string(24, '\1')) + Bext(2, 5), 100, {}}),
    [](const testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

// The share of samples the curve maps: on the positive side above
// trunc(x0), on the negative side one step further out where x0 is not whole.
struct KneeCase {
  const char* name;
  Shape shape;
  std::vector<double> samples;  // at full scale 1 for float, else integers
  double amp;
  double percent;
};

std::string RawSamples(const Shape& shape, const std::vector<double>& values) {
  std::string data;
  // Whole sample values are scaled down here and up again in Encoded. Both factors are powers of
  // two, so 8193 comes back as exactly 8193, which cases one step either side of the knee depend
  // on.
  const double scale = shape.tag == 3 ? 1.0 : std::ldexp(1.0, -(shape.bits - 1));
  for (const double v : values) data += Encoded(shape, v * scale);
  return data;
}

class KneeShareTest : public testing::TestWithParam<KneeCase> {};

// The percentage is taken over the samples of all channels together. The formats used are stereo,
// so a row needs an even number of samples to fill its last frame.
TEST_P(KneeShareTest, CountsTheSamplesOnTheCurve) {
  ScratchDir dir;
  const KneeCase& c = GetParam();
  WriteFileBytes(dir.Path("in.wav"), WaveOf(c.shape, RawSamples(c.shape, c.samples)));
  const Measured run = MeasureAt(dir.Path("in.wav"), {c.amp});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted) << static_cast<int>(run.refusal);
  EXPECT_DOUBLE_EQ(run.m.after[0].aboveKneePercent, c.percent);
}

// At N = 200 the 16-bit knee is 8192: 8193, 32767, -8193 and -32768 lie beyond it, 4 of 8 samples.
// At N = 300 it falls between 5461 and 5462: 5462 counts, but on the negative side only -5463
// does, 2 of 4. At N = 100 even full-scale samples do not count.
INSTANTIATE_TEST_SUITE_P(
    Knees, KneeShareTest,
    testing::Values(
        KneeCase{"Cd16At200", kCd, {1000, 8192, 8193, -8192, -8193, 32767, -32768, 0}, 200, 50},
        KneeCase{"Cd16At300KneeBetweenWholeNumbers", kCd, {5461, 5462, -5462, -5463}, 300, 50},
        KneeCase{"Cd16At100", kCd, {32767, -32768}, 100, 0},
        KneeCase{"Pcm24At200", kPcm24, {2097152, 2097153, -2097152, -2097153}, 200, 50},
        KneeCase{"Float32At400", kFloat32, {0.125, 0.126, -0.2, -0.1}, 400, 50},
        KneeCase{"Float32BeyondFullScale", kFloat32, {1.5, -3.0, 0.01, 0.0}, 200, 50}),
    [](const testing::TestParamInfo<KneeCase>& info) { return info.param.name; });

// The result is measured by mapping with the conversion's own code: its
// figures are those of the file the conversion writes.
struct ConvertedCase {
  const char* name;
  Shape shape;
  double amp;
};

class ConvertedFileTest : public testing::TestWithParam<ConvertedCase> {};

// The prediction comes from measuring the source with the law applied in memory; the check is a
// second measurement, of the file that ConvertFile wrote with the same law.
TEST_P(ConvertedFileTest, AfterFiguresAreThoseOfTheConvertedFile) {
  ScratchDir dir;
  const ConvertedCase& c = GetParam();
  WriteFileBytes(dir.Path("in.wav"), WaveOf(c.shape, DataOf(c.shape, 6, Programme())));
  const Measured before = MeasureAt(dir.Path("in.wav"), {c.amp});
  ASSERT_EQ(before.outcome, RunOutcome::kCompleted) << static_cast<int>(before.refusal);
  GainLaw law;
  ScriptedHost host;
  ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(c.amp), host,
                        ShapeRules::kEveryShape),
            RunOutcome::kCompleted);
  // No laws are passed, because the written file is now the source and its own figures are wanted.
  const Measured after = MeasureAt(dir.Path("out.wav"), {}, true);
  ASSERT_EQ(after.outcome, RunOutcome::kCompleted) << static_cast<int>(after.refusal);
  const LoudnessFigures& predicted = before.m.after[0].figures;
  const LoudnessFigures& written = *after.m.source;
  // Loudness and range may differ by a few units in the last place, while the peaks below must be
  // equal on each channel.
  EXPECT_DOUBLE_EQ(*predicted.integratedLufs, *written.integratedLufs);
  EXPECT_DOUBLE_EQ(*predicted.loudnessRangeLu, *written.loudnessRangeLu);
  EXPECT_EQ(predicted.truePeakDbtpByChannel, written.truePeakDbtpByChannel);
  EXPECT_EQ(predicted.samplePeakDbfsByChannel, written.samplePeakDbfsByChannel);
  // Below N = 100 the law is a straight line: the loudness falls by its gain.
  if (c.amp > 100) {
    // This needs a programme that crosses the knee. The highest knee among these rows is 0.2 of
    // full scale, at N = 250, and the swell carries the tones well past it.
    EXPECT_GT(*predicted.integratedLufs, *before.m.source->integratedLufs);
    EXPECT_GT(before.m.after[0].aboveKneePercent, 0);
  } else {
    // For N = 40 the gain is 0.4, so the loudness should fall by 7.96 dB.
    EXPECT_NEAR(*predicted.integratedLufs,
                *before.m.source->integratedLufs + 20 * std::log10(c.amp / 100), 0.01);
    EXPECT_EQ(before.m.after[0].aboveKneePercent, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvertedFileTest,
                         testing::Values(ConvertedCase{"Cd16", kCd, 400},
                                         ConvertedCase{"Pcm24", kPcm24, 250},
                                         ConvertedCase{"Float32", kFloat32, 800},
                                         ConvertedCase{"Pcm24Quieter", kPcm24, 40}),
                         [](const testing::TestParamInfo<ConvertedCase>& info) {
                           return info.param.name;
                         });

// The source's figures are the same whether or not a law's result is
// measured beside it on another core.
TEST(Loudness, SourceFiguresDoNotDependOnTheLawsBesideThem) {
  ScratchDir dir;
  // A long body, with its loudest moment right at the middle.
  const double seconds = 30;
  const Signal programme = Programme();
  const Signal peakAtMiddle = [&](int c, double t) {
    const double middle = seconds / 2;
    // The burst lasts 2 ms around t = 15, some 88 frames at 0.98 of full scale. The programme
    // stays below 0.585, so the burst alone sets the peaks. If the body were split in halves, a
    // filter started afresh at the seam would show up here.
    return std::fabs(t - middle) < 0.001 ? 0.98 * std::sin(2 * std::numbers::pi * 9000 * t + c)
                                         : programme(c, t);
  };
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, DataOf(kCd, seconds, peakAtMiddle)));
  const Measured alone = MeasureAt(dir.Path("in.wav"), {});
  const Measured beside = MeasureAt(dir.Path("in.wav"), {150});
  ASSERT_EQ(alone.outcome, RunOutcome::kCompleted);
  ASSERT_EQ(beside.outcome, RunOutcome::kCompleted);
  // Peaks must match exactly; the loudness and the range further down are given a small tolerance.
  EXPECT_EQ(alone.m.source->truePeakDbtpByChannel, beside.m.source->truePeakDbtpByChannel);
  EXPECT_EQ(alone.m.source->samplePeakDbfsByChannel, beside.m.source->samplePeakDbfsByChannel);
  EXPECT_NEAR(*alone.m.source->integratedLufs, *beside.m.source->integratedLufs, 0.005);
  EXPECT_NEAR(*alone.m.source->loudnessRangeLu, *beside.m.source->loudnessRangeLu, 0.05);
  EXPECT_EQ(alone.m.frames, beside.m.frames);
}

// The sample peak of each channel is the loudest sample anywhere in the
// file: in its first block, its last, or a lone sample between.
struct PeakCase {
  const char* name;
  double seconds;  // 10 s is two blocks of the file, 30 s six
  double at;       // where the lone loud sample lies, as a share of the file
  int channel;
};

class SamplePeakTest : public testing::TestWithParam<PeakCase> {};

TEST_P(SamplePeakTest, IsTheLoudestSampleWhereverItLies) {
  const PeakCase& row = GetParam();
  ScratchDir dir;
  const auto frames = static_cast<size_t>(row.seconds * kCd.rate);
  // A share of 1 points one past the end, so it is brought back to the last frame: for 10 s,
  // 441000 becomes 440999.
  const size_t loudFrame = std::min(frames - 1, static_cast<size_t>(row.at * frames));
  // Negative on purpose of the check: a peak search that ignored the sign would miss it, as the
  // sine around it reaches only about 1036.
  constexpr int16_t kLoud = -29800;  // -0.83 dBFS
  std::string data = DataOf(kCd, row.seconds, Sine(-30));
  // A 16-bit stereo frame takes 4 bytes and the right channel starts 2 bytes in. For the last
  // frame of 10 s on the right, that is 1763998, the last sample of the 1764000 bytes.
  const size_t offset = 4 * loudFrame + 2 * row.channel;
  data[offset] = static_cast<char>(kLoud & 0xFF);
  data[offset + 1] = static_cast<char>((kLoud >> 8) & 0xFF);
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, data));
  const Measured run = MeasureAt(dir.Path("in.wav"), {});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted);
  const LoudnessFigures& figures = *run.m.source;
  const double expected = 20 * std::log10(29800.0 / 32768);
  EXPECT_NEAR(*figures.samplePeakDbfsByChannel[row.channel], expected, 1e-6);
  // The other channel must still show its sine's -30 dBFS, which fails if the channels are swapped
  // or pooled.
  EXPECT_NEAR(*figures.samplePeakDbfsByChannel[1 - row.channel], -30, 0.01);
  // The true peak can lie between samples and so above the sample peak, but not below it; the 1e-6
  // allows for rounding.
  EXPECT_GE(*figures.truePeakDbtpByChannel[row.channel], expected - 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Places, SamplePeakTest,
                         testing::Values(PeakCase{"FirstFrameLeft", 10, 0, 0},
                                         PeakCase{"LastFrameRight", 10, 1, 1},
                                         PeakCase{"LoneSampleRight", 10, 0.37, 1},
                                         PeakCase{"FirstFrameOfALongBody", 30, 0, 0},
                                         PeakCase{"LoneSampleLateInALongBody", 30, 0.7, 1},
                                         PeakCase{"LastFrameOfALongBody", 30, 1, 0}),
                         [](const testing::TestParamInfo<PeakCase>& info) {
                           return info.param.name;
                         });

TEST(Loudness, SilenceHasNoFigures) {
  ScratchDir dir;
  // 44100 frames of 4 zero bytes, one second of silence.
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, std::string(44100 * 4, '\0')));
  const Measured run = MeasureAt(dir.Path("in.wav"), {400});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted);
  // Zero samples stay zero under the law, so the source and the result at N = 400 are both
  // expected to lack figures. A level of zero has no finite logarithm, hence empty values rather
  // than a number.
  for (const LoudnessFigures* figures : {&*run.m.source, &run.m.after[0].figures}) {
    EXPECT_FALSE(figures->integratedLufs);
    EXPECT_FALSE(figures->loudnessRangeLu);
    EXPECT_FALSE(figures->truePeakDbtp);
    EXPECT_FALSE(figures->samplePeakDbfs);
    // The list keeps one entry per channel even in silence, so indexing by channel stays valid;
    // the entries themselves are empty.
    EXPECT_EQ(figures->truePeakDbtpByChannel.size(), 2u);
    EXPECT_FALSE(figures->truePeakDbtpByChannel[0]);
  }
}

TEST(Loudness, ListsEveryChunkWithItsOffsetAndSize) {
  ScratchDir dir;
  const std::string data = DataOf(kCd, 0.25, Sine(-20));
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, data, Chunk("odd ", "abc") + Chunk("LIST", "x")));
  const Measured run = MeasureAt(dir.Path("in.wav"), {});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted);
  const std::vector<ChunkEntry>& chunks = run.m.chunks;
  ASSERT_EQ(chunks.size(), 4u);
  // An offset is that of the chunk's id, and a size leaves out the pad byte. After the 12-byte
  // header, "fmt " takes 8 + 16 bytes and ends at 36; "odd " takes 8 + 3 and one of padding, to
  // 48; "LIST" takes 8 + 1 + 1, to 58.
  const std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected = {
      {"fmt ", 12, 16}, {"odd ", 36, 3}, {"LIST", 48, 1}, {"data", 58, data.size()}};
  for (size_t k = 0; k < chunks.size(); ++k) {
    EXPECT_EQ(
        std::tie(chunks[k].id, chunks[k].offset, chunks[k].size),
        std::tie(std::get<0>(expected[k]), std::get<1>(expected[k]), std::get<2>(expected[k])));
  }
}

// Sizes of FF FF FF FF come from ds64: the data's from its own field, another
// chunk's from the table; ds64 itself is listed first, after the header.
TEST(Loudness, ListsTheChunksOfAnRf64FileWithTheirSizesFromDs64) {
  ScratchDir dir;
  const auto le64 = [](uint64_t value) {
    return Le32(uint32_t(value)) + Le32(uint32_t(value >> 32));
  };
  const std::string data = DataOf(kCd, 0.25, Sine(-20));
  // In order: the RIFF size, the data size, the frame count, the number of table entries, and one
  // entry of id and size. That makes 40 bytes, so the next chunk starts at 12 + 8 + 40 = 60.
  const std::string ds64 =
      le64(0) + le64(data.size()) + le64(data.size() / 4) + Le32(1) + "LIST" + le64(3);
  // The pad byte after the three bytes of "LIST" is added by hand. Without it, data would start at
  // the odd offset 95 instead of 96.
  const std::string file = "RF64" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", ds64) +
                           Chunk("fmt ", FmtBody()) + ChunkClaiming("LIST", 0xFFFFFFFF, "abc") +
                           std::string(1, '\0') + ChunkClaiming("data", 0xFFFFFFFF, data);
  WriteFileBytes(dir.Path("in.wav"), file);
  const Measured run = MeasureAt(dir.Path("in.wav"), {});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted) << static_cast<int>(run.refusal);
  EXPECT_EQ(run.m.frames, data.size() / 4);
  const std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected = {
      {"ds64", 12, 40}, {"fmt ", 60, 16}, {"LIST", 84, 3}, {"data", 96, data.size()}};
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> listed;
  for (const ChunkEntry& chunk : run.m.chunks)
    listed.emplace_back(chunk.id, chunk.offset, chunk.size);
  EXPECT_EQ(listed, expected);
}

TEST(Loudness, ACutOffBodyIsMeasuredAsFarAsItsWholeFramesGo) {
  ScratchDir dir;
  const std::string data = DataOf(kCd, 1, Sine(-20));
  // The chunk claims 1000000 bytes, but 176400 and three strays follow. Those three do not fill a
  // 4-byte frame and are dropped, which leaves 44100 frames.
  const std::string head = Riff(Chunk("fmt ", FmtBody()) + ChunkClaiming("data", 1000000, ""));
  WriteFileBytes(dir.Path("in.wav"), head + data + "\x01\x02\x03");
  const Measured run = MeasureAt(dir.Path("in.wav"), {200});
  ASSERT_EQ(run.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(run.m.frames, 44100u);
  EXPECT_NEAR(*run.m.source->samplePeakDbfs, -20, 0.05);
}

struct RefusalCase {
  const char* name;
  std::string file;
  bool anyFormat;
  // The message box and the shape's problem are separate answers: a file that is not RIFF at all
  // gets a box, while its problem stays kNone.
  Reason reported;
  ShapeProblem refusal;
};

class MeasureRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(MeasureRefusalTest, ShowsTheBoxAndSaysWhy) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), GetParam().file);
  const Measured run = MeasureAt(dir.Path("in.wav"), {200}, GetParam().anyFormat);
  EXPECT_EQ(run.outcome, RunOutcome::kFailed);
  // The whole list is compared, so a second box would fail the test just as a missing one would.
  EXPECT_EQ(run.host.boxes, std::vector<std::string>{Said(GetParam().reported)});
  EXPECT_EQ(run.refusal, GetParam().refusal);
  EXPECT_FALSE(run.host.visible);
}

// Ordinary sample bytes, so that a row using them is refused for its header or chunk order and not
// for want of data.
const std::string kSomeData = Chunk("data", std::string(400, '\x10'));

// The same RF64 bytes appear twice: the window's rules reject the header as such, while the rules
// for every shape read on and miss the ds64 chunk. The cut ds64 claims 28 bytes and holds 3.
// "RIFX" has a header of full length with the wrong id, whereas "RIFF" alone stops after 4 of its
// 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, MeasureRefusalTest,
    testing::Values(RefusalCase{"Pcm24WithoutAnyFormat", WaveOf(kPcm24, std::string(600, '\1')),
                                false, Reason::kShape, ShapeProblem::kWindowOnly},
                    RefusalCase{"Rf64WithoutAnyFormat",
                                "RF64" + Le32(0xFFFFFFFF) + "WAVE" + kSomeData, false,
                                Reason::kBadHeader, ShapeProblem::kWindowOnly},
                    RefusalCase{"Rf64WithoutDs64", "RF64" + Le32(0xFFFFFFFF) + "WAVE" + kSomeData,
                                true, Reason::kShape, ShapeProblem::kDs64NotFirst},
                    RefusalCase{"Rf64CutInsideDs64",
                                "RF64" + Le32(0xFFFFFFFF) + "WAVE" + "ds64" + Le32(28) + "abc",
                                true, Reason::kShape, ShapeProblem::kDs64Cut},
                    RefusalCase{"DataBeforeFormat", Riff(kSomeData + Chunk("fmt ", FmtBody())),
                                true, Reason::kShape, ShapeProblem::kDataBeforeFormat},
                    RefusalCase{"NoFormatChunk", Riff(Chunk("LIST", "abcd")), true, Reason::kShape,
                                ShapeProblem::kNoFormatChunk},
                    RefusalCase{"TwelveBitSamples",
                                Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 12)) + kSomeData), true,
                                Reason::kShape, ShapeProblem::kIntegerBits},
                    RefusalCase{"NotRiff", "RIFX" + Le32(100) + "WAVE", true, Reason::kBadHeader,
                                ShapeProblem::kNone},
                    RefusalCase{"TooShort", "RIFF", true, Reason::kNotRiff, ShapeProblem::kNone}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Loudness, CancelEndsTheMeasurementAndClosesTheFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveOf(kCd, DataOf(kCd, 20, Programme())));
  Measured run;
  // This has to be set before the run, so MeasureFile is called directly; MeasureAt would make a
  // host of its own. Since 10 s already fill two blocks, 20 s leave data unread when the cancel
  // comes.
  run.host.cancelAfterBlock = 1;
  run.outcome =
      MeasureFile(dir.Path("in.wav"), {true, {LawAt(300)}, ShapeRules::kWindow}, run.host, run.m);
  EXPECT_EQ(run.outcome, RunOutcome::kCancelled);
  EXPECT_FALSE(run.host.visible);
  // One pump means that the measurement stopped at the first block and did not go on to another.
  EXPECT_EQ(run.host.pumps, 1);
}

}  // namespace
}  // namespace tarnwell
