// Agreement with the field's own tools: files written by sox and ffmpeg are
// measured here and by ffmpeg (its ebur128 filter with true peaks, and
// loudnorm's JSON), before and after the conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/jobs/conversion.h"
#include "core/loudness/loudness.h"
#include "external_tools.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Checks the loudness code against ffmpeg on real recordings. SetUp has sox or ffmpeg create the
// file named in a Recording row, Measure runs MeasureFile over it once for both the source and the
// mapped result, and Ebur128 and Loudnorm pull ffmpeg's figures out of its printed log.
// ExpectAgreement then holds the two sides to the tolerances below. For the result, our side is
// predicted from the source alone, while ffmpeg measures the file that ConvertFile wrote.
constexpr double kLoudnessAgreement = 0.1;  // LU
constexpr double kTruePeakAgreement = 0.3;  // dB

// The number after `key` in `text`, searched from `from`.
std::optional<double> NumberAfter(const std::string& text, const std::string& key,
                                  size_t from = 0) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return std::nullopt;
  // Spaces and an opening quote are skipped because loudnorm prints its values as JSON strings:
  // after the key comes ` "-23.00"`, and reading starts at the minus sign.
  size_t start = at + key.size();
  while (start < text.size() && (text[start] == ' ' || text[start] == '"')) ++start;
  char* end = nullptr;
  const double value = std::strtod(text.c_str() + start, &end);
  // strtod leaves end at the start when it finds no number, which tells a missing figure from a
  // true 0. It does accept "-inf", which comes back as minus infinity.
  if (end == text.c_str() + start) return std::nullopt;
  return value;
}

struct FfmpegFigures {
  std::optional<double> integrated;
  std::optional<double> truePeak;
};

FfmpegFigures Ebur128(const std::string& path) {
  // ffmpeg logs to stderr, so 2>&1 is needed to get the summary into the returned text. The null
  // muxer discards the audio itself.
  const std::string log = Output("ffmpeg -nostdin -hide_banner -nostats -i " + Quoted(path) +
                                 " -af ebur128=peak=true:framelog=0 -f null - 2>&1");
  const size_t summary = log.find("Summary:");
  if (summary == std::string::npos) return {};
  // Both searches begin at the summary, since the filter's running lines carry an "I:" as well.
  // The match is case-sensitive, so the heading "True peak:" is passed over for the "Peak:" line
  // under it.
  return {NumberAfter(log, "I:", summary), NumberAfter(log, "Peak:", summary)};
}

FfmpegFigures Loudnorm(const std::string& path) {
  const std::string log = Output("ffmpeg -nostdin -hide_banner -nostats -i " + Quoted(path) +
                                 " -af loudnorm=print_format=json -f null - 2>&1");
  // The input_ fields describe the file as read; loudnorm's output_ fields describe its own
  // normalised audio and would not be comparable. The blank before the colon belongs to the key as
  // loudnorm prints it.
  return {NumberAfter(log, "\"input_i\" :"), NumberAfter(log, "\"input_tp\" :")};
}

struct Recording {
  const char* name;
  const char* tool;
  const char* command;  // %s is the file
  // The N given to LawAt, both for the predicted result and for the conversion.
  double amp;
  const char* file = "source.wav";  // its name tells sox and ffmpeg the container
};

class FfmpegAgreementTest : public testing::TestWithParam<Recording> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test goes on without its
    // source file.
    if (const char* missing = MissingTool({GetParam().tool, "ffmpeg"}))
      GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
    source_ = dir_.Path(GetParam().file);
    char command[1024];
    // The row's command serves as the printf format: it needs exactly one %s, a literal percent
    // sign would have to be doubled, and text past 1023 characters is cut off.
    std::snprintf(command, sizeof command, GetParam().command, Quoted(source_).c_str());
    ASSERT_EQ(std::system(command), 0) << command;
  }

  Measurement Measure(const std::string& path, double amp) {
    Measurement m;
    ScriptedHost host;
    const Outcome outcome =
        MeasureFile(path, {true, {LawAt(amp)}, ShapeRules::kEveryShape}, host, m);
    // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(outcome, RunOutcome::kCompleted) << static_cast<int>(outcome.shape.problem);
    return m;
  }

  ScratchDir dir_;
  std::string source_;
};

