// AIFF, AIFF-C and Wave64 files, made by hand and by sox, measure, draw and
// convert (to an amplification and to a loudness target) as their WAVE twins
// do: the same figures, the same picture, the same samples, every other byte
// as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_child.h"
#include "container_fixture.h"
#include "external_tools.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using nlohmann::json;
using testing_support::Container;

// One container to try against its WAVE twin. The shape holds the bits, then the float, big-endian
// and signed-bytes flags; compression is empty where the row is not AIFF-C, and offset is the SSND
// offset in bytes.
struct TwinRow {
  const char* name;
  Container container;
  SampleShape shape;
  const char* compression;
  uint32_t offset;
};

// An offset of 2 is half of a 4-byte float, so a reader that ignored it in the fl32 row would
// build each value from the wrong bytes. The sowt row is AIFF-C with little-endian samples, so the
// byte order has to come from the compression and not from the container alone.
const TwinRow kTwins[] = {
    {"Aiff16", Container::kAiff, {16, false, true, true}, "", 0},
    {"Aiff24WithOffset", Container::kAiff, {24, false, true, true}, "", 6},
    {"AiffCSowt", Container::kAiffC, {16, false, false, true}, "sowt", 0},
    {"AiffCFl32", Container::kAiffC, {32, true, true, true}, "fl32", 2},
    {"Wave64", Container::kWave64, {16, false, false, false}, "", 0},
};

// A second of loud stereo noise at 48 kHz, in WAVE's layout; floats in
// [-1, 1) from the same integers.
std::string Noise(const SampleShape& shape) {
  const size_t count = 2 * 48000;
  const std::string sixteen = LoudSamples(count, 11);
  std::string bytes;
  for (size_t k = 0; k < count; ++k) {
    // Both bytes pass through unsigned char because a negative char would be sign-extended and its
    // set high bits would overwrite the other half of the sample.
    const int16_t v = static_cast<int16_t>(static_cast<unsigned char>(sixteen[2 * k]) |
                                           static_cast<unsigned char>(sixteen[2 * k + 1]) << 8);
    if (shape.isFloat) {
      // Dividing by 32768 keeps the range half open: -32768 gives exactly -1, and 32767 gives
      // about 0.99997.
      const float f = static_cast<float>(v) / 32768.0f;
      bytes.append(reinterpret_cast<const char*>(&f), 4);
    } else {
      // The extra byte goes first because it is the lowest one in little-endian order, so the
      // sample is v * 256 + (k & 0xFF). It varies with k, so a reader that dropped or misplaced
      // the low byte would get other samples.
      if (shape.bits == 24) bytes += static_cast<char>(k & 0xFF);
      bytes += sixteen.substr(2 * k, 2);
    }
  }
  return bytes;
}

// The pair of files one test works on. The built bytes stay in memory beside the paths, so a
// result on disk can be checked against what its source held.
struct Twins {
  ScratchDir dir;
  Built twin;
  Built file;
  std::string twinPath;
  std::string filePath;
};

// Both files are built from the same sample string, the twin with the row's bits and float flag
// but WAVE's byte order. Whatever differs between their results therefore comes from the
// container.
void Make(Twins& t, const TwinRow& row) {
  SampleShape wave = row.shape;
  wave.bigEndian = false;
  wave.signedBytes = false;
  const std::string samples = Noise(row.shape);
  t.twin = BuildFile(Container::kWave, wave, "", samples, 48000, 0);
  t.file = BuildFile(row.container, row.shape, row.compression, samples, 48000, row.offset);
  t.twinPath = t.dir.Path("twin.wav");
  t.filePath = t.dir.Path(row.container == Container::kWave64 ? "file.w64" : "file.aif");
  WriteFileBytes(t.twinPath, t.twin.bytes);
  WriteFileBytes(t.filePath, t.file.bytes);
}

