// Files that sox and ffmpeg write, with the chunks those programs add (LIST/
// INFO, sizes of FF FF FF FF when they stream), are converted; sox reads the
// result back as a valid file of the same format and length, and its samples
// follow the law.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/law/sample_laws.h"
#include "external_tools.h"
#include "oracle.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// 1.5 s of loud, different tones on the two channels, 16-bit stereo 44.1 kHz.
const char kLoudTones[] = "aevalsrc='0.97*sin(2*PI*440*t)|0.9*sin(2*PI*659*t+1)':s=44100:d=1.5";

struct Maker {
  const char* name;
  const char* tool;
  std::string (*command)(const std::string& out);
  bool streamed;  // written to a pipe: sizes FF FF FF FF, cut at the real end
};

std::string SoxCommand(const std::string& out) {
  return "sox -V1 -n -r 44100 -c 2 -b 16 -e signed-integer " + Quoted(out) +
         " synth 1.5 sine 440 sine 659 vol 0.97";
}

std::string FfmpegCommand(const std::string& out) {
  return std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"") + kLoudTones +
         "\" -c:a pcm_s16le -metadata title='Tarnwell test' -metadata artist=Tarnwell " +
         Quoted(out);
}

std::string FfmpegPipeCommand(const std::string& out) {
  return std::string("ffmpeg -nostdin -loglevel error -f lavfi -i \"") + kLoudTones +
         "\" -c:a pcm_s16le -metadata title='Tarnwell test' -f wav - > " + Quoted(out);
}

// The samples as sox decodes them, reading to the real end of the file.
std::vector<uint16_t> Decoded(const std::string& path) {
  const std::string raw = path + ".raw";
  std::vector<uint16_t> samples;
  if (Shell("sox -V1 --ignore-length " + Quoted(path) + " -t raw -e signed-integer -b 16 -L " +
            Quoted(raw)) != 0)
    return samples;
  const std::string bytes = ReadFileBytes(raw);
  for (size_t j = 0; j + 1 < bytes.size(); j += 2)
    samples.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[j]) |
                                            static_cast<unsigned char>(bytes[j + 1]) << 8));
  return samples;
}

class RealFileTest : public testing::TestWithParam<Maker> {
 protected:
  void SetUp() override {
    if (const char* missing = MissingTool({GetParam().tool, "sox", "soxi"}))
      GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
    source_ = dir_.Path("in.wav");
    ASSERT_EQ(Shell(GetParam().command(source_)), 0);
    bytes_ = ReadFileBytes(source_);
    if (GetParam().streamed) {
      ASSERT_EQ(bytes_.substr(4, 4), "\xFF\xFF\xFF\xFF") << "expected a streamed RIFF size";
    }
  }

  // The destination is the source with every sample mapped, and sox reads
  // it as the same kind of file, sample for sample through the law.
  void ExpectConverted(const std::string& destination, double n) {
    const GainLaw law = LawAt(n);
    EXPECT_TRUE(ReadFileBytes(destination) == hardening::ExpectConversion(bytes_, law).destination);
    EXPECT_EQ(SoxiFormat(destination), SoxiFormat(source_));
    const std::vector<uint16_t> before = Decoded(source_);
    const std::vector<uint16_t> after = Decoded(destination);
    ASSERT_EQ(before.size(), 2u * 66150u);
    ASSERT_EQ(after.size(), before.size());
    const IntegerLaw sixteen(law, 16);
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (after[i] != sixteen.MapRaw(before[i])) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "samples off the law at N = " << n;
  }

  ScratchDir dir_;
  std::string source_;
  std::string bytes_;
};

TEST_P(RealFileTest, ConvertedFileIsReadBackWithTheLawApplied) {
  for (const double n : {50.0, 100.0, 250.0}) {
    const std::string destination =
        dir_.Path("out-" + std::to_string(static_cast<int>(n)) + ".wav");
    ScriptedHost host;
    EXPECT_EQ(ConvertFile(source_, destination, LawAt(n), host, ShapeRules::kWindow),
              RunOutcome::kCompleted);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    ExpectConverted(destination, n);
  }
  EXPECT_TRUE(ReadFileBytes(source_) == bytes_) << "the source changed";
}

TEST_P(RealFileTest, CommandLineConvertsItToo) {
  const std::string destination = dir_.Path("cli.wav");
  WriteFileBytes(destination, "replaced after --yes");
  ASSERT_EQ(Shell(std::string(TARNWELL_CLI) + " convert " + Quoted(source_) + " " +
                  Quoted(destination) + " --amp 75 --yes --quiet --window-rules"),
            0);
  ExpectConverted(destination, 75);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealFileTest,
                         testing::Values(Maker{"Sox", "sox", &SoxCommand, false},
                                         Maker{"FfmpegWithInfo", "ffmpeg", &FfmpegCommand, false},
                                         Maker{"FfmpegToAPipe", "ffmpeg", &FfmpegPipeCommand,
                                               true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell
