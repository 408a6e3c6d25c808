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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <numbers>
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
  // rfind with position 0 can match at the start alone, so this is a prefix test; the tests below
  // use the same form.
  EXPECT_EQ(version.out.rfind("tarnwell-cli ", 0), 0u);
}

// The parameter is the argument list after the program's name. The test makes none of the files
// the lists name, and status 2 instead of 1 shows that the command line itself was refused.
class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

// One line saying what is wrong, one pointing to the help; nothing written.
TEST_P(UsageErrorTest, ExitsWithTwoAndOneLineOfReason) {
  const Finished run = RunCli(GetParam());
  EXPECT_EQ(run.status, 2);
  const std::string tryHelp = "tarnwell-cli: try 'tarnwell-cli --help' for more information\n";
  // The first newline parts the reason from the hint. The reason must be longer than its prefix,
  // and what follows must equal the hint exactly, so a second reason or a usage text would fail.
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
        std::vector<std::string>{"curve", "file.wav"}, std::vector<std::string>{"curve", "--sync"},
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
        std::vector<std::string>{"levels", "-", "--png", "-"}, std::vector<std::string>{"measure"},
        std::vector<std::string>{"measure", "a", "--yes"},
        std::vector<std::string>{"measure", "a", "--gain-db", "x"},
        std::vector<std::string>{"measure", "a", "--target-lufs", "-16"},
        std::vector<std::string>{"convert", "a", "-", "--json"},
        std::vector<std::string>{"convert", "a", "b", "--report", "-"},
        std::vector<std::string>{"convert", "a", "b", "-n", "--yes"},
        std::vector<std::string>{"convert", "--in-place", "a", "-o", "d"},
        std::vector<std::string>{"convert", "--in-place", "-"},
        std::vector<std::string>{"measure", "a", "--dry-run"},
        std::vector<std::string>{"curve", "--in-place"},
        std::vector<std::string>{"convert", "a", "b", "--amp", "200", "--target-lufs", "-16"},
        std::vector<std::string>{"convert", "a", "b", "--gain-db", "3", "--amp", "200"},
        std::vector<std::string>{"convert", "a", "b", "--max-true-peak", "-1"},
        std::vector<std::string>{"convert", "a", "b", "--max-true-peak", "none"},
        std::vector<std::string>{"convert", "a", "b", "--target-lufs", "-16", "--max-true-peak",
                                 "3"},
        std::vector<std::string>{"convert", "a", "b", "--target-lufs", "-16", "--max-true-peak",
                                 "0.01"},
        std::vector<std::string>{"convert", "a", "b", "--target-lufs", "-16", "--max-true-peak",
                                 "-1", "--max-true-peak", "none"},
        std::vector<std::string>{"curve", "--dual-mono"},
        std::vector<std::string>{"convert", "a", "b", "--target-lufs", "-16dB"}));

// 16-bit stereo 44.1 kHz gives the window's bytes under either rules.
TEST(Cli, ConvertsOneFile) {
  for (const bool windowRules : {false, true}) {
    // A folder for each pass: in a shared one the second run would meet the first one's out.wav
    // and refuse to replace it.
    ScratchDir dir;
    const std::string wave = Wave(1);
    WriteFileBytes(dir.Path("in.wav"), wave);
    std::vector<std::string> args{"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-a", "400"};
    if (windowRules) args.push_back("--window-rules");
    const Finished run = RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << "no bar when stderr is not a terminal";
    // The comparison is made inside EXPECT_TRUE so that a failure does not print some 10000 bytes
    // of samples; the later tests compare whole files the same way.
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 400)) << windowRules;
  }
}

// The gain cases rest on N = 100 * 10^(dB / 20): +40 dB is N = 10000 and -20 dB is N = 10, both
// outside the range. Its ends, 12.5 and 3200, are -18.1 and +30.1 dB.
struct RefusalCase {
  std::vector<std::string> amp;  // the options that give N
  const char* message;           // the one line, after "tarnwell-cli: "
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhatIsWrongOnOneLineAndExitsWithOne) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(2));
  std::vector<std::string> args{"convert", dir.Path("in.wav"), dir.Path("out.wav")};
  // The options go after the two names, so one case may hold a single word such as --amp=5000 or
  // an option and its value.
  args.insert(args.end(), GetParam().amp.begin(), GetParam().amp.end());
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 1);
  // The whole of stderr is compared: a refused value has status 1 and no pointer to the help,
  // unlike the usage errors above.
  EXPECT_EQ(run.err, "tarnwell-cli: " + std::string(GetParam().message) + "\n");
  EXPECT_FALSE(PathExists(dir.Path("out.wav"))) << "a refused N writes nothing";
}

// A gain in dB is refused with the range in dB, which is what its user reads.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusalTest,
    testing::Values(
        RefusalCase{{"--amp=5000"}, "N = 5000: the amplification ranges from 12.5 to 3200"},
        RefusalCase{{"--amp=1,000"}, "N = 1,000: the amplification is not a number"},
        RefusalCase{{"--amp="}, "N = : the amplification is not a number"},
        RefusalCase{{"--gain-db", "40"},
                    "--gain-db +40 (N = 10000): the gain ranges from -18.1 to +30.1 dB (N from "
                    "12.5 to 3200)"},
        RefusalCase{{"--gain-db", "-20"},
                    "--gain-db -20 (N = 10): the gain ranges from -18.1 to +30.1 dB (N from 12.5 "
                    "to 3200)"}));

TEST(Cli, NotStandardFormatNamesTheFormatAndTheFlag) {
  ScratchDir dir;
  // One channel, and no data chunk at all: the format is refused without the samples being missed.
  WriteFileBytes(dir.Path("in.wav"), Riff(Chunk("fmt ", FmtBody(1, 1))));
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--window-rules"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Not a standard format.\n"), std::string::npos) << run.err;
  const std::string hint =
      "tarnwell-cli: " + dir.Path("in.wav") +
      ": 16-bit integer PCM, 1 channel, 44100 Hz; it is converted without --window-rules\n";
  // Stops the test before the subtraction below, which would wrap around on a shorter text and
  // make substr throw. The comparison itself asks for the hint as the last thing printed.
  ASSERT_GE(run.err.size(), hint.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint) << run.err;
}

// The old content is four bytes that are no WAVE file, so any write to the destination, even an
// empty one that truncates it, would show.
TEST(Cli, ExistingDestinationIsKeptWithoutYes) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "mine");
  // Nothing asks without a terminal, so no question is printed.
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("out.wav") +
                         ": exists; not replaced (--yes replaces it, --no-clobber leaves it "
                         "quietly)\n");
}

TEST(Cli, ExistingDestinationIsReplacedWithYes) {
  ScratchDir dir;
  const std::string wave = Wave(4);
  WriteFileBytes(dir.Path("in.wav"), wave);
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", "--yes", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  // No option gives N here, so the expected bytes are those of the default, 100.
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 100));
}

TEST(Cli, BatchGoesOnAfterAFailureAndReportsIt) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  const std::string first = Wave(6), third = Wave(7);
  WriteFileBytes(dir.Path("a.wav"), first);
  // The bad file stands between two good ones: a.wav shows that earlier results stay, c.wav that
  // the run goes on. One failure is enough for status 1.
  WriteFileBytes(dir.Path("b.wav"), "not a wave file at all");
  WriteFileBytes(dir.Path("c.wav"), third);
  const Finished run = RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("c.wav"),
                               "--out-dir", dir.Path("out"), "--amp", "250"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tarnwell-cli: " + dir.Path("b.wav") +
                         ": a text file; only WAVE files are converted\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/a.wav")) == Converted(first, 250));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/c.wav")) == Converted(third, 250));
}

TEST(Cli, BatchOfGoodFilesSucceeds) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  WriteFileBytes(dir.Path("a.wav"), Wave(8));
  WriteFileBytes(dir.Path("b.wav"), Wave(9));
  // The folder is given in the --out-dir= form with a slash at its end; the results must still
  // land directly in it.
  const Finished run = RunCli(
      {"convert", "--out-dir=" + dir.Path("out") + "/", dir.Path("a.wav"), dir.Path("b.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(dir.Path("out/a.wav")));
  EXPECT_TRUE(PathExists(dir.Path("out/b.wav")));
}

// Relative to the scratch folder; every name in one batch.
using Sources = std::vector<std::string>;

// Sources whose last name parts are equal would both become out/a.wav, so the batch is refused as
// a usage error.
class NameClashTest : public testing::TestWithParam<Sources> {};

TEST_P(NameClashTest, BatchIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  mkdir(dir.Path("d1").c_str(), 0755);
  mkdir(dir.Path("d2").c_str(), 0755);
  mkdir(dir.Path("out").c_str(), 0755);
  // --yes is given so that the refusal cannot come from the rule against replacing files:
  // permission to replace does not let one source overwrite another's result.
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
    // Each clashing source must be named with its path, and c.wav, which has a result name to
    // itself, must not be.
    EXPECT_EQ(named, name != "c.wav") << name << "\n" << run.err;
  }
  // Two lines in all: one reason that holds all the clashing names, and the pointer to the help.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_NE(run.err.find("tarnwell-cli: try 'tarnwell-cli --help'"), std::string::npos);
  EXPECT_FALSE(PathExists(dir.Path("out/a.wav")));
  EXPECT_FALSE(PathExists(dir.Path("out/c.wav")));
}

// With c.wav first, a run that checked names as it went would already have written out/c.wav. The
// last batch names one file twice, which clashes with itself.
INSTANTIATE_TEST_SUITE_P(Batches, NameClashTest,
                         testing::Values(Sources{"d1/a.wav", "d2/a.wav", "c.wav"},
                                         Sources{"c.wav", "d1/a.wav", "d2/a.wav"},
                                         Sources{"d1/a.wav", "d1/a.wav"}));

TEST(Cli, MissingOutDirIsCreatedWithItsParents) {
  ScratchDir dir;
  const std::string wave = Wave(13);
  WriteFileBytes(dir.Path("a.wav"), wave);
  // Neither new nor new/deeper exists, so two levels have to be made before the result can be
  // written.
  const Finished run =
      RunCli({"convert", dir.Path("a.wav"), "--out-dir", dir.Path("new/deeper"), "--amp", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("new/deeper/a.wav")) == Converted(wave, 300));
}

class OutDirBlockedTest : public testing::TestWithParam<std::string> {};

// A regular file stands where the folder or one of its parents should be.
TEST_P(OutDirBlockedTest, GivesOneErrorBeforeAnyFile) {
  ScratchDir dir;
  // With "blocker" the file stands in the folder's own place, with "blocker/sub" in its parent's;
  // both must give the same reason, "Not a directory".
  WriteFileBytes(dir.Path("blocker"), "in the way");
  WriteFileBytes(dir.Path("a.wav"), Wave(14));
  WriteFileBytes(dir.Path("b.wav"), Wave(15));
  const std::string outDir = dir.Path(GetParam());
  const Finished run =
      RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), "--out-dir", outDir, "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err.rfind("tarnwell-cli: " + outDir + ": cannot create the folder: Not a directory\n", 0),
      0u)
      << run.err;
  // One line for two sources: the folder is dealt with once, ahead of the files, and not reported
  // again for each. --yes must not remove the blocker either.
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
  EXPECT_EQ(run.err, "tarnwell-cli: N = 10: the amplification ranges from 12.5 to 3200\n");
  // N is checked before the output folder is made, so a refused value leaves no empty folder
  // behind.
  EXPECT_FALSE(PathExists(dir.Path("new")));
}

// What --amp is given, and the whole of stdout it must lead to, spaces and newlines included.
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

// N is printed with three decimals, the coefficients with at most eight significant digits: b at
// 100.001 needs nine before the point and so turns to the E8 form. At 100 and at 12.5 there are no
// coefficients, while a value just above 100 has very large ones.
INSTANTIATE_TEST_SUITE_P(
    Values, CurveTest,
    testing::Values(CurveCase{"200", "N = 200.000\na = 3889.058\nb = -55621.899\nc = 8605.8841\n"},
                    CurveCase{"400", "N = 400.000\na = 2788.3203\nb = -21151.689\nc = 5230.7189\n"},
                    CurveCase{"100.001",
                              "N = 100.001\na = -12344432\nb = -2.0183827E8\nc = 12360940\n"},
                    CurveCase{"12.5", "N = 12.500\na = none\nb = none\nc = none\n"},
                    CurveCase{"100", "N = 100.000\na = none\nb = none\nc = none\n"}));

TEST(Cli, CurveRefusesLikeTheField) {
  // One above the top of the range; the refusal goes to stderr and leaves stdout empty, so a
  // script reading the figures gets none.
  const Finished run = RunCli({"curve", "--amp", "3201"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: N = 3201: the amplification ranges from 12.5 to 3200\n");
  EXPECT_TRUE(run.out.empty());
}

// The source is a pipe fed by the test, so the interrupt lands while the run
// waits for the source, at a known place. A pipe is read block by block: with
// 3 blocks fed the run writes them and waits for the fourth, and Ctrl-C ends
// that wait at once. --keep-partial makes the part written the destination,
// as the window's Cancel does.
TEST(Cli, CtrlCWithKeepPartialKeepsTheBlocksWritten) {
  constexpr int kBlock = 65536;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "200", "--keep-partial",
               "--window-rules"});
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  // Declared after the checks on feed and kept until the test ends: closing the pipe before Wait
  // returns would give the program an end of input in place of the silence it has to be
  // interrupted in.
  FdGuard closeFeed{feed};
  // The header claims 40 blocks, 2621440 bytes, of which three are sent; the program therefore has
  // every reason to wait for more.
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 11);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The descriptor is blocking, so write returns the full count once the program has taken all but
  // what the pipe holds.
  ASSERT_EQ(write(feed, pcm.data(), 3 * kBlock), 3 * kBlock);
  // The size waited for is the 44 bytes of headers and three blocks, 44 + 196608 = 196652; a
  // signal sent earlier could find fewer blocks written and make the comparison below fail.
  ASSERT_TRUE(WaitForResults(child.pid(), dir.path(), 1,
                             static_cast<off_t>(head.size() + 3 * kBlock), true));
  // Let it reach the read that waits for the fourth block; the pipe stays
  // open and silent until the run has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGINT);
  const Finished run = child.Wait();
  // 128 plus SIGINT's number, 2.
  EXPECT_EQ(run.status, 130);
  const std::string written = ReadFileBytes(dir.Path("out.wav"));
  EXPECT_EQ(written.size(), head.size() + 3 * kBlock);
  // The part kept begins with the header as it came, so its data chunk still claims 40 blocks
  // while three follow.
  EXPECT_TRUE(written == head + Mapped(pcm.substr(0, 3 * kBlock), LawAt(200)));
  EXPECT_NE(run.err.find(" holds only the part written so far\n"), std::string::npos) << run.err;
}

// One way to end a run from outside. The label becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Interruption {
  const char* label;
  int signal;
  int status;
  bool terminal;  // stderr is a terminal, so the bar shows
  bool existing;  // the destination is a file the run replaces
};

class InterruptTest : public testing::TestWithParam<Interruption> {};

// The signal lands while the run waits for its source (a pipe fed by the
// test): the run stops after the block in hand and the destination is as it
// was before the run, an old file unchanged, a new name absent.
TEST_P(InterruptTest, LeavesTheDestinationAsItWas) {
  constexpr int kBlock = 65536;
  const Interruption& how = GetParam();
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  const std::string old = Wave(5);
  // Written before the program starts, so the run meets it as a file it may replace; it is a whole
  // WAVE file whose bytes are compared at the end.
  if (how.existing) WriteFileBytes(dir.Path("out.wav"), old);
  std::optional<Terminal> terminal;
  if (how.terminal) terminal = Terminal{};
  // Without -y the cases with an existing destination would be refused before the source was read;
  // the others are not affected by it.
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-y"}, terminal);
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  FdGuard closeFeed{feed};
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 17);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // 32 of the 40 blocks: enough that the run is well under way when the signal comes, with 8 left
  // so that it cannot finish.
  ASSERT_EQ(write(feed, pcm.data(), 32 * kBlock), 32 * kBlock);
  ASSERT_TRUE(
      WaitForResults(child.pid(), dir.path(), 1, static_cast<off_t>(head.size() + kBlock), false));
  // A pause for the run to use up what is still in the pipe and reach its wait for the 33rd block.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), how.signal);
  // The program reads a pipe block by block and stops reading on Ctrl-C, so
  // the rest may meet a closed pipe.
  struct sigaction ignore = {}, previous = {};
  // By default SIGPIPE would end the test process itself. Ignored, it turns a write to the closed
  // pipe into an error, which is discarded: whether the program takes the last 8 blocks does not
  // matter here. The old handling is put back right after.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  (void)!write(feed, pcm.data() + 32 * kBlock, 8 * kBlock);
  // Release empties the guard first, so its destructor does not close the same number again after
  // some other file may have been given it.
  close(closeFeed.Release());
  sigaction(SIGPIPE, &previous, nullptr);
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, how.status);
  if (how.existing) {
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == old) << "the old destination was changed";
  } else {
    EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  }
  // ListDir gives names with a leading dot too, as RemoveWholeHiddenResult relies on, so a hidden
  // unfinished result would show up here.
  const std::vector<std::string> expected = how.existing
                                                ? std::vector<std::string>{"in.wav", "out.wav"}
                                                : std::vector<std::string>{"in.wav"};
  EXPECT_EQ(ListDir(dir.path()), expected) << "a stray file was left";
  // A new file was never made; an old one is as it was.
  const std::string said =
      "tarnwell-cli: " + dir.Path("out.wav") +
      (how.existing ? ": cancelled; it was left as it was\n" : ": cancelled; it was not created\n");
  // Guards the subtraction below. Only the end of stderr is compared, since on a terminal the
  // bar's drawings come before it.
  ASSERT_GE(run.err.size(), said.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - said.size()), said) << "the last line";
  if (how.terminal) {
    const std::vector<std::string> lines = BarLines(run.err);
    ASSERT_FALSE(lines.empty());
    // "Cancelling" while the run stops, then the file's outcome.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Cancelling", 0) == 0;
    })) << run.err;
    // The bar's last drawing must be the outcome; one that still said "Cancelling" would leave the
    // user unsure whether the run had stopped.
    EXPECT_EQ(lines.back().rfind("cancelled", 0), 0u) << lines.back();
  }
}

