// The agreement table: every figure measure prints and the target search
// decides with, as MeasureFile gives it, against libebur128 fed the same
// samples. Rows are the test signals of EBU Tech 3341 (the 1 kHz tones, the
// stepped levels, the bursts, the true-peak sines) and Tech 3342 (the
// loudness range steps) in several shapes, and files that sox and ffmpeg
// write. Columns: integrated loudness and every 3 s short-term block within
// 0.01 LU, loudness range within 0.05 LU, true peak within 0.05 dB and the
// sample peak exactly, per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/loudness/block_energies.h"
#include "core/loudness/loudness.h"
#include "core/riff/sample_format.h"
#include "core/samples/codec.h"
#include "external_tools.h"
#include "reference_meter.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Also applied to the maximum momentary and maximum short-term loudness. Sample peaks have no
// tolerance at all; they go through EXPECT_EQ.
constexpr double kLoudnessTolerance = 0.01;  // LU, integrated and short-term
constexpr double kRangeTolerance = 0.05;     // LU
constexpr double kTruePeakTolerance = 0.05;  // dB

// One wave format to encode a signal in. The name is appended to the signal's name to form the
// test name, so it must be letters and digits. Encoded needs bits to be a multiple of 8, and
// exactly 32 for tag 3.
struct Shape {
  const char* name;
  uint16_t tag;  // 1 integers, 3 floats
  uint16_t bits;
  uint16_t channels;
  uint32_t rate;
};

const Shape kPcm24{"Pcm24", 1, 24, 2, 48000};
const Shape kFloat32{"Float32", 3, 32, 2, 48000};
const Shape kMono16{"Mono16At44k", 1, 16, 1, 44100};
const Shape kSix24{"SixChannels24", 1, 24, 6, 48000};
const Shape kPcm24At96k{"Pcm24At96k", 1, 24, 2, 96000};
const Shape kFloat32At192k{"Float32At192k", 3, 32, 2, 192000};

// ---- The signals, frame by frame at full scale 1.0.

// A stretch of a 1 kHz tone at a level per channel (one level for every
// channel), or of silence; the phase runs on through the whole signal.
struct Segment {
  // Zero is allowed and adds no frames; a negative length is not, since the frame count is
  // unsigned.
  double seconds;
  // Peak levels of the sine, not RMS. One entry serves every channel; with more than one, the list
  // is indexed by channel and needs an entry for each channel of the shape.
  std::vector<double> dbfs;  // empty: silence
};

using Frames = std::vector<double>;  // frame-major

// The frame index n is never reset between segments, so a new segment changes the level but never
// restarts the sine.
Frames Tones(const Shape& shape, const std::vector<Segment>& segments) {
  Frames frames;
  size_t n = 0;
  for (const Segment& segment : segments) {
    // Rounded rather than cut: a product such as 3 * 0.15 * 44100 can land a hair under 19845, and
    // a plain cast would then lose a frame.
    const auto count = static_cast<size_t>(std::llround(segment.seconds * shape.rate));
    for (size_t k = 0; k < count; ++k, ++n) {
      const double wave = std::sin(2 * std::numbers::pi * 1000 * double(n) / shape.rate);
      for (int c = 0; c < shape.channels; ++c) {
        if (segment.dbfs.empty()) {
          frames.push_back(0);
          continue;
        }
        const double dbfs = segment.dbfs.size() == 1 ? segment.dbfs[0] : segment.dbfs[c];
        // -20 dBFS gives an amplitude of 0.1. A level that is not finite, such as kOff, gives
        // zeros for that channel alone.
        frames.push_back(std::isfinite(dbfs) ? std::pow(10.0, dbfs / 20) * wave : 0.0);
      }
    }
  }
  return frames;
}

// A sine at rate / `divisor` whose crests, `degrees` away from the samples,
// reach `dbtp`.
Frames CrestsBetweenSamples(const Shape& shape, double divisor, double degrees, double dbtp) {
  // May exceed 1.0: +3 dBTP is an amplitude of 1.4125, yet at 45 degrees and divisor 4 the samples
  // reach only 0.9988, so integer shapes hold them without clipping.
  const double amplitude = std::pow(10.0, dbtp / 20);
  const auto count = static_cast<size_t>(3 * shape.rate);
  Frames frames;
  for (size_t n = 0; n < count; ++n) {
    const double x =
        amplitude * std::sin(2 * std::numbers::pi * n / divisor + degrees * std::numbers::pi / 180);
    for (int c = 0; c < shape.channels; ++c) frames.push_back(x);
  }
  return frames;
}

