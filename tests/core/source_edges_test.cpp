// A source another program writes while it is converted: the result never
// takes its place in place, and the host hears of it either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appending_reads.h"
#include "core/jobs/conversion.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// The 5000 samples make 10000 data bytes, an even count that needs no pad byte.
const std::string kSource = Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(5000, 2)));

// Writing the result over its own source would lose what the other program appended, so the run
// has to fail and leave the file with its new bytes.
TEST(ChangingSource, IsNeverReplacedInPlace) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), kSource);
  ScriptedHost host;
  host.replacesSource = true;
  Outcome outcome;
  {
    // The inner scope ends the appending before the file and the open handles are checked.
    AppendingReads appending(dir.Path("take.wav"));
    outcome = ConvertFile(dir.Path("take.wav"), dir.Path("take.wav"), LawAt(300), host,
                          ShapeRules::kEveryShape);
  }
  EXPECT_EQ(outcome.ending, RunOutcome::kFailed);
  // One report, true because source and destination are the same file; the next test expects false
  // for a separate destination.
  EXPECT_EQ(host.changes, std::vector<bool>{true});
  EXPECT_TRUE(ReadFileBytes(dir.Path("take.wav")) == kSource + "more") << "the appended bytes stay";
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"take.wav"});
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST(ChangingSource, IsReportedWhenConvertedElsewhere) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), kSource);
  // Both ways of stepping must notice the change. The source is not written afresh between the
  // passes.
  for (const bool freely : {false, true}) {
    ScriptedHost host;
    host.stepsFreely = freely;
    GainLaw law;
    {
      AppendingReads appending(dir.Path("take.wav"));
      EXPECT_EQ(ConvertFile(dir.Path("take.wav"), dir.Path("out.wav"), LawAt(300), host,
                            ShapeRules::kEveryShape),
                RunOutcome::kCompleted);
    }
    EXPECT_EQ(host.changes, std::vector<bool>{false}) << freely;
  }
  // The counterpart: with nobody appending, the same file converts in place and no change is
  // reported.
  ScriptedHost still;
  still.replacesSource = true;
  EXPECT_EQ(ConvertFile(dir.Path("take.wav"), dir.Path("take.wav"), LawAt(300), still,
                        ShapeRules::kEveryShape),
            RunOutcome::kCompleted);
  EXPECT_TRUE(still.changes.empty());
}

}  // namespace
}  // namespace tarnwell