// measure's figures without the file's name and its chunks.
json Figures(const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"measure", path, "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the first line of the output is parsed; with no newline, find returns npos and substr
  // takes the whole text.
  json figures = json::parse(run.out.substr(0, run.out.find('\n')));
  // The path and the chunk list differ between twins by their nature, so they must go before two
  // results can be compared as equal.
  figures.erase("file");
  figures.erase("chunks");
  return figures;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TwinRow; without it a failing row would be shown as raw bytes.
void PrintTo(const TwinRow& row, std::ostream* os) {
  *os << row.name;
}

class ContainerTwins : public ::testing::TestWithParam<TwinRow> {};

TEST_P(ContainerTwins, MeasureAsTheirWaveTwin) {
  Twins t;
  Make(t, GetParam());
  const json twin = Figures(t.twinPath, {"-a", "300"});
  EXPECT_EQ(Figures(t.filePath, {"-a", "300"}), twin);
  // Two results that both lacked the loudness would still compare equal, so its presence is
  // checked on its own.
  EXPECT_NE(twin.dump().find("integrated_lufs"), std::string::npos) << twin.dump();
}

TEST_P(ContainerTwins, DrawAsTheirWaveTwin) {
  if (!TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws none";
  Twins t;
  Make(t, GetParam());
  for (const auto& [source, picture] : {std::pair{t.twinPath, t.dir.Path("twin.png")},
                                        std::pair{t.filePath, t.dir.Path("file.png")}}) {
    const Finished run = RunCli({"levels", source, "--png", picture, "-a", "300"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures into the log.
  EXPECT_TRUE(ReadFileBytes(t.dir.Path("file.png")) == ReadFileBytes(t.dir.Path("twin.png")));
}

// A body long enough to be read in parts at once on several cores: each part
// starts where the SSND offset puts the samples.
TEST(LongContainers, DrawAsTheirWaveTwin) {
  if (!TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws none";
  ScratchDir dir;
  const std::string samples = LoudSamples(size_t{6} << 20, 4);  // 12 MiB
  const SampleShape aiff{16, false, true, true};
  const SampleShape wave{16, false, false, false};
  WriteFileBytes(dir.Path("twin.wav"),
                 BuildFile(Container::kWave, wave, "", samples, 44100, 0).bytes);
  // The offset of 7 is odd and no multiple of the 4-byte stereo frame, so a part that started
  // without it would split samples and swap channels instead of just starting a little late.
  WriteFileBytes(dir.Path("file.aif"),
                 BuildFile(Container::kAiff, aiff, "", samples, 44100, 7).bytes);
  for (const char* name : {"twin", "file"}) {
    const std::string source = dir.Path(std::string(name) + (name[0] == 't' ? ".wav" : ".aif"));
    const Finished run =
        RunCli({"levels", source, "--png", dir.Path(std::string(name) + ".png"), "-a", "300"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(ReadFileBytes(dir.Path("file.png")) == ReadFileBytes(dir.Path("twin.png")));
}

// The samples of a result, in WAVE's layout, and its other bytes.
void ExpectSameResult(const TwinRow& row, const Twins& t, const std::string& twinOut,
                      const std::string& fileOut) {
  const std::string twinResult = ReadFileBytes(twinOut);
  const std::string result = ReadFileBytes(fileOut);
  // The sizes must match before anything is cut: the substr calls below use positions from the
  // source file and would throw on a result shorter than them.
  ASSERT_EQ(result.size(), t.file.bytes.size());
  const size_t at = t.file.samplesAt;
  const size_t end = at + t.file.samplesSize;
  // Everything before and after the samples, headers and trailing chunks alike, has to be the
  // source's bytes unchanged.
  EXPECT_TRUE(result.substr(0, at) == t.file.bytes.substr(0, at));
  EXPECT_TRUE(result.substr(end) == t.file.bytes.substr(end));
  const std::string samples = result.substr(at, t.file.samplesSize);
  const std::string twinSamples = twinResult.substr(t.twin.samplesAt, t.twin.samplesSize);
  // The twin's samples must have changed, or two plain copies would pass as a correct conversion.
  EXPECT_FALSE(twinSamples == t.twin.bytes.substr(t.twin.samplesAt, t.twin.samplesSize));
  // Wave64 keeps its samples in WAVE's layout already; the AIFF kinds are brought into it by their
  // shape before the comparison.
  const bool relaid = row.container != Container::kWave64;
  EXPECT_TRUE((relaid ? Relaid(samples, row.shape) : samples) == twinSamples);
}

TEST_P(ContainerTwins, ConvertAsTheirWaveTwin) {
  Twins t;
  Make(t, GetParam());
  const std::string fileOut =
      t.dir.Path(GetParam().container == Container::kWave64 ? "out.w64" : "out.aif");
  for (const auto& [source, out] :
       {std::pair{t.twinPath, t.dir.Path("out.wav")}, std::pair{t.filePath, fileOut}}) {
    const Finished run = RunCli({"convert", source, out, "-a", "250"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no warning of the name: it is the source's container";
  }
  ExpectSameResult(GetParam(), t, t.dir.Path("out.wav"), fileOut);
}

TEST_P(ContainerTwins, ReachATargetAsTheirWaveTwin) {
  Twins t;
  Make(t, GetParam());
  std::vector<std::string> said;
  // The twin runs first, so said[0] is its message and said[1] the other container's. The second
  // output has no extension at all, so its container cannot be taken from its name.
  for (const auto& [source, out] :
       {std::pair{t.twinPath, t.dir.Path("out.wav")}, std::pair{t.filePath, t.dir.Path("out")}}) {
    const Finished run = RunCli({"convert", source, out, "--target-lufs", "-9"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The two cuts drop everything up to the second colon and space, so "a: b: c" leaves "c". What
    // comes before differs between the runs, as the paths do.
    said.push_back(run.err.substr(run.err.find(": ") + 2));
    said.back() = said.back().substr(said.back().find(": ") + 2);
  }
  EXPECT_EQ(said[0], said[1]) << "the same N, figures and passes";
  ExpectSameResult(GetParam(), t, t.dir.Path("out.wav"), t.dir.Path("out"));
}

// The row's name becomes the end of the test's name, as in
// ByHand/ContainerTwins.MeasureAsTheirWaveTwin/Aiff16, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ByHand, ContainerTwins, ::testing::ValuesIn(kTwins),
                         [](const auto& info) { return std::string(info.param.name); });

// sox writes each container, and its WAVE twin from it (no sample changes
// on the way: the same size and encoding); each converts as its twin, reads
// back in sox as the twin's result does, and measures the same.
struct SoxRow {
  const char* name;
  const char* made;  // sox's options and the file's name
  const char* twin;  // the options of the same samples as WAVE
};

const SoxRow kSoxRows[] = {
    {"Aiff16", "-b 16 take.aiff", "-b 16 take.wav"},
    {"Aiff24", "-b 24 take.aiff", "-b 24 take.wav"},
    {"AiffCFloat", "-e floating-point -b 32 take.aifc", "-e floating-point -b 32 take.wav"},
    {"Wave64", "-b 16 take.w64", "-b 16 take.wav"},
};

void PrintTo(const SoxRow& row, std::ostream* os) {
  *os << row.name;
}

class SoxContainers : public ::testing::TestWithParam<SoxRow> {};

TEST_P(SoxContainers, ConvertAndMeasureAsTheirWaveTwin) {
  if (const char* missing = MissingTool({"sox"})) GTEST_SKIP() << missing << " is not installed";
  ScratchDir dir;
  const std::string in = "cd " + Quoted(dir.path()) + " && ";
  // The noise is made once at 24 bits and each container is derived from it, so the random source
  // cannot differ between the twins.
  ASSERT_EQ(Shell(in + "sox -n -r 44100 -c 2 -b 24 noise.wav synth 2 pinknoise gain -3"), 0);
  const std::string made = GetParam().made;
  // The file's name is the last word of the options: "-b 16 take.aiff" gives take.aiff, and the
  // result is then called out.aiff.
  const std::string name = made.substr(made.rfind(' ') + 1);
  const std::string out = "out" + name.substr(name.find('.'));
  // The -D option turns off sox's dither, which would otherwise add noise when 24 bits are cut to
  // 16. The twin is made from the container rather than from noise.wav, so both hold the samples
  // after that cut.
  ASSERT_EQ(Shell(in + "sox -D noise.wav " + made + " && sox -D " + name + " " + GetParam().twin),
            0);
  // The second pair spells out its type because deduction from literals would give const char
  // pointers, and a braced list needs one type for its elements.
  for (const auto& [source, result] :
       {std::pair{name, out}, std::pair<std::string, std::string>{"take.wav", "out.wav"}}) {
    const Finished run = RunCli({"convert", dir.Path(source), dir.Path(result), "-a", "400"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // sox reads each result back to the same samples.
  ASSERT_EQ(Shell(in + "sox " + out + " -t f64 a.raw && sox out.wav -t f64 b.raw"), 0);
  // The raw files have no header, so equal bytes mean equal samples whatever container they came
  // from.
  EXPECT_TRUE(ReadFileBytes(dir.Path("a.raw")) == ReadFileBytes(dir.Path("b.raw")));
  // The result must differ from its source yet keep its size, which rules out both a plain copy
  // and a rewritten layout.
  EXPECT_FALSE(ReadFileBytes(dir.Path(out)) == ReadFileBytes(dir.Path(name)));
  EXPECT_EQ(ReadFileBytes(dir.Path(out)).size(), ReadFileBytes(dir.Path(name)).size());
  EXPECT_EQ(Figures(dir.Path(name), {"-a", "400"}), Figures(dir.Path("take.wav"), {"-a", "400"}));
}

INSTANTIATE_TEST_SUITE_P(Made, SoxContainers, ::testing::ValuesIn(kSoxRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused file of another container is named as what it is, in one line.
TEST(ContainerRefusals, SayWhatTheFileIsAndWhy) {
  // These are 10 frames of 2 channels at 2 bytes each, 40 bytes, in agreement with the COMM chunk
  // below.
  const std::string samples(40, '\x11');
  const std::string comm = IffChunk("COMM", Common(2, 10, 16, 44100, ""));
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;
  };
  // Each file breaks one rule. In first.aif the COMM chunk is present but comes after SSND, so the
  // order alone is refused; short.aif cuts the chunk to 10 of its 18 bytes.
  const Case cases[] = {
      {"law.aifc",
       Form(IffChunk("COMM", Common(2, 10, 16, 44100, "ulaw")) +
                IffChunk("SSND", SoundBody(samples, 0)),
            true),
       "compression ulaw, 16 bits, 2 channels, 44100 Hz: only NONE, twos, sowt, fl32 and fl64 "
       "samples are taken"},
      {"bare.aif", Form(IffChunk("NAME", "x"), false),
       "an AIFF file without a COMM chunk: its chunks end before one is found"},
      {"first.aif", Form(IffChunk("SSND", SoundBody(samples, 0)) + comm, false),
       "an SSND chunk before any COMM chunk: its samples are unknown"},
      {"short.aif", Form(IffChunk("COMM", Common(2, 10, 16, 44100, "").substr(0, 10)), false),
       "a COMM chunk of 10 bytes: it is shorter than 18 bytes"},
      {"bare.w64", Wave64(Wave64Chunk("junk", "x")),
       "a Wave64 file without a format chunk: its chunks end before one is found"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir.Path(c.name), c.bytes);
    // The output takes the source's extension, so law.aifc gives out.aifc. Every case name needs a
    // dot, since strrchr returns null without one.
    const std::string out = dir.Path(std::string("out") + std::strrchr(c.name, '.'));
    const Finished run = RunCli({"convert", dir.Path(c.name), out});
    EXPECT_EQ(run.status, 1) << c.name;
    // The whole of the error output is compared, so a second line or an extra warning fails the
    // test too.
    EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path(c.name) + ": " + c.line + "\n");
    // A refusal must leave no output file behind, not even an empty one.
    EXPECT_FALSE(PathExists(out)) << c.name;
  }
}

}  // namespace
}  // namespace tarnwell
