// Files that sox and ffmpeg write in the shapes recorders and editors use
// (24-bit 48 kHz, float, 8-bit, six-channel extensible, RF64, Broadcast WAVE
// with bext) are converted with --any-format; sox reads each result back as
// the same kind of file of the same length, every sample through the law,
// and every byte outside the samples is unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "any_format_oracle.h"
#include "core/jobs/conversion.h"
#include "core/law/sample_laws.h"
#include "core/messages.h"
#include "external_tools.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

const char kTones[] = "aevalsrc='0.97*sin(2*PI*440*t)|0.9*sin(2*PI*659*t+1)':s=48000:d=1.5";
const char kSixTones[] =
    "aevalsrc='0.97*sin(2*PI*440*t)|0.9*sin(2*PI*659*t)|0.5*sin(2*PI*220*t)|0.99*sin(2*PI*330*t)"
    "|0.2*sin(2*PI*880*t)|0.7*sin(2*PI*110*t)':s=48000:d=1";

std::string Ffmpeg(const char* tones, const std::string& options, const std::string& out) {
  return std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"") + tones + "\" " +
         options + " " + Quoted(out);
}

struct Maker {
  const char* name;
  const char* tool;
  std::string (*command)(const std::string& out);
  bool isFloat;
  int bits;
  const char* mustHold;  // a chunk id the file is expected to carry
};

const Maker kMakers[] = {
    {"Sox24Bit48k", "sox",
     [](const std::string& out) {
       return "sox -V1 -n -r 48000 -c 2 -b 24 -e signed-integer " + Quoted(out) +
              " synth 1.5 sine 440 sine 659 vol 0.97";
     },
     false, 24, "fmt "},
    {"SoxFloat32", "sox",
     [](const std::string& out) {
       return "sox -V1 -n -r 48000 -c 2 -b 32 -e floating-point " + Quoted(out) +
              " synth 1.5 sine 440 sine 659 vol 0.97";
     },
     true, 32, "fact"},
    {"Sox8Bit", "sox",
     [](const std::string& out) {
       return "sox -V1 -n -r 22050 -c 1 -b 8 -e unsigned-integer " + Quoted(out) +
              " synth 1.5 sine 440 vol 0.97";
     },
     false, 8, "fmt "},
    {"SoxSixChannelExtensible", "sox",
     [](const std::string& out) {
       return "sox -V1 -n -r 48000 -c 6 -b 16 " + Quoted(out) + " synth 1 sine 440 vol 0.97";
     },
     false, 16, "fmt "},
    {"FfmpegRf64", "ffmpeg",
     [](const std::string& out) { return Ffmpeg(kTones, "-c:a pcm_s24le -rf64 always", out); },
     false, 24, "ds64"},
    {"FfmpegBroadcastWave", "ffmpeg",
     [](const std::string& out) {
       return Ffmpeg(kTones,
                     "-c:a pcm_s24le -write_bext 1 -metadata description='Tarnwell take' "
                     "-metadata originator=Tarnwell -metadata origination_date=2024-01-02",
                     out);
     },
     false, 24, "bext"},
    {"FfmpegFloat64", "ffmpeg",
     [](const std::string& out) { return Ffmpeg(kTones, "-c:a pcm_f64le", out); }, true, 64,
     "fmt "},
    {"FfmpegSixChannel32Bit", "ffmpeg",
     [](const std::string& out) { return Ffmpeg(kSixTones, "-c:a pcm_s32le", out); }, false, 32,
     "fmt "},
};

// The samples as sox decodes them, in the file's own encoding.
std::string Decoded(const std::string& path) {
  const std::string raw = path + ".raw";
  if (Shell("sox -V1 " + Quoted(path) + " -t raw " + Quoted(raw)) != 0) return "";
  return ReadFileBytes(raw);
}

// Every sample of raw `bytes` through the law, a logarithm per sample.
std::string ThroughTheLaw(std::string bytes, const Maker& maker, double n) {
  const GainLaw law = testing_support::LawAt(n);
  const FloatLaw real(law);
  const IntegerLaw integer(law, std::min(maker.bits, 32));  // used for integer samples only
  const size_t size = static_cast<size_t>(maker.bits / 8);
  for (size_t j = 0; j + size <= bytes.size(); j += size) {
    char* at = bytes.data() + j;
    if (maker.isFloat && maker.bits == 32) {
      float x;
      std::memcpy(&x, at, 4);
      const float y = static_cast<float>(real.Map(x));
      std::memcpy(at, &y, 4);
    } else if (maker.isFloat) {
      double x;
      std::memcpy(&x, at, 8);
      const double y = real.Map(x);
      std::memcpy(at, &y, 8);
    } else {
      uint64_t raw = 0;
      for (size_t k = size; k-- > 0;) raw = raw << 8 | static_cast<unsigned char>(at[k]);
      if (maker.bits == 8) raw ^= 0x80;
      uint64_t r = static_cast<uint64_t>(integer.MapRaw(static_cast<int64_t>(raw)));
      if (maker.bits == 8) r ^= 0x80;
      for (size_t k = 0; k < size; ++k) at[k] = static_cast<char>(r >> (8 * k));
    }
  }
  return bytes;
}