// Each status is 128 plus the signal's number: SIGINT 2 gives 130, SIGTERM 15 gives 143, SIGHUP 1
// gives 129. Both kinds of stderr and both kinds of destination occur, though not in every
// combination.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(Interruption{"CtrlC", SIGINT, 130, false, false},
                                         Interruption{"CtrlCOnATerminal", SIGINT, 130, true, false},
                                         Interruption{"CtrlCOverAFile", SIGINT, 130, false, true},
                                         Interruption{"TermOverAFile", SIGTERM, 143, false, true},
                                         Interruption{"HangUp", SIGHUP, 129, true, false}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           return std::string(info.param.label);
                         });

TEST(Cli, BarRedrawsOnlyWhenItsLineChanges) {
  ScratchDir dir;
  // 40 * 32768 samples of two bytes are 2621440 bytes, so that there is progress to draw between
  // the start and the end.
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(40 * 32768, 18))));
  const Finished run =
      Child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "150"}, Terminal{})
          .Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = BarLines(run.err);
  // Needed before lines.back() below, and because the loop would pass without a single comparison
  // if no bar were drawn.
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

// GoogleTest finds this by the type of its argument and prints it for a failed case, in place of
// the raw bytes of the struct.
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.terminal.columns << " columns, COLUMNS=" << c.terminal.columnsVariable;
}

class BarWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(BarWidthTest, FitsTheTerminalAndNamesTheFile) {
  ScratchDir dir;
  // 70 characters, wider than the terminals of 40 and 50 columns, so there the name has to be cut;
  // the check below asks for its end to stay.
  const std::string longName = std::string(60, 'x') + "-take2.wav";
  WriteFileBytes(dir.Path("a.wav"), Wave(19));
  WriteFileBytes(dir.Path(longName), Wave(20));
  // The status in Japanese, whose characters take two columns each.
  const Finished run = Child({"convert", dir.Path("a.wav"), dir.Path(longName), "--out-dir",
                              dir.Path("out"), "--amp", "200"},
                             GetParam().terminal, "", {"LANGUAGE=ja"})
                           .Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  bool sawFirst = false, sawSecond = false;
  for (const std::string& line : BarLines(run.err)) {
    // Strictly less than the width: the last column stays free, as filling it can make a terminal
    // wrap and the next drawing would then start on a new line.
    EXPECT_LT(Columns(line), GetParam().width) << line;
    if (line.rfind("[1/2] a.wav ", 0) == 0 &&
        line.find(text::kStatusConverting) != std::string::npos) {
      sawFirst = true;
      // The counter "[1/2]" opens the line without a blank before it, so the first " [" is the
      // bar's. Adding 2 steps inside it, and the distance to the last ']' is the bar's length.
      const size_t barStart = line.find(" [") + 2;
      EXPECT_GE(static_cast<int>(line.rfind(']') - barStart), GetParam().minBar) << line;
    }
    if (line.rfind("[2/2] ", 0) == 0 && line.find("-take2.wav ") != std::string::npos)
      sawSecond = true;
  }
  // Without these two the loop would prove nothing if neither file's line was ever recognised.
  EXPECT_TRUE(sawFirst) << run.err;
  EXPECT_TRUE(sawSecond) << run.err;
}

// The terminal's own size comes first; where it is 0, COLUMNS decides, as with 50, and with
// neither the width is taken as 80. An inherited COLUMNS cannot disturb this, since Child drops it
// when there is a terminal.
INSTANTIATE_TEST_SUITE_P(Terminals, BarWidthTest,
                         testing::Values(WidthCase{Terminal{40, ""}, 40, 1},
                                         WidthCase{Terminal{0, "50"}, 50, 1},
                                         WidthCase{Terminal{120, ""}, 120, 60},
                                         WidthCase{Terminal{0, ""}, 80, 30}));

// Tones whose level swells and falls: 16-bit stereo 44.1 kHz at `level`
// (full scale 1) for `seconds`.
std::string ToneWave(double level, double seconds) {
  std::string data;
  const int frames = static_cast<int>(seconds * 44100);
  for (int n = 0; n < frames; ++n) {
    const double t = n / 44100.0;
    // The factor moves between 0.2 and 1.0 once every two seconds, so a level of 0.5 swells from
    // 0.1 to 0.5 and gives the measurement louder and softer stretches.
    const double swell = level * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t));
    for (int c = 0; c < 2; ++c) {
      // The channels differ in their low tone, 330 and 440 Hz. The weights 0.7 and 0.3 add up to
      // 1, so a sample does not exceed the level and cannot overflow 16 bits while the level is at
      // most 1.
      const double x = swell * (0.7 * std::sin(2 * std::numbers::pi * (330 + 110 * c) * t) +
                                0.3 * std::sin(2 * std::numbers::pi * 2200 * t));
      // The mask turns a negative sample into its two's complement pattern: -1 becomes 65535,
      // stored as FF FF.
      data += Le16(static_cast<uint16_t>(static_cast<int>(std::lround(x * 32767)) & 0xFFFF));
    }
  }
  return Riff(kFmt + Chunk("data", data));
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  // Text after the last newline is not returned, so an object printed without its newline is
  // missing from the count the callers check. A line that is not JSON makes parse throw, which
  // fails the test.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  return lines;
}

TEST(CliMeasure, PrintsOneJsonObjectPerFileWithEveryKey) {
  ScratchDir dir;
  // substr(44) drops ToneWave's own headers and leaves its samples, which go behind a PEAK chunk
  // of 24 arbitrary bytes.
  WriteFileBytes(dir.Path("a.wav"), Riff(kFmt + Chunk("PEAK", std::string(24, '\1')) +
                                         Chunk("data", ToneWave(0.5, 3).substr(44))));
  // 8820 zero bytes are 2205 frames, 0.05 s of silence: no loudness and no peak can be given for
  // it in decibels.
  WriteFileBytes(dir.Path("quiet.wav"), Riff(kFmt + Chunk("data", std::string(8820, '\0'))));
  const Finished run =
      RunCli({"measure", dir.Path("a.wav"), dir.Path("quiet.wav"), "--json", "--amp", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<nlohmann::json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json& loud = lines[0];
  EXPECT_EQ(loud["file"], dir.Path("a.wav"));
  // Whole objects are compared, so a missing key, a surplus one or a number given as text would
  // fail.
  EXPECT_EQ(
      loud["format"],
      nlohmann::json(
          {{"channels", 2}, {"rate", 44100}, {"bits", 16}, {"valid_bits", 16}, {"float", false}}));
  EXPECT_DOUBLE_EQ(loud["duration_s"].get<double>(), 3.0);
  // Entry 0 is the format chunk. The 12 bytes of RIFF header and its 24 put the next chunk at 36,
  // and the size is that of the body, without the 8 bytes of its header.
  EXPECT_EQ(loud["chunks"][1], nlohmann::json({{"id", "PEAK"}, {"offset", 36}, {"size", 24}}));
  EXPECT_EQ(loud["after"]["amp"], 300);
  EXPECT_GT(loud["after"]["above_knee_percent"].get<double>(), 0);
  // N = 300 is three times the neutral 100, so the converted file must come out louder than its
  // source.
  EXPECT_GT(loud["after"]["integrated_lufs"].get<double>(),
            loud["source"]["integrated_lufs"].get<double>());
  // The same keys have to be there for both files: numbers for the tones, null for the silence. A
  // reader can rely on the key and need only test the value.
  for (const char* key :
       {"integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "max_short_term_lufs",
        "true_peak_dbtp", "sample_peak_dbfs", "true_peak_bound_dbtp"}) {
    EXPECT_TRUE(loud["source"][key].is_number()) << key;
    EXPECT_TRUE(loud["after"][key].is_number()) << key;
    EXPECT_TRUE(lines[1]["source"][key].is_null()) << key;
    EXPECT_TRUE(lines[1]["after"][key].is_null()) << key;
  }
  // No gated mean lies above the loudest block it is taken of.
  EXPECT_GE(loud["source"]["max_momentary_lufs"].get<double>(),
            loud["source"]["integrated_lufs"].get<double>());
  // The bound is never below the BS.1770 true peak.
  EXPECT_GE(loud["source"]["true_peak_bound_dbtp"].get<double>(),
            loud["source"]["true_peak_dbtp"].get<double>());
  EXPECT_EQ(loud["stale_chunks"], nlohmann::json({"PEAK"}));
  // With nothing stale the list is empty, not null or absent.
  EXPECT_EQ(lines[1]["stale_chunks"], nlohmann::json::array());
}

TEST(CliMeasure, ANameThatIsNotUtf8IsShownReadablyWithItsBytes) {
  ScratchDir dir;
  // E9 is followed by a blank and 83 stands alone, so neither is valid UTF-8. The letter e is
  // written as \x65 because a plain e after \x83 would be read as one more hex digit.
  const std::string name = dir.Path("caf\xE9 \x83\x65.wav");
  WriteFileBytes(name, ToneWave(0.3, 1));
  const Finished run = RunCli({"measure", name, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<nlohmann::json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::string shown = lines[0]["file"];
  // Each bad byte is shown as U+FFFD, in UTF-8 EF BF BD, while the valid characters around it
  // stay.
  EXPECT_NE(shown.find("caf\xEF\xBF\xBD \xEF\xBF\xBD"), std::string::npos) << shown;
  std::string hex;
  // The loop takes unsigned bytes: a negative char would be widened and print as ffffffe9. Two
  // digits and the closing zero fill pair exactly.
  for (const unsigned char byte : name) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  // The hex covers the whole path as it was given, folder included, so the exact name can be got
  // back from it.
  EXPECT_EQ(lines[0]["file_hex"], hex);
}

TEST(CliMeasure, TableOnATerminalAndTheUsualRefusals) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), ToneWave(0.5, 1));
  WriteFileBytes(dir.Path("mono.wav"), Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", "ab")));
  // Without --json the table is printed, here into a pipe. The good file comes first, the missing
  // one and the one the rules refuse after it: each gets its own message and the status is 1,
  // though one table was given.
  const Finished run = RunCli({"measure", dir.Path("a.wav"), dir.Path("missing.wav"),
                               dir.Path("mono.wav"), "--window-rules"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("integrated"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LUFS"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Cannot open the source file.\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(
                "16-bit integer PCM, 1 channel, 44100 Hz; it is measured without --window-rules"),
            std::string::npos)
      << run.err;
  // A refused N is the only message, ahead of any measuring, in the words that convert uses.
  EXPECT_EQ(RunCli({"measure", dir.Path("a.wav"), "--amp", "5000"}).err,
            "tarnwell-cli: N = 5000: the amplification ranges from 12.5 to 3200\n");
}

// Standard output carries only the converted file: the report of the chosen
// N goes to stderr, and the bytes are those of a file-to-file run at that N.
TEST(CliTarget, ToStandardOutputGivesAWholeWaveFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("soft.wav"), ToneWave(0.05, 4));
  const Finished run = RunShell("\"$CLI\" convert " + ShellQuoted(dir.Path("soft.wav")) +
                                " - --target-lufs -16 > " + ShellQuoted(dir.Path("piped.wav")));
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t at = run.err.find("soft.wav: --amp ");
  ASSERT_NE(at, std::string::npos) << run.err;
  // "soft.wav: --amp " is 16 characters long, so the number runs from there to the next blank. It
  // is kept as text and passed on unchanged, which avoids a rounding that could alter the samples.
  const std::string amp = run.err.substr(at + 16, run.err.find(' ', at + 16) - at - 16);
  const Finished file =
      RunCli({"convert", dir.Path("soft.wav"), dir.Path("file.wav"), "--amp", amp});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("piped.wav")) == ReadFileBytes(dir.Path("file.wav")));
}

// The search reads its source several times: standard input is kept aside
// for it, and the result is what the same file gives.
TEST(CliTarget, StandardInputIsSearchedAsAFileIs) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("soft.wav"), ToneWave(0.05, 4));
  // The pipe from cat takes the place of the child's /dev/null and cannot be read twice. With
  // pipefail a failing cat would show in the status as well.
  const Finished piped =
      RunShell("cat " + ShellQuoted(dir.Path("soft.wav")) + " | \"$CLI\" " + "convert - " +
               ShellQuoted(dir.Path("piped.wav")) + " --target-lufs -16");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("(standard input): --amp "), std::string::npos) << piped.err;
  const Finished file =
      RunCli({"convert", dir.Path("soft.wav"), dir.Path("file.wav"), "--target-lufs", "-16"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("piped.wav")) == ReadFileBytes(dir.Path("file.wav")));
}

TEST(CliTarget, EachFileOfABatchGetsItsOwnNAndMeetsTheTarget) {
  // The results are judged by ffmpeg, not by the program's own measurement; where it is not
  // installed the test is skipped, not failed.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ScratchDir dir;
  // The levels are a factor of 8 apart, about 18 dB, so one N for both files could not bring them
  // to the same loudness.
  WriteFileBytes(dir.Path("soft.wav"), ToneWave(0.05, 8));
  WriteFileBytes(dir.Path("loud.wav"), ToneWave(0.4, 8));
  ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0700), 0);
  const Finished run = RunCli({"convert", dir.Path("soft.wav"), dir.Path("loud.wav"), "--out-dir",
                               dir.Path("out"), "--target-lufs", "-16", "--max-true-peak", "-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The report goes to stderr: stdout carries nothing but data.
  EXPECT_EQ(run.out, "");
  const size_t soft = run.err.find("soft.wav: --amp ");
  const size_t loud = run.err.find("loud.wav: --amp ");
  ASSERT_NE(soft, std::string::npos) << run.err;
  ASSERT_NE(loud, std::string::npos) << run.err;
  // Both prefixes are 16 characters long, and stod stops at the blank after the number. The softer
  // source needs the larger N.
  EXPECT_GT(std::stod(run.err.substr(soft + 16)), std::stod(run.err.substr(loud + 16)));
  for (const char* name : {"soft.wav", "loud.wav"}) {
    const std::optional<double> measured = FfmpegIntegrated(dir.Path("out") + "/" + name);
    ASSERT_TRUE(measured) << name;
    // ffmpeg's summary gives tenths, so a closer tolerance would have no meaning.
    EXPECT_NEAR(*measured, -16, 0.1) << name;
  }
}

TEST(CliTarget, AnUnreachableTargetWritesNothing) {
  ScratchDir dir;
  // Peaks of 0.01 lie at -40 dB and the largest N adds 30.1 dB, so -1 LUFS is out of reach.
  WriteFileBytes(dir.Path("in.wav"), ToneWave(0.01, 3));
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--target-lufs", "-1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  EXPECT_NE(run.err.find("no N from 12.5 to 3200 gives -1.00 LUFS"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST(CliTarget, GainInDecibelsConvertsAsItsAmplification) {
  ScratchDir dir;
  const std::string wave = Wave(5);
  WriteFileBytes(dir.Path("in.wav"), wave);
  // 10^(12.0412 / 20) is 4 to within rounding, so N is 400 and the bytes must equal those of --amp
  // 400.
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--gain-db", "12.0412"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 400));
}

TEST(CliMeasure, CtrlCEndsTheMeasurementWithoutFigures) {
  constexpr int kMiB = 1 << 20;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  Child child({"measure", dir.Path("in.wav"), "--json"});
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  FdGuard closeFeed{feed};
  // The header claims 8 MiB and 2 MiB are sent, so the measurement cannot complete on its own.
  const std::string head = Riff(kFmt + ChunkClaiming("data", 8 * kMiB, ""));
  const std::string pcm = LoudSamples(8 * kMiB / 2, 12);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(feed, pcm.data(), 2 * kMiB), 2 * kMiB);
  // A measurement writes no file whose size could be watched, so a fixed pause stands for the
  // wait. The write above returned once all but the pipe's content was taken, so the run is
  // already reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid(), SIGINT);
  // The measurement waits for more of the pipe, which stays silent: Ctrl-C
  // ends that wait.
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, 130);
  // No object at all, not one with the figures of the part read: whoever parses stdout cannot
  // mistake it for a result.
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace tarnwell