void ExpectAgreement(const LoudnessFigures& ours, const FfmpegFigures& theirs, const char* what) {
  // These two assertions guard the dereferences below. They leave only this function, so a caller
  // still goes on to its next comparison.
  ASSERT_TRUE(theirs.integrated && theirs.truePeak) << what << ": no figures from ffmpeg";
  ASSERT_TRUE(ours.integratedLufs && ours.truePeakDbtp) << what;
  EXPECT_NEAR(*ours.integratedLufs, *theirs.integrated, kLoudnessAgreement) << what;
  EXPECT_NEAR(*ours.truePeakDbtp, *theirs.truePeak, kTruePeakAgreement) << what;
}

TEST_P(FfmpegAgreementTest, SourceMeasuresAsFfmpegMeasuresIt) {
  const Measurement m = Measure(source_, GetParam().amp);
  ExpectAgreement(*m.source, Ebur128(source_), "ebur128");
  ExpectAgreement(*m.source, Loudnorm(source_), "loudnorm");
}

TEST_P(FfmpegAgreementTest, ResultMeasuresAsFfmpegMeasuresTheConvertedFile) {
  const Measurement m = Measure(source_, GetParam().amp);
  ScriptedHost host;
  // The output takes over the source's extension, "source.aiff" giving "out.aiff". Each row's file
  // name must contain a dot, or strrchr returns null.
  const std::string out = dir_.Path(std::string("out") + std::strrchr(GetParam().file, '.'));
  const Outcome outcome =
      ConvertFile(source_, out, LawAt(GetParam().amp), host, ShapeRules::kEveryShape);
  ASSERT_EQ(outcome, RunOutcome::kCompleted) << static_cast<int>(outcome.shape.problem);
  ExpectAgreement(m.after[0].figures, Ebur128(out), "ebur128 after");
}

// The pink noise rows pass -R, which makes sox repeat the same random numbers on each run. The
// names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, FfmpegAgreementTest,
    testing::Values(
        Recording{"SoxPcm24Tones", "sox",
                  "sox -V1 -n -r 48000 -c 2 -b 24 %s synth 12 sine 440 sine 660 tremolo 3 60 "
                  "gain -18",
                  400},
        Recording{"SoxCdNoise", "sox",
                  "sox -V1 -R -n -r 44100 -c 2 -b 16 %s synth 12 pinknoise lowpass 6000 tremolo "
                  "0.5 70 gain -14",
                  300},
        Recording{"SoxFloatMono", "sox",
                  "sox -V1 -n -r 48000 -c 1 -b 32 -e floating-point %s synth 12 sine 700 sine "
                  "2100 tremolo 1 50 gain -12",
                  250},
        Recording{"SoxSixChannels", "sox",
                  "sox -V1 -n -r 48000 -c 6 -b 24 %s synth 12 sine 300 sine 500 sine 700 sine 60 "
                  "sine 900 sine 1100 tremolo 2 40 gain -20",
                  600},
        // The other containers: AIFF, AIFF-C floats and Wave64.
        Recording{"SoxAiff16", "sox",
                  "sox -V1 -R -n -r 44100 -c 2 -b 16 %s synth 12 pinknoise lowpass 5000 tremolo "
                  "0.5 70 gain -12",
                  300, "source.aiff"},
        Recording{"SoxAiffCFloat", "sox",
                  "sox -V1 -n -r 48000 -c 2 -b 32 -e floating-point %s synth 12 sine 500 sine "
                  "1300 tremolo 1 50 gain -10",
                  250, "source.aifc"},
        Recording{"SoxWave64", "sox",
                  "sox -V1 -n -r 48000 -c 2 -b 24 %s synth 12 sine 440 sine 880 tremolo 2 60 "
                  "gain -16",
                  400, "source.w64"},
        Recording{"SoxCdQuieter", "sox",
                  "sox -V1 -n -r 44100 -c 2 -b 16 %s synth 12 square 220 lowpass 3000 tremolo "
                  "0.7 60 gain -6",
                  50},
        Recording{"FfmpegPcm24", "ffmpeg",
                  "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                  "\"aevalsrc='0.5*sin(2*PI*440*t)*sin(2*PI*0.3*t)|0.4*sin(2*PI*660*t)':s=48000:"
                  "d=12\" -c:a pcm_s24le %s",
                  350},
        Recording{"FfmpegFloat", "ffmpeg",
                  "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                  "\"aevalsrc='0.3*sin(2*PI*330*t)+0.2*sin(2*PI*2500*t)|0.45*sin(2*PI*550*t)':"
                  "s=48000:d=12\" -c:a pcm_f32le %s",
                  500}),
    [](const testing::TestParamInfo<Recording>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwell
