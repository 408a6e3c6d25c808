// Drives the tarnwell-cli program itself: exit statuses, the texts on stderr,
// what lands on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

TEST(Cli, HelpAndVersionSucceed) {
  const Finished help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tarnwell-cli convert SRC DST"), std::string::npos);
  const Finished version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarnwell-cli ", 0), 0u);
}

class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

// One line saying what is wrong, one pointing to the help; nothing written.
TEST_P(UsageErrorTest, ExitsWithTwoAndOneLineOfReason) {
  const Finished run = RunCli(GetParam());
  EXPECT_EQ(run.status, 2);
  const std::string tryHelp = "Try 'tarnwell-cli --help' for more information.\n";
  const size_t firstEnd = run.err.find('\n');
  ASSERT_NE(firstEnd, std::string::npos) << run.err;
  EXPECT_EQ(run.err.rfind("tarnwell-cli: ", 0), 0u) << run.err;
  EXPECT_GT(firstEnd, std::string("tarnwell-cli: ").size()) << run.err;
  EXPECT_EQ(run.err.substr(firstEnd + 1), tryHelp) << run.err;
  EXPECT_TRUE(run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UsageErrorTest,
    testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
        std::vector<std::string>{"convert"}, std::vector<std::string>{"convert", "a"},
        std::vector<std::string>{"convert", "a", "b", "c"},
        std::vector<std::string>{"convert", "a", "b", "--amp"},
        std::vector<std::string>{"convert", "a", "b", "--loud"},
        std::vector<std::string>{"convert", "--out-dir", "d"},
        std::vector<std::string>{"curve", "file.wav"}, std::vector<std::string>{"curve", "--yes"},
        std::vector<std::string>{"curve", "-o", "d"}, std::vector<std::string>{"--help", "extra"},
        std::vector<std::string>{"help", "frobnicate"}, std::vector<std::string>{"-V", "extra"},
        std::vector<std::string>{"--loud"}, std::vector<std::string>{"convert", "a", "b", "-x"},
        std::vector<std::string>{"convert", "a", "b", "-y1"},
        std::vector<std::string>{"convert", "a", "b", "--yes=1"},
        std::vector<std::string>{"convert", "a", "b", "-a"},
        std::vector<std::string>{"convert", "a", "-o", "d", "-j", "0"},
        std::vector<std::string>{"convert", "a", "-o", "d", "--jobs=2x"},
        std::vector<std::string>{"convert", "a", "-o", "d", "-j"},
        std::vector<std::string>{"convert", "-", "-o", "d"},
        std::vector<std::string>{"levels", "-", "--png", "-"}));

TEST(Cli, ConvertsOneFile) {
  ScratchDir dir;
  const std::string wave = Wave(1);
  WriteFileBytes(dir.Path("in.wav"), wave);
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "400"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << "no bar when stderr is not a terminal";
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 400));
}

struct RefusalCase {
  std::string amp;
  const char* message;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, PrintsTheTextAsItStandsAndExitsWithOne) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(2));
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp=" + GetParam().amp});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, GetParam().message);
  EXPECT_FALSE(PathExists(dir.Path("out.wav"))) << "a refused N writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusalTest,
                         testing::Values(RefusalCase{"5000", text::kOutOfRange},
                                         RefusalCase{"1,000", text::kNotANumber},
                                         RefusalCase{"", text::kNotANumber}));

TEST(Cli, ExistingDestinationIsKeptWithoutYes) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "mine");
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("out.wav") + ":\n" + text::kOverwriteQuestion +
                         "\n(not overwritten; pass --yes to replace it)\n");
}

TEST(Cli, ExistingDestinationIsReplacedWithYes) {
  ScratchDir dir;
  const std::string wave = Wave(4);
  WriteFileBytes(dir.Path("in.wav"), wave);
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", "--yes", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 100));
}

TEST(Cli, BatchGoesOnAfterAFailureAndReportsIt) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  const std::string first = Wave(6), third = Wave(7);
  WriteFileBytes(dir.Path("a.wav"), first);
  WriteFileBytes(dir.Path("b.wav"), "not a wave file at all");
  WriteFileBytes(dir.Path("c.wav"), third);
  const Finished run = RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("c.wav"),
                               "--out-dir", dir.Path("out"), "--amp", "250"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(text::kBadFileSize), std::string::npos);
  EXPECT_NE(run.err.find("b.wav"), std::string::npos);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/a.wav")) == Converted(first, 250));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/c.wav")) == Converted(third, 250));
}

TEST(Cli, BatchOfGoodFilesSucceeds) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  WriteFileBytes(dir.Path("a.wav"), Wave(8));
  WriteFileBytes(dir.Path("b.wav"), Wave(9));
  const Finished run = RunCli(
      {"convert", "--out-dir=" + dir.Path("out") + "/", dir.Path("a.wav"), dir.Path("b.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(dir.Path("out/a.wav")));
  EXPECT_TRUE(PathExists(dir.Path("out/b.wav")));
}

// Relative to the scratch folder; every name in one batch.
using Sources = std::vector<std::string>;

class NameClashTest : public testing::TestWithParam<Sources> {};

TEST_P(NameClashTest, BatchIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  mkdir(dir.Path("d1").c_str(), 0755);
  mkdir(dir.Path("d2").c_str(), 0755);
  mkdir(dir.Path("out").c_str(), 0755);
  std::vector<std::string> args{"convert", "--yes", "--out-dir", dir.Path("out")};
  for (const std::string& name : GetParam()) {
    WriteFileBytes(dir.Path(name), Wave(12));
    args.push_back(dir.Path(name));
  }
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 2);
  // The a.wav sources clash; c.wav is not named.
  for (const std::string& name : GetParam()) {
    const bool named = run.err.find(dir.Path(name)) != std::string::npos;
    EXPECT_EQ(named, name != "c.wav") << name << "\n" << run.err;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_NE(run.err.find("Try 'tarnwell-cli --help'"), std::string::npos);
  EXPECT_FALSE(PathExists(dir.Path("out/a.wav")));
  EXPECT_FALSE(PathExists(dir.Path("out/c.wav")));
}

INSTANTIATE_TEST_SUITE_P(Batches, NameClashTest,
                         testing::Values(Sources{"d1/a.wav", "d2/a.wav", "c.wav"},
                                         Sources{"c.wav", "d1/a.wav", "d2/a.wav"},
                                         Sources{"d1/a.wav", "d1/a.wav"}));

TEST(Cli, MissingOutDirIsCreatedWithItsParents) {
  ScratchDir dir;
  const std::string wave = Wave(13);
  WriteFileBytes(dir.Path("a.wav"), wave);
  const Finished run =
      RunCli({"convert", dir.Path("a.wav"), "--out-dir", dir.Path("new/deeper"), "--amp", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("new/deeper/a.wav")) == Converted(wave, 300));
}

class OutDirBlockedTest : public testing::TestWithParam<std::string> {};

// A regular file stands where the folder or one of its parents should be.
TEST_P(OutDirBlockedTest, GivesOneErrorBeforeAnyFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("blocker"), "in the way");
  WriteFileBytes(dir.Path("a.wav"), Wave(14));
  WriteFileBytes(dir.Path("b.wav"), Wave(15));
  const std::string outDir = dir.Path(GetParam());
  const Finished run =
      RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), "--out-dir", outDir, "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("tarnwell-cli: cannot create the folder " + outDir, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("blocker")), "in the way");
}

INSTANTIATE_TEST_SUITE_P(Places, OutDirBlockedTest, testing::Values("blocker", "blocker/sub"));

TEST(Cli, RefusedAmplificationInABatchTouchesNothing) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Wave(16));
  const Finished run =
      RunCli({"convert", dir.Path("a.wav"), "--out-dir", dir.Path("new"), "--amp", "10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, text::kOutOfRange);
  EXPECT_FALSE(PathExists(dir.Path("new")));
}

struct CurveCase {
  std::string amp;
  std::string out;
};

class CurveTest : public testing::TestWithParam<CurveCase> {};

TEST_P(CurveTest, PrintsTheLabelsOfThePreview) {
  const Finished run = RunCli({"curve", "--amp", GetParam().amp});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CurveTest,
    testing::Values(CurveCase{"200", "N = 200.000\na = 3889.058\nb = -55621.899\nc = 8605.8841\n"},
                    CurveCase{"400", "N = 400.000\na = 2788.3203\nb = -21151.689\nc = 5230.7189\n"},
                    CurveCase{"100.001",
                              "N = 100.001\na = -12344432\nb = -2.0183827E8\nc = 12360940\n"},
                    CurveCase{"12.5", "N = 12.500\na = none\nb = none\nc = none\n"},
                    CurveCase{"100", "N = 100.000\na = none\nb = none\nc = none\n"}));

TEST(Cli, CurveRefusesLikeTheField) {
  const Finished run = RunCli({"curve", "--amp", "3201"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, text::kOutOfRange);
  EXPECT_TRUE(run.out.empty());
}

// The source is a pipe fed by the test, so the interrupt lands while the run
// waits for the source, at a known place. A pipe is read block by block: with
// 3 blocks fed the run writes them and waits for the fourth; the block in
// hand when Cancel is noticed is still written.
TEST(Cli, CtrlCEndsAfterTheBlockInHand) {
  constexpr int kBlock = 65536;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "200"});
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  FdGuard closeFeed{feed};
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 11);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(feed, pcm.data(), 3 * kBlock), 3 * kBlock);
  ASSERT_TRUE(WaitForSize(dir.Path("out.wav"), static_cast<off_t>(head.size() + 3 * kBlock)));
  // Let it reach the read that waits for the fourth block.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGINT);
  ASSERT_EQ(write(feed, pcm.data() + 3 * kBlock, kBlock), kBlock);
  close(closeFeed.Release());
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, 130);
  const std::string written = ReadFileBytes(dir.Path("out.wav"));
  EXPECT_EQ(written.size(), head.size() + 4 * kBlock);
  EXPECT_TRUE(written == head + Mapped(pcm.substr(0, 4 * kBlock), LawAt(200)));
}

// The parameter: stderr is a terminal, so the bar shows.
class InterruptTest : public testing::TestWithParam<bool> {};

// Ctrl-C lands while the run waits for its source (a pipe fed by the test).
TEST_P(InterruptTest, SaysTheDestinationHoldsOnlyAPart) {
  constexpr int kBlock = 65536;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  std::optional<Terminal> terminal;
  if (GetParam()) terminal = Terminal{};
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav")}, terminal);
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  FdGuard closeFeed{feed};
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 17);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(feed, pcm.data(), 32 * kBlock), 32 * kBlock);
  ASSERT_TRUE(WaitForAtLeast(dir.Path("out.wav"), static_cast<off_t>(head.size() + kBlock)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGINT);
  // The program reads a pipe block by block and stops reading on Ctrl-C, so
  // the rest may meet a closed pipe.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  (void)!write(feed, pcm.data() + 32 * kBlock, 8 * kBlock);
  close(closeFeed.Release());
  sigaction(SIGPIPE, &previous, nullptr);
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, 130);
  EXPECT_LT(ReadFileBytes(dir.Path("out.wav")).size(), head.size() + 40 * kBlock);
  const std::string said =
      "tarnwell-cli: cancelled; " + dir.Path("out.wav") + " holds only the part written so far\n";
  ASSERT_GE(run.err.size(), said.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - said.size()), said) << "the last line";
  if (GetParam()) {
    const std::vector<std::string> lines = BarLines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(text::kStatusCancelling, 0), 0u) << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, InterruptTest, testing::Bool());

TEST(Cli, BarRedrawsOnlyWhenItsLineChanges) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(40 * 32768, 18))));
  const Finished run =
      Child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "150"}, Terminal{})
          .Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = BarLines(run.err);
  ASSERT_FALSE(lines.empty());
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_NE(lines[i], lines[i - 1]) << "drawn again unchanged after line " << i;
  EXPECT_NE(lines.back().find("100%"), std::string::npos) << lines.back();
}

struct WidthCase {
  Terminal terminal;
  int width;   // what the bar's line must fit in
  int minBar;  // columns the bar of a short name takes at least
};

void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.terminal.columns << " columns, COLUMNS=" << c.terminal.columnsVariable;
}

class BarWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(BarWidthTest, FitsTheTerminalAndNamesTheFile) {
  ScratchDir dir;
  const std::string longName = std::string(60, 'x') + "-take2.wav";
  WriteFileBytes(dir.Path("a.wav"), Wave(19));
  WriteFileBytes(dir.Path(longName), Wave(20));
  const Finished run = Child({"convert", dir.Path("a.wav"), dir.Path(longName), "--out-dir",
                              dir.Path("out"), "--amp", "200"},
                             GetParam().terminal)
                           .Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  bool sawFirst = false, sawSecond = false;
  for (const std::string& line : BarLines(run.err)) {
    EXPECT_LT(Columns(line), GetParam().width) << line;
    if (line.rfind("[1/2] a.wav ", 0) == 0 &&
        line.find(text::kStatusConverting) != std::string::npos) {
      sawFirst = true;
      const size_t barStart = line.find(" [") + 2;
      EXPECT_GE(static_cast<int>(line.rfind(']') - barStart), GetParam().minBar) << line;
    }
    if (line.rfind("[2/2] ", 0) == 0 && line.find("-take2.wav ") != std::string::npos)
      sawSecond = true;
  }
  EXPECT_TRUE(sawFirst) << run.err;
  EXPECT_TRUE(sawSecond) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Terminals, BarWidthTest,
                         testing::Values(WidthCase{Terminal{40, ""}, 40, 1},
                                         WidthCase{Terminal{0, "50"}, 50, 1},
                                         WidthCase{Terminal{120, ""}, 120, 60},
                                         WidthCase{Terminal{0, ""}, 80, 30}));

}  // namespace
}  // namespace tarnwell
