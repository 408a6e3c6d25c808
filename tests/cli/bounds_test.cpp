// What tarnwell-cli costs and gives however its input is made: a stream's
// destination sees nothing of a source it refuses, files of millions of
// chunks cost neither memory nor system calls for each, and -j stays within
// what the process may open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

std::string Repeated(const std::string& piece, size_t times) {
  std::string whole;
  whole.reserve(piece.size() * times);
  for (size_t k = 0; k < times; ++k) whole += piece;
  return whole;
}

struct HeldCase {
  const char* label;
  std::string source;
};

std::ostream& operator<<(std::ostream& os, const HeldCase& c) {
  return os << c.label;
}

class RefusedStreamTest : public testing::TestWithParam<HeldCase> {};

// Standard output cannot take back what it was given: a source refused for
// its format writes nothing there, however much came before the refusal.
TEST_P(RefusedStreamTest, WritesNothing) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), GetParam().source);
  const Finished run = RunCli({"convert", dir.Path("in.wav"), "-", "-a", "200"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out.size(), 0u);
}

const std::string kAdpcm = Chunk("fmt ", FmtBody(2, 2, 44100, 4));
const std::string kSomeData = Chunk("data", LoudSamples(2000, 9));

INSTANTIATE_TEST_SUITE_P(
    Sources, RefusedStreamTest,
    testing::Values(HeldCase{"AfterALargeList",
                             Riff(Chunk("LIST", std::string(1000000, 'i')) + kAdpcm + kSomeData)},
                    HeldCase{"AfterASmallList",
                             Riff(Chunk("LIST", "INFOabcd") + kAdpcm + kSomeData)},
                    HeldCase{"DataBeforeFormat", Riff(kSomeData + kFmt)},
                    HeldCase{"NoFormatAtAll", Riff(Chunk("JUNK", std::string(500000, 'j')))}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.label; });

// What was held (in memory, and beyond its bound in an unnamed file, in
// $TMPDIR or /tmp where that is no folder) goes out whole once the format is
// taken: the stream is the file a conversion to a file gives.
TEST(HeldStream, GivesTheBytesOfAFileConversion) {
  ScratchDir dir;
  for (const size_t list : {size_t{100}, size_t{3000000}}) {
    SCOPED_TRACE(list);
    WriteFileBytes(dir.Path("in.wav"), Riff(Chunk("LIST", std::string(list, 'i')) + kFmt +
                                            kSomeData + Chunk("JUNK", "after")));
    const Finished file =
        RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-a", "250", "-y"});
    ASSERT_EQ(file.status, 0) << file.err;
    for (const char* tmp : {"TMPDIR", "TMPDIR=/nonexistent/folder"}) {
      const Finished stream = RunCliWith({tmp}, {"convert", dir.Path("in.wav"), "-", "-a", "250"});
      EXPECT_EQ(stream.status, 0) << stream.err;
      EXPECT_TRUE(stream.out == ReadFileBytes(dir.Path("out.wav"))) << tmp;
    }
  }
}

// The largest resident set of the processes this one has waited for, in
// bytes. Each test runs in a process of its own, so only this test's count.
int64_t LargestChildSet() {
  rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return int64_t{usage.ru_maxrss} * 1024;
}

// Three million empty chunks: listed only so far, and measured and converted
// without memory or system calls for each (the bound is far below the 200 MB
// and 2.6 GB that an entry per chunk took, and above what a sanitizer adds).
TEST(ManyChunks, CostNoMemoryForEach) {
  ScratchDir dir;
  const size_t junk = 3000000;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Repeated(Chunk("JUNK", ""), junk) + kSomeData));
  const std::string in = ShellQuoted(dir.Path("in.wav"));
  const Finished run =
      RunShell("\"$CLI\" measure --json " + in + " && \"$CLI\" measure " + in +
               " > /dev/null && \"$CLI\" convert " + in + " " + ShellQuoted(dir.Path("out.wav")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(LargestChildSet(), int64_t{150} << 20);
  const nlohmann::json measured = nlohmann::json::parse(run.out);
  EXPECT_EQ(measured["chunks"].size(), 4096u);
  EXPECT_EQ(measured["chunks_not_listed"], junk + 2 - 4096);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == ReadFileBytes(dir.Path("in.wav")));
}

TEST(ManyChunks, TheTableSaysHowManyMoreThereAre) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Repeated(Chunk("PEAK", ""), 5000) + kSomeData));
  const Finished run = RunCli({"measure", dir.Path("in.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.out.find("    PEAK     at 32788, 0 bytes\n    ... and 906 more chunks, not listed\n"),
      std::string::npos)
      << run.out.substr(0, 300);
  // The stale-chunk warning names the kind once.
  EXPECT_EQ(run.out.find("the PEAK chunk"), run.out.rfind("the PEAK chunk"));
}

// Each file under way holds a few descriptors: -j is brought within the
// open-file limit with a note, and every file is converted.
TEST(Jobs, StayWithinTheOpenFileLimit) {
  ScratchDir dir;
  std::string names;
  for (int k = 0; k < 40; ++k) {
    const std::string name = dir.Path("f" + std::to_string(k) + ".wav");
    WriteFileBytes(name, Riff(kFmt + Chunk("data", LoudSamples(100000, 10 + k))));
    names += " " + ShellQuoted(name);
  }
  const Finished run = RunShell("ulimit -n 48 && \"$CLI\" convert -q -j 40 -a 200 -o " +
                                ShellQuoted(dir.Path("out")) + names);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "tarnwell-cli: note: the open-file limit (48) allows 8 files at once; converting 8 at "
            "a time, not 40\n");
  EXPECT_EQ(ListDir(dir.Path("out")).size(), 40u);
}

}  // namespace
}  // namespace tarnwell