using SignalOf = std::function<Frames(const Shape&)>;

SignalOf Steps(std::vector<Segment> segments) {
  // Captured by value, since the returned function outlives this call. The samples are made only
  // when it is called, so building the table holds segment lists and not audio.
  return [segments](const Shape& shape) { return Tones(shape, segments); };
}

// With 1.34 s and 1.66 s a pair lasts 3 s, the length of the short-term window; with 0.18 s and
// 0.22 s it lasts 0.4 s, the momentary window. Each full window then holds one whole period
// wherever it starts, and the loudness stays steady.
SignalOf Alternating(int times, Segment a, Segment b) {
  std::vector<Segment> segments;
  for (int k = 0; k < times; ++k) {
    segments.push_back(a);
    segments.push_back(b);
  }
  return Steps(segments);
}

// Tech 3341 cases 11 and 14: tones of rising level, each later in its slot.
SignalOf RisingBursts(double burst, double shift, double slot) {
  std::vector<Segment> segments;
  for (int k = 0; k < 20; ++k) {
    segments.push_back({k * shift, {}});
    // From -38 dBFS in the first round to -19 in the last, so the maximum belongs to the most
    // shifted burst.
    segments.push_back({burst, {-38.0 + k}});
    segments.push_back({slot - k * shift, {}});
  }
  return Steps(segments);
}

// A 1 kHz tone whose level rises steadily by 0.75 dB a second: short-term
// loudness spread evenly, where each step of a percentile's index shows.
Frames Swelling(const Shape& shape) {
  const auto count = static_cast<size_t>(40 * shape.rate);
  Frames frames;
  for (size_t n = 0; n < count; ++n) {
    const double t = double(n) / shape.rate;
    const double x =
        std::pow(10.0, (-40 + 0.75 * t) / 20) * std::sin(2 * std::numbers::pi * 1000 * t);
    for (int c = 0; c < shape.channels; ++c) frames.push_back(x);
  }
  return frames;
}

// Tones with samples that are no numbers and infinities among them: they
// count as silence.
Frames WithNonFinite(const Shape& shape) {
  Frames frames = Tones(shape, {{10, {-20}}});
  // Steps over interleaved samples, not frames; 997 is odd, so in stereo the hits alternate
  // between the channels. As 997 leaves 1 when divided by 3, the kinds take turns: NaN at 0,
  // infinity at 997, minus infinity at 1994. The shape must be a float one, as Encoded's integer
  // path has no meaningful result for NaN.
  for (size_t k = 0; k < frames.size(); k += 997) {
    frames[k] = k % 3 == 0 ? NAN : k % 3 == 1 ? INFINITY : -INFINITY;
  }
  return frames;
}

struct Signal {
  const char* name;
  SignalOf make;
  // Narrowed where a signal demands it: six levels need six channels, and non-finite samples need
  // floats.
  std::vector<const Shape*> shapes;
};

const std::vector<const Shape*> kShapes = {&kPcm24, &kFloat32, &kMono16, &kSix24};
// The peak sines are set relative to the rate, so divisor 4 is a 12 kHz tone at 48 kHz and a 48
// kHz tone at 192 kHz.
const std::vector<const Shape*> kPeakShapes = {&kPcm24, &kFloat32,    &kMono16,
                                               &kSix24, &kPcm24At96k, &kFloat32At192k};

// Minus infinity, which fails the std::isfinite check in Tones.
const double kOff = -HUGE_VAL;  // a channel left silent

std::vector<Signal> Signals() {
  const auto crests = [](double divisor, double degrees, double dbtp) {
    return [=](const Shape& shape) { return CrestsBetweenSamples(shape, divisor, degrees, dbtp); };
  };
  // The Early and Late rows are the two ends of a series of start offsets: no silence first, or 19
  // steps of it, which is 2.85 s for case 10 and 0.38 s for case 13.
  return {
      {"Tech3341Case1", Steps({{20, {-23}}}), kShapes},
      {"Tech3341Case2", Steps({{20, {-33}}}), kShapes},
      {"Tech3341Case3", Steps({{10, {-36}}, {60, {-23}}, {10, {-36}}}), kShapes},
      {"Tech3341Case4", Steps({{10, {-72}}, {10, {-36}}, {60, {-23}}, {10, {-36}}, {10, {-72}}}),
       kShapes},
      {"Tech3341Case5", Steps({{20, {-26}}, {20.1, {-20}}, {20, {-26}}}), kShapes},
      {"Tech3341Case6", Steps({{20, {-28, -28, -24, kOff, -30, -30}}}), {&kSix24}},
      {"Tech3341Case9", Alternating(5, {1.34, {-20}}, {1.66, {-30}}), kShapes},
      {"Tech3341Case10Early", Steps({{0, {}}, {3, {-23}}, {1, {}}}), kShapes},
      {"Tech3341Case10Late", Steps({{19 * 0.15, {}}, {3, {-23}}, {1, {}}}), kShapes},
      {"Tech3341Case11", RisingBursts(3, 0.15, 3), kShapes},
      {"Tech3341Case12", Alternating(25, {0.18, {-20}}, {0.22, {-30}}), kShapes},
      {"Tech3341Case13Late", Steps({{19 * 0.02, {}}, {0.4, {-23}}, {1, {}}}), kShapes},
      {"Tech3341Case14", RisingBursts(0.4, 0.02, 0.4), kShapes},
      {"Tech3341Case15", crests(4, 0, -6), kPeakShapes},
      {"Tech3341Case16", crests(4, 45, -6), kPeakShapes},
      {"Tech3341Case17", crests(6, 60, -6), kPeakShapes},
      {"Tech3341Case18", crests(8, 67.5, -6), kPeakShapes},
      {"Tech3341Case19", crests(4, 45, 3), kPeakShapes},
      {"QuarterRateAtMinus3Dbtp", crests(4, 45, -3), kPeakShapes},
      {"Tech3342Case1", Steps({{20, {-20}}, {20, {-30}}}), kShapes},
      {"Tech3342Case2", Steps({{20, {-20}}, {20, {-15}}}), kShapes},
      {"Tech3342Case3", Steps({{20, {-40}}, {20, {-20}}}), kShapes},
      {"Tech3342Case4", Steps({{20, {-50}}, {20, {-35}}, {20, {-20}}, {20, {-35}}, {20, {-50}}}),
       kShapes},
      {"Swelling", Swelling, kShapes},
      {"Silence", Steps({{5, {}}}), kShapes},
      {"NonFiniteFloats", WithNonFinite, {&kFloat32}},
  };
}

// ---- Files.

std::string Encoded(const Shape& shape, double x) {
  std::string bytes(shape.bits / 8, '\0');
  if (shape.tag == 3) {
    const float f = static_cast<float>(x);
    // Copies the machine's own byte order, which is the order WAVE wants on a little-endian
    // machine.
    std::memcpy(bytes.data(), &f, 4);
    return bytes;
  }
  const double fullScale = std::ldexp(1.0, shape.bits - 1);
  // The positive side stops one step short of full scale: at 24 bits 1.0 becomes 8388607, while
  // -1.0 becomes -8388608.
  const int64_t s = std::llround(std::clamp(x * fullScale, -fullScale, fullScale - 1));
  // Lowest byte first: 0x012345 is written as 45 23 01, and -1 as FF in every byte.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((s >> (8 * k)) & 0xFF);
  return bytes;
}

// The fmt chunk has to precede the data, as SamplesOf ignores data it has no format for.
std::string WaveOf(const Shape& shape, const Frames& frames) {
  std::string data;
  data.reserve(frames.size() * shape.bits / 8);
  for (const double x : frames) data += Encoded(shape, x);
  return Riff(Chunk("fmt ", FmtBody(shape.tag, shape.channels, shape.rate, shape.bits)) +
              Chunk("data", data));
}

// The samples of a RIFF WAVE file as the meter takes them: floats at full
// scale 1.0, with what is no finite number as silence.
struct Samples {
  SampleFormat format;
  // Interleaved single samples, so the size is the frame count times the channels.
  std::vector<float> frames;
};

// Walks the chunks and stops at the first data chunk that follows a fmt chunk; without such a pair
// the result is empty.
std::optional<Samples> SamplesOf(const std::string& path) {
  const std::string file = ReadFileBytes(path);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  std::optional<SampleFormat> format;
  // Starts past the 12 bytes of RIFF, size and WAVE, and goes on only while a whole 8-byte chunk
  // header is left.
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id = file.substr(at, 4);
    // A declared size beyond the end of the file is capped to the bytes present. The top byte is
    // widened before its shift, as shifting an int by 24 could reach the sign bit.
    const size_t size = std::min<size_t>(bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                             static_cast<size_t>(bytes[at + 7]) << 24,
                                         file.size() - at - 8);
    const unsigned char* body = bytes + at + 8;
    if (id == "fmt ") format = ReadFormatChunk(body, size).format;
    if (id == "data" && format) {
      Samples samples{*format, {}};
      const size_t width = format->BytesPerSample();
      // Whole frames only: 100 bytes of 24-bit stereo, 6 bytes a frame, give 16 frames and 32
      // samples, and the last 4 bytes are dropped.
      const size_t count = size / format->blockAlign * format->channels;
      for (size_t k = 0; k < count; ++k) {
        const unsigned char* p = body + k * width;
        const double x = format->encoding == SampleEncoding::kFloat
                             ? FloatSampleAt(p, format->containerBits)
                             : static_cast<double>(IntegerSampleAt(p, format->containerBits)) /
                                   std::ldexp(1.0, format->containerBits - 1);
        samples.frames.push_back(std::isfinite(x) ? static_cast<float>(x) : 0.0f);
      }
      return samples;
    }
    // Chunks are padded to an even length and the size leaves the pad byte out: a chunk of 5 bytes
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// ---- The table.

struct Row {
  // Becomes the test's name, so it must be unique in the table.
  std::string name;
  std::function<void(const std::string& path)> write;
  // Checked before write is called; null means the row needs no outside program.
  const char* tool = nullptr;  // needed to write the file, if any
};

std::vector<Row> SignalRows() {
  std::vector<Row> rows;
  for (const Signal& signal : Signals()) {
    for (const Shape* shape : signal.shapes) {
      // Copied into the lambda, because the list from Signals() is gone by the time a test runs.
      // The shape can stay a pointer, as it refers to a namespace-level constant.
      const SignalOf make = signal.make;
      rows.push_back(
          {std::string(signal.name) + shape->name, [make, shape](const std::string& path) {
             WriteFileBytes(path, WaveOf(*shape, make(*shape)));
           }});
    }
  }
  return rows;
}

// The command is a printf format with exactly one %s, for the quoted output path; a literal
// percent sign would have to be doubled.
Row Made(const char* name, const char* tool, std::string command) {
  return {name,
          [command](const std::string& path) {
            // A command with its path must fit in 1023 characters, as snprintf cuts off the rest.
            char line[1024];
            std::snprintf(line, sizeof line, command.c_str(), Quoted(path).c_str());
            // A failure here leaves only this lambda; the test body still carries on after the
            // call.
            ASSERT_EQ(std::system(line), 0) << line;
          },
          tool};
}

// The double quotes keep the shell from treating the bars and single quotes in `tones` as its own.
// The %s stays in the text for Made to fill.
std::string FfmpegTones(const char* tones, const char* options) {
  return std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"") + tones + "\" " +
         options + " %s";
}

// Recordings of the kinds the agreement with ffmpeg and the any-format
// conversion are tested on.
std::vector<Row> FileRows() {
  const char* tones =
      "aevalsrc='0.5*sin(2*PI*440*t)*sin(2*PI*0.3*t)|0.4*sin(2*PI*660*t)':s=48000:d=12";
  // The broadcast row adds a bext chunk, which SamplesOf steps over like any id other than fmt and
  // data.
  return {
      Made("SoxPcm24Tones", "sox",
           "sox -V1 -n -r 48000 -c 2 -b 24 %s synth 12 sine 440 sine 660 tremolo 3 60 gain -18"),
      Made("SoxCdNoise", "sox",
           "sox -V1 -R -n -r 44100 -c 2 -b 16 %s synth 12 pinknoise lowpass 6000 tremolo 0.5 70 "
           "gain -14"),
      Made("SoxFloatMono", "sox",
           "sox -V1 -n -r 48000 -c 1 -b 32 -e floating-point %s synth 12 sine 700 sine 2100 "
           "tremolo 1 50 gain -12"),
      Made("SoxSixChannelsExtensible", "sox",
           "sox -V1 -n -r 48000 -c 6 -b 24 %s synth 12 sine 300 sine 500 sine 700 sine 60 sine "
           "900 sine 1100 tremolo 2 40 gain -20"),
      Made("Sox8BitMono", "sox",
           "sox -V1 -n -r 22050 -c 1 -b 8 -e unsigned-integer %s synth 12 sine 440 tremolo 0.4 "
           "60 vol 0.97"),
      Made("FfmpegPcm24", "ffmpeg", FfmpegTones(tones, "-c:a pcm_s24le")),
      Made("FfmpegFloat64", "ffmpeg", FfmpegTones(tones, "-c:a pcm_f64le")),
      Made("FfmpegBroadcastWave", "ffmpeg",
           FfmpegTones(tones, "-c:a pcm_s16le -write_bext 1 -metadata originator=Tarnwell")),
  };
}