class AnyFormatRealFileTest : public testing::TestWithParam<Maker> {
 protected:
  void SetUp() override {
    if (const char* missing = MissingTool({GetParam().tool, "sox", "soxi"}))
      GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
    source_ = dir_.Path("in.wav");
    ASSERT_EQ(Shell(GetParam().command(source_)), 0);
    bytes_ = ReadFileBytes(source_);
    ASSERT_NE(bytes_.find(GetParam().mustHold), std::string::npos) << "expected a chunk";
  }

  void ExpectConverted(const std::string& destination, double n) {
    const std::string written = ReadFileBytes(destination);
    ASSERT_EQ(written.size(), bytes_.size());
    // Only the samples differ from the source, and each as the law says.
    const hardening::ExpectedAnyFormat expected =
        hardening::ExpectAnyFormatConversion(bytes_, testing_support::LawAt(n));
    EXPECT_EQ(expected.outcome, RunOutcome::kCompleted);
    EXPECT_TRUE(written == expected.destination) << "at N = " << n;
    // sox reads it as the same kind of file, sample for sample through the law.
    EXPECT_EQ(SoxiFormat(destination), SoxiFormat(source_));
    const std::string before = Decoded(source_);
    ASSERT_FALSE(before.empty());
    ExpectSameSamples(Decoded(destination), ThroughTheLaw(before, GetParam(), n));
  }

  // sox carries float samples as 32-bit integers inside, so they come back
  // within 2^-31 of what the file holds, and the law's slope (up to 32) widens
  // that; integer samples come back exactly.
  void ExpectSameSamples(const std::string& decoded, const std::string& expected) {
    ASSERT_EQ(decoded.size(), expected.size());
    if (!GetParam().isFloat) {
      EXPECT_TRUE(decoded == expected);
      return;
    }
    const size_t size = static_cast<size_t>(GetParam().bits / 8);
    size_t differing = 0;
    for (size_t j = 0; j < decoded.size(); j += size) {
      double a, b;
      if (size == 4) {
        float fa, fb;
        std::memcpy(&fa, &decoded[j], 4);
        std::memcpy(&fb, &expected[j], 4);
        a = fa;
        b = fb;
      } else {
        std::memcpy(&a, &decoded[j], 8);
        std::memcpy(&b, &expected[j], 8);
      }
      if (!(std::fabs(a - b) <= 0x1p-23)) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }

  ScratchDir dir_;
  std::string source_;
  std::string bytes_;
};

TEST_P(AnyFormatRealFileTest, ConvertedFileIsReadBackWithTheLawApplied) {
  for (const double n : {50.0, 250.0, 3200.0}) {
    const std::string destination =
        dir_.Path("out-" + std::to_string(static_cast<int>(n)) + ".wav");
    ScriptedHost host;
    EXPECT_EQ(ConvertFile(source_, destination, LawAt(n), host, ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    ExpectConverted(destination, n);
  }
  EXPECT_TRUE(ReadFileBytes(source_) == bytes_) << "the source changed";
}

TEST_P(AnyFormatRealFileTest, CommandLineConvertsItByDefault) {
  const std::string destination = dir_.Path("cli.wav");
  // In English: the program's own line is compared.
  const std::string cli = "env -u LANGUAGE LC_ALL=C " + std::string(TARNWELL_CLI) + " convert " +
                          Quoted(source_) + " " + Quoted(destination) + " --amp 75 --yes --quiet";
  // Under the window's rules the file is refused for its shape, and a line says so.
  const bool designed = std::string(GetParam().name) == "SoxSixChannelExtensible";
  if (!designed) {
    const std::string said = Output(cli + " --window-rules 2>&1; echo status $?");
    const bool rf64 = std::string(GetParam().mustHold) == "ds64";
    EXPECT_NE(said.find(rf64 ? "Abnormal file size.\n" : "Not a standard format.\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("; it is converted without --window-rules\n"), std::string::npos) << said;
    EXPECT_NE(said.find("status 1"), std::string::npos) << said;
  }
  ASSERT_EQ(Shell(cli), 0);
  ExpectConverted(destination, 75);
}

INSTANTIATE_TEST_SUITE_P(Programs, AnyFormatRealFileTest, testing::ValuesIn(kMakers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnyFormatRealFiles, RefusedShapeIsNamedWithTheFlag) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh)";
  ScratchDir dir;
  const std::string source = dir.Path("adpcm.wav");
  ASSERT_EQ(Shell(Ffmpeg(kTones, "-c:a adpcm_ms", source)), 0);
  const std::string said = Output("env -u LANGUAGE LC_ALL=C " + std::string(TARNWELL_CLI) +
                                  " convert " + Quoted(source) + " " + Quoted(dir.Path("out.wav")) +
                                  " --any-format --yes --quiet 2>&1; echo status $?");
  EXPECT_EQ(said, "tarnwell-cli: " + source +
                      ": format tag 0x0002, 4 bits, 2 channels, 48000 Hz: only PCM (1) and IEEE "
                      "float (3) samples are taken\nstatus 1\n");
}

}  // namespace
}  // namespace tarnwell
