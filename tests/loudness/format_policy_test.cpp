// One format policy: the conversion, the level overview and measure take and
// refuse the same files for the same reasons, under the window's rules and
// under every shape's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_fixture.h"
#include "core/jobs/conversion.h"
#include "core/jobs/levels.h"
#include "core/loudness/loudness.h"
#include "core/riff/format_policy.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Runs the same small files through ConvertFile, ScanLevels and MeasureFile and requires one
// ShapeProblem from all three. Cases pairs each file with the problem expected under the two rule
// sets, ByEveryJob collects the three verdicts for one file, and the first test compares them.
// NoChart accepts the drawing that ScanLevels needs a target for and drops it, as only the verdict
// counts. The last test looks at the two policy objects directly.
class NoChart : public LevelPlotter {
 public:
  void ClearChart() override {}
  void Segment(LevelChannel, int, int, int, int) override {}
};

struct Judged {
  RunOutcome ending;
  ShapeProblem problem;
};

// Each job gets a block and a host of its own, so nothing left in a host by one job reaches the
// next. The verdicts come back in the order conversion, levels, measure.
std::vector<Judged> ByEveryJob(const std::string& path, bool window) {
  std::vector<Judged> judged;
  {
    ScratchDir out;
    ScriptedHost host;
    const Outcome o = ConvertFile(path, out.Path("out"), LawAt(200), host,
                                  window ? ShapeRules::kWindow : ShapeRules::kEveryShape);
    judged.push_back({o.ending, o.shape.problem});
  }
  {
    ScriptedHost host;
    NoChart chart;
    const Outcome o = ScanLevels(path, LawAt(200), host, chart,
                                 window ? LevelRules::kWindow : LevelRules::kEveryShape);
    judged.push_back({o.ending, o.shape.problem});
  }
  {
    ScriptedHost host;
    MeasureRequest request;
    request.rules = window ? ShapeRules::kWindow : ShapeRules::kEveryShape;
    Measurement result;
    const Outcome o = MeasureFile(path, request, host, result);
    judged.push_back({o.ending, o.shape.problem});
  }
  return judged;
}

// Gives the 16 bytes of a plain format body, the byte rate and frame size derived from the rest: 2
// channels of 16 bits at 44100 make 4 bytes a frame and 176400 bytes a second.
std::string FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

struct PolicyCase {
  const char* name;
  std::string file;
  ShapeProblem window;      // kNone: taken
  ShapeProblem everyShape;  // kNone: taken
};

std::vector<PolicyCase> Cases() {
  // The WAVE cases share these samples, so only their format chunks can account for different
  // verdicts.
  const std::string samples = LoudSamples(48000 * 2, 5);
  const auto wave = [&](const std::string& format) {
    return Riff(Chunk("fmt ", format) + Chunk("data", samples));
  };
  // Twelve bytes end after the byte rate, so the frame size and the bits per sample are missing.
  std::string twelve = FormatBody(1, 2, 44100, 16).substr(0, 12);
  // 16 bytes and 284 of filler make the 300 of the case's name.
  std::string padded = FormatBody(1, 2, 44100, 16) + std::string(284, 'x');
  return {
      {"Designed", wave(FormatBody(1, 2, 44100, 16)), ShapeProblem::kNone, ShapeProblem::kNone},
      {"FourBytes", wave(FormatBody(1, 2, 44100, 16).substr(0, 4)), ShapeProblem::kFormatSizeWindow,
       ShapeProblem::kFormatTooShort},
      {"TwelveBytesOfTheWindowsShape", wave(twelve), ShapeProblem::kNone,
       ShapeProblem::kFormatTooShort},
      {"Of300Bytes", wave(padded), ShapeProblem::kFormatTooLarge, ShapeProblem::kFormatTooLarge},
      {"Adpcm", wave(FormatBody(2, 2, 44100, 16)), ShapeProblem::kTag, ShapeProblem::kTag},
      {"TwentyFourBits", wave(FormatBody(1, 2, 48000, 24)), ShapeProblem::kWindowOnly,
       ShapeProblem::kNone},
      {"UlawAiffC",
       Form(IffChunk("COMM", Common(2, 1000, 16, 44100, "ulaw")) +
                IffChunk("SSND", SoundBody(samples, 0)),
            true),
       ShapeProblem::kNone, ShapeProblem::kCompression},
  };
}

// Seven files under two rule sets through three jobs make 42 verdicts.
TEST(FormatPolicies, EveryJobJudgesAFormatAlike) {
  for (const PolicyCase& c : Cases()) {
    ScratchDir dir;
    WriteFileBytes(dir.Path("in"), c.file);
    for (const bool window : {true, false}) {
      const ShapeProblem expected = window ? c.window : c.everyShape;
      for (const Judged& judged : ByEveryJob(dir.Path("in"), window)) {
        EXPECT_EQ(judged.problem, expected) << c.name << (window ? " window" : " every shape");
        // The ending is checked for refusals only; for a file that is taken, kNone is the whole
        // expectation.
        if (expected != ShapeProblem::kNone) {
          EXPECT_EQ(judged.ending, RunOutcome::kFailed) << c.name;
        }
      }
    }
  }
}

TEST(FormatPolicies, HeaderRulesDifferOnlyByTheWindow) {
  EXPECT_TRUE(kWindowFormats.RiffOnly());
  EXPECT_FALSE(kWindowFormats.DataToFileEnd());
  EXPECT_FALSE(kEveryShapeFormats.RiffOnly());
  EXPECT_TRUE(kEveryShapeFormats.DataToFileEnd());
  // Addresses are compared, so PolicyOf has to return the shared objects themselves and not equal
  // copies.
  EXPECT_EQ(&PolicyOf(ShapeRules::kWindow), &kWindowFormats);
  EXPECT_EQ(&PolicyOf(ShapeRules::kEveryShape), &kEveryShapeFormats);
}

}  // namespace
}  // namespace tarnwell