std::vector<Row> AllRows() {
  std::vector<Row> rows = SignalRows();
  for (Row& row : FileRows()) rows.push_back(std::move(row));
  return rows;
}

// GoogleTest finds this by argument-dependent lookup and shows the row's name where it would
// otherwise dump the object's bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Silence has no level, so zero gives an empty result; written as a negation, the test catches NaN
// too. 0.5 gives -6.02.
std::optional<double> Decibels(double linear) {
  if (!(linear > 0)) return std::nullopt;
  return 20 * std::log10(linear);
}

// Two absent figures agree, as for silence; one absent figure fails whatever the tolerance.
void ExpectNear(const std::optional<double>& ours, const std::optional<double>& theirs,
                double tolerance, const std::string& what) {
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << what;
  if (ours) {
    EXPECT_NEAR(*ours, *theirs, tolerance) << what;
  }
}

class MeterAgreementTest : public testing::TestWithParam<Row> {};

TEST_P(MeterAgreementTest, EveryFigureIsLibebur128s) {
  const Row& row = GetParam();
  if (row.tool) {
    if (const char* missing = MissingTool({row.tool}))
      GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
  }
  ScratchDir dir;
  const std::string path = dir.Path("in.wav");
  row.write(path);
  // Read back from the file rather than taken from the signal, so the reference sees the same
  // rounding to the file's bit depth as MeasureFile.
  const std::optional<Samples> samples = SamplesOf(path);
  ASSERT_TRUE(samples);
  const int channels = samples->format.channels;
  const uint32_t rate = samples->format.rate;
  const std::optional<ReferenceFigures> theirs = Libebur128Figures(samples->frames, channels, rate);
  ASSERT_TRUE(theirs);

  Measurement m;
  ScriptedHost host;
  const Outcome outcome = MeasureFile(path, {true, {}, ShapeRules::kEveryShape}, host, m);
  ASSERT_EQ(outcome, RunOutcome::kCompleted) << static_cast<int>(outcome.shape.problem);
  const LoudnessFigures& ours = *m.source;
  ExpectNear(ours.integratedLufs, theirs->integratedLufs, kLoudnessTolerance, "integrated");
  ExpectNear(ours.loudnessRangeLu, theirs->loudnessRangeLu, kRangeTolerance, "loudness range");
  ExpectNear(ours.maxMomentaryLufs, theirs->maxMomentaryLufs, kLoudnessTolerance, "max momentary");
  ExpectNear(ours.maxShortTermLufs, theirs->maxShortTermLufs, kLoudnessTolerance, "max short-term");
  // Guards the indexing by channel below.
  ASSERT_EQ(ours.truePeakDbtpByChannel.size(), static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    const std::string channel = " of channel " + std::to_string(c);
    ExpectNear(ours.truePeakDbtpByChannel[c], Decibels(theirs->truePeaks[c]), kTruePeakTolerance,
               "true peak" + channel);
    // A sample peak is the largest magnitude present, with no filter to round differently, so
    // equality can be asked for. Silent channels match as two empty optionals.
    EXPECT_EQ(ours.samplePeakDbfsByChannel[c], Decibels(theirs->samplePeaks[c]))
        << "sample peak" + channel;
  }

  // The short-term blocks the loudness range is taken of, from the engine
  // on the same samples: each where libebur128 finds any loudness.
  BlockEnergies energies(rate, BlockEnergies::Streams(channels, 1));
  energies.AddInterleaved(samples->frames.data(), samples->frames.size() / channels);
  const std::vector<double> blocks = energies.ShortTermBlocks(0);
  // Equal counts are required before blocks are paired by index.
  ASSERT_EQ(blocks.size(), theirs->shortTermLufs.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    const double reference = theirs->shortTermLufs[k];
    if (std::isfinite(reference)) {
      EXPECT_NEAR(LoudnessOf(blocks[k]), reference, kLoudnessTolerance) << "short-term block " << k;
    } else {
      // Where the reference finds no loudness, it is enough to lie below -70 LUFS, the absolute
      // gate, under which a block does not count towards the gated figures.
      EXPECT_LT(LoudnessOf(blocks[k]), -70) << "short-term block " << k;
    }
  }
}

// The rows are built when the tests are registered, even for a filtered run, but no signal is
// generated or tool started until a test's body calls write.
INSTANTIATE_TEST_SUITE_P(Table, MeterAgreementTest, testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwell
