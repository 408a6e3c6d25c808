// Every file tarnwell-cli writes besides a destination (pictures, reports,
// the result kept aside for standard output) keeps a destination's promises,
// and the moment a result takes its name decides how a file ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
const std::string kOldPicture = kPngSignature + "an old picture's bytes";
const std::string kNotes = "notes a user keeps, no picture\n";

std::string Take(uint32_t seed = 3, size_t samples = 100000) {
  return Riff(kFmt + Chunk("data", LoudSamples(samples, seed)));
}

bool StartsAsPng(const std::string& bytes) {
  return bytes.rfind(kPngSignature, 0) == 0;
}

bool HaveStrace() {
  return RunShell("command -v strace").status == 0;
}

// strace around the command; a leak checker cannot work under ptrace, so a
// sanitized build checks for leaks elsewhere.
std::string Strace(const std::string& options) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -o /dev/null " +
         options + " ";
}

// Where the system does not let strace trace (a container without ptrace).
bool TracingRefused(const Finished& run) {
  return run.err.find("strace: ") != std::string::npos &&
         run.err.find("Operation not permitted") != std::string::npos;
}

// A shell line in `dir`, with $CLI.
Finished InFolder(const ScratchDir& dir, const std::string& line) {
  return RunShell("cd " + ShellQuoted(dir.path()) + " && " + line);
}

// A picture or a report that names a file the run reads, however it is
// spelled, is a usage error before anything is read or written.
struct Clash {
  const char* label;
  const char* setup;  // shell lines run first in the folder
  const char* line;   // the command, in the folder
};

const Clash kClashes[] = {
    {"PictureIsTheSource", "", "\"$CLI\" levels take.wav --png take.wav"},
    {"PictureThroughDot", "", "\"$CLI\" levels take.wav --png ./take.wav"},
    {"PictureThroughParent", "mkdir sub", "\"$CLI\" levels take.wav --png sub/../take.wav"},
    {"PictureThroughSymbolicLink", "ln -s take.wav link.png",
     "\"$CLI\" levels take.wav --png link.png"},
    {"PictureThroughHardLink", "ln take.wav hard.png", "\"$CLI\" levels take.wav --png hard.png"},
    {"PictureIsStandardInput", "", "\"$CLI\" levels - --png take.wav < take.wav"},
    {"ReportIsStandardInput", "",
     "\"$CLI\" convert - out.wav --json --report take.wav -y < take.wav"},
    {"ReportIsStandardOutput", "",
     "\"$CLI\" convert other.wav - --json --report take.wav >> take.wav"},
    {"ReportThroughLinkToSource", "ln -s take.wav r.json",
     "\"$CLI\" convert take.wav out.wav --json --report r.json"},
    {"CurvePictureIsStandardOutput", "", "\"$CLI\" curve --png take.wav >> take.wav"},
};

class NamesAFileTheRunUses : public testing::TestWithParam<Clash> {};

TEST_P(NamesAFileTheRunUses, IsAUsageErrorAndChangesNothing) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), Take());
  WriteFileBytes(dir.Path("other.wav"), Take(4, 1000));
  ASSERT_EQ(InFolder(dir, std::string("true; ") + GetParam().setup).status, 0);
  const Names before = ListDir(dir.path());
  const Finished run = InFolder(dir, GetParam().line);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("tarnwell-cli: try 'tarnwell-cli --help'"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("take.wav")) == Take()) << "the file the run uses changed";
  EXPECT_EQ(ListDir(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Spellings, NamesAFileTheRunUses, testing::ValuesIn(kClashes),
                         [](const testing::TestParamInfo<Clash>& info) {
                           return std::string(info.param.label);
                         });

// What becomes of a file already at a picture's name: a PNG is replaced, any
// other file only as a destination is, and --no-clobber keeps any.
struct Existing {
  const char* label;
  const std::string* before;
  std::vector<std::string> flags;
  int status;
  bool replaced;
  const char* line;  // a line the run must print; "" for none
};

const Existing kExisting[] = {
    {"PngIsReplaced", &kOldPicture, {}, 0, true, ""},
    {"OtherFileIsLeftAlone", &kNotes, {}, 1, false, "exists; not replaced (--yes replaces it"},
    {"OtherFileIsReplacedWithYes", &kNotes, {"-y"}, 0, true, ""},
    {"PngIsKeptByNoClobber", &kOldPicture, {"-n"}, 0, false, "exists; left alone (--no-clobber)"},
    {"OtherFileIsKeptByNoClobber", &kNotes, {"-n"}, 0, false, "exists; left alone"},
};

class ExistingPicture : public testing::TestWithParam<std::tuple<Existing, bool>> {};

TEST_P(ExistingPicture, IsReplacedOnlyAsADestinationIs) {
  const auto& [row, levels] = GetParam();
  if (row.replaced && !TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws none";
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), Take());
  WriteFileBytes(dir.Path("picture"), *row.before);
  std::vector<std::string> args = levels ? std::vector<std::string>{"levels", dir.Path("take.wav")}
                                         : std::vector<std::string>{"curve"};
  args.insert(args.end(), {"--png", dir.Path("picture"), "-a", "200"});
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, row.status) << run.err;
  const std::string now = ReadFileBytes(dir.Path("picture"));
  if (row.replaced) {
    EXPECT_TRUE(StartsAsPng(now) && now != *row.before) << "not replaced by a picture";
  } else {
    EXPECT_TRUE(now == *row.before) << "the file changed";
  }
  EXPECT_NE(run.err.find(row.line), std::string::npos) << run.err;
  EXPECT_EQ(ListDir(dir.path()), (Names{"picture", "take.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Files, ExistingPicture,
                         testing::Combine(testing::ValuesIn(kExisting), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Existing, bool>>& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) ? "_Levels" : "_Curve");
                         });

// A write that fails (a full device, a file-size limit) is a failure with
// the system's reason, and an existing file is left as it was.
struct WriteFailure {
  const char* label;
  const char* line;    // in the folder, which holds take.wav and old.png
  const char* reason;  // the system's, as the run must give it
};

const WriteFailure kWriteFailures[] = {
    {"LevelsToFullDevice", "\"$CLI\" levels take.wav --png /dev/full", "No space left on device"},
    {"CurveToFullDevice", "\"$CLI\" curve --png /dev/full", "No space left on device"},
    {"ReportToFullDevice", "\"$CLI\" convert take.wav out.wav --json --report /dev/full",
     "No space left on device"},
    {"LevelsOverAPictureWithAFileSizeLimit",
     "ulimit -f 0; \"$CLI\" levels take.wav --png old.png -a 300", "File too large"},
    {"CurveOverAPictureWithAFileSizeLimit", "ulimit -f 0; \"$CLI\" curve --png old.png -a 300",
     "File too large"},
};

class FailedWrite : public testing::TestWithParam<WriteFailure> {};

TEST_P(FailedWrite, IsAFailureWithTheReasonAndLeavesTheFileAsItWas) {
  if (std::string(GetParam().line).find("--png") != std::string::npos && !TARNWELL_DRAWS_PICTURES)
    GTEST_SKIP() << "this build draws none";
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), Take());
  // Larger than the limit, so that only writing it anew can fail.
  const std::string oldPicture = kOldPicture + std::string(3000, 'x');
  WriteFileBytes(dir.Path("old.png"), oldPicture);
  const Finished run = InFolder(dir, GetParam().line);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(std::string(": ") + GetParam().reason + "\n"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("old.png")) == oldPicture) << "the old picture changed";
  Names names = ListDir(dir.path());
  std::erase(names, "out.wav");
  EXPECT_EQ(names, (Names{"old.png", "take.wav"})) << "a stray file";
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailedWrite, testing::ValuesIn(kWriteFailures),
                         [](const testing::TestParamInfo<WriteFailure>& info) {
                           return std::string(info.param.label);
                         });

// kill -9 at moments spread over a run over an existing picture: it is the
// old picture or the whole new one, and nothing else is left.
TEST(KilledPicture, LeavesTheOldPictureOrTheWholeNewOne) {
  if (!TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws none";
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), Take(5, 4'000'000));
  ASSERT_EQ(RunCli({"levels", dir.Path("take.wav"), "--png", dir.Path("whole.png")}).status, 0);
  const std::string whole = ReadFileBytes(dir.Path("whole.png"));
  std::minstd_rand moments(27);
  for (int round = 0; round < 20; ++round) {
    WriteFileBytes(dir.Path("old.png"), kOldPicture);
    Child child({"levels", dir.Path("take.wav"), "--png", dir.Path("old.png"), "-q"});
    std::this_thread::sleep_for(std::chrono::milliseconds(moments() % 120));
    kill(child.pid(), SIGKILL);
    child.Wait();
    const std::string now = ReadFileBytes(dir.Path("old.png"));
    EXPECT_TRUE(now == kOldPicture || now == whole) << "round " << round << ": " << now.size();
    RemoveWholeHiddenResult(dir.path(), "old.png", whole, "round " + std::to_string(round));
    EXPECT_EQ(ListDir(dir.path()), (Names{"old.png", "take.wav", "whole.png"})) << round;
  }
}

// A destination with a second hard link is replaced by name: the other name
// always keeps the old file, whatever moment a kill comes at; the name
// converted holds the old file or the whole result.
TEST(HardLinkedDestination, OtherNameKeepsTheOldFileThroughKills) {
  ScratchDir dir;
  const std::string old = Take(6, 4'000'000);
  const std::string result = Converted(old, 250);
  std::minstd_rand moments(14);
  for (int round = 0; round < 20; ++round) {
    unlink(dir.Path("backup.wav").c_str());
    WriteFileBytes(dir.Path("take.wav"), old);
    ASSERT_EQ(link(dir.Path("take.wav").c_str(), dir.Path("backup.wav").c_str()), 0);
    Child child({"convert", "--in-place", dir.Path("take.wav"), "-a", "250", "-q"});
    std::this_thread::sleep_for(std::chrono::milliseconds(moments() % 80));
    kill(child.pid(), SIGKILL);
    child.Wait();
    EXPECT_TRUE(ReadFileBytes(dir.Path("backup.wav")) == old) << "round " << round;
    const std::string now = ReadFileBytes(dir.Path("take.wav"));
    EXPECT_TRUE(now == old || now == result) << "round " << round << ": " << now.size();
    RemoveWholeHiddenResult(dir.path(), "take.wav", result, "round " + std::to_string(round));
    EXPECT_EQ(ListDir(dir.path()), (Names{"backup.wav", "take.wav"})) << round;
  }
}

TEST(HardLinkedDestination, IsReplacedByNameAndSaysSo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), Take());
  ASSERT_EQ(link(dir.Path("take.wav").c_str(), dir.Path("backup.wav").c_str()), 0);
  const Finished run =
      RunCli({"convert", "--in-place", dir.Path("take.wav"), "-a", "200", "--json", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("take.wav")) == Converted(Take(), 200));
  EXPECT_TRUE(ReadFileBytes(dir.Path("backup.wav")) == Take());
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("take.wav") +
                         ": was replaced by name; its other hard link keeps the old file\n");
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object["outcome"], "converted");
  EXPECT_EQ(object["other_links_keep_old"], 1);
}

// A destination in DIR that is another source of the batch, through a link,
// is refused before any file is written, whatever the number of jobs.
class DestinationIsAnotherSource : public testing::TestWithParam<const char*> {};

TEST_P(DestinationIsAnotherSource, IsRefusedAndTheSourceKept) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.Path("s").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Path("o").c_str(), 0755), 0);
  WriteFileBytes(dir.Path("s/a.wav"), Take(7));
  WriteFileBytes(dir.Path("s/b.wav"), Take(8));
  ASSERT_EQ(symlink("../s/a.wav", dir.Path("o/b.wav").c_str()), 0);
  const Finished run = RunCli({"convert", dir.Path("s/a.wav"), dir.Path("s/b.wav"), "-o",
                               dir.Path("o"), "-a", "250", "-y", "--json", "-j", GetParam()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("s/a.wav")) == Take(7)) << "a source was overwritten";
  EXPECT_TRUE(ReadFileBytes(dir.Path("o/a.wav")) == Converted(Take(7), 250));
  EXPECT_NE(run.err.find(dir.Path("o/b.wav") + ": is " + dir.Path("s/a.wav") +
                         ", a source of this batch"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 converted, 1 refused, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\"destination_is_a_source\""), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Jobs, DestinationIsAnotherSource, testing::Values("1", "2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string("Jobs") + info.param;
                         });

// The rename is the line between the two endings. strace sends the signal
// or fails the call at one exact system call of the run.
struct Moment {
  const char* label;
  const char* inject;  // strace's -e inject=...
  bool batch;          // two files into a folder, else one over an existing file
  int status;
  const char* outcome;  // of the first file, in JSON
  const char* line;     // a line the run must print
};

const Moment kMoments[] = {
    // The signal comes as the result is renamed over the old file: the file
    // is converted, and the run says so.
    {"SignalAtTheRename", "rename,renameat,renameat2:signal=SIGTERM", false, 0, "converted", ""},
    // In a batch the signal stops the next file.
    {"SignalAtTheFirstNameInABatch", "linkat:signal=SIGINT:when=1", true, 130, "converted",
     "1 converted, 0 refused, 0 failed, 1 not started"},
    // The folder's sync after the rename fails: the result holds the name.
    {"FailedFolderSync", "fsync:error=EIO:when=2", false, 1, "converted",
     ": holds the result, but its durability could not be confirmed: Input/output error"},
};

class CommitMoment : public testing::TestWithParam<Moment> {};

TEST_P(CommitMoment, DecidesHowTheFileEnded) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing";
  const Moment& row = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Take(9));
  WriteFileBytes(dir.Path("b.wav"), Take(10));
  WriteFileBytes(dir.Path("out.wav"), "old bytes");
  const std::string files = row.batch ? "a.wav b.wav -o o" : "a.wav out.wav -y";
  const Finished run = InFolder(dir, Strace(std::string("-e inject=") + row.inject) +
                                         "\"$CLI\" convert " + files + " -a 250 --json");
  if (TracingRefused(run)) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, row.status) << run.err;
  const std::string first = row.batch ? dir.Path("o/a.wav") : dir.Path("out.wav");
  EXPECT_TRUE(ReadFileBytes(first) == Converted(Take(9), 250)) << "the result";
  const nlohmann::json object = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
  EXPECT_EQ(object["outcome"], row.outcome) << run.out;
  EXPECT_NE(run.err.find(row.line), std::string::npos) << run.err;
  if (row.batch) {
    EXPECT_FALSE(PathExists(dir.Path("o/b.wav")));
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, CommitMoment, testing::ValuesIn(kMoments),
                         [](const testing::TestParamInfo<Moment>& info) {
                           return std::string(info.param.label);
                         });

// Ctrl-C while a target's measuring pass reads the source: the cancel line
// and status, as at any other moment.
TEST(TargetMeasuring, CtrlCGivesTheCancelLine) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing";
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Take(11, 2'000'000));
  // The fifth read of the source is the first of its samples.
  const Finished run = InFolder(dir, Strace("-P a.wav -e inject=read:signal=SIGINT:when=5") +
                                         "\"$CLI\" convert a.wav out.wav --target-lufs -16 --json");
  if (TracingRefused(run)) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("tarnwell-cli: out.wav: cancelled; it was not created"), std::string::npos)
      << run.err;
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object["outcome"], "cancelled") << run.out;
  EXPECT_EQ(object["target"]["verdict"], "stopped") << run.out;
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
}

// A result bound for standard output waits in an unnamed file: a kill leaves
// nothing in $TMPDIR, and a $TMPDIR that cannot hold one falls back to /tmp.
TEST(ResultKeptAside, LeavesNothingAfterAKill) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
  WriteFileBytes(dir.Path("a.wav"), Take(12, 2'000'000));
  std::minstd_rand moments(6);
  for (int round = 0; round < 6; ++round) {
    Child child({"convert", dir.Path("a.wav"), "-", "--target-lufs", "-16", "--report",
                 dir.Path("r.json"), "-q"},
                std::nullopt, "", {"TMPDIR=" + dir.Path("tmp")});
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + moments() % 250));
    kill(child.pid(), SIGKILL);
    child.Wait();
    EXPECT_EQ(ListDir(dir.Path("tmp")), Names{}) << round;
  }
}

TEST(ResultKeptAside, FallsBackToTmpWhenTmpdirIsInvalid) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Take(13));
  const Finished run = RunCliWith(
      {"TMPDIR=" + dir.Path("no/such/folder")},
      {"convert", dir.Path("a.wav"), "-", "--target-lufs", "-14", "--report", dir.Path("r.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.size(), Take(13).size());
}

}  // namespace
}  // namespace tarnwell
