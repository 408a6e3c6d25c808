// What stands at the destination after each kind of ending, for each kind of
// destination: only a whole result ever takes its place, and no stray file is
// left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

const std::string kOldBytes = "the destination's old bytes, which must survive";

struct Stat {
  bool exists = false;
  bool link = false;
  mode_t mode = 0;
  ino_t inode = 0;
};

Stat StatOf(const std::string& path) {
  struct stat st;
  Stat result;
  if (lstat(path.c_str(), &st) != 0) return result;
  result.exists = true;
  result.link = S_ISLNK(st.st_mode);
  result.mode = st.st_mode & 07777;
  result.inode = st.st_ino;
  return result;
}

// The destination before the run; "data" is where its bytes live.
struct Before {
  const char* label;
  std::function<void(const ScratchDir&)> make;
  const char* data;
};

const Before kBefores[] = {
    {"None", [](const ScratchDir&) {}, "out.wav"},
    {"File", [](const ScratchDir& d) { WriteFileBytes(d.Path("out.wav"), kOldBytes); }, "out.wav"},
    {"PrivateFile",
     [](const ScratchDir& d) {
       WriteFileBytes(d.Path("out.wav"), kOldBytes);
       chmod(d.Path("out.wav").c_str(), 0600);
     },
     "out.wav"},
    {"SymbolicLink",
     [](const ScratchDir& d) {
       WriteFileBytes(d.Path("kept.wav"), kOldBytes);
       ASSERT_EQ(symlink("kept.wav", d.Path("out.wav").c_str()), 0);
     },
     "kept.wav"},
    {"HardLink",
     [](const ScratchDir& d) {
       WriteFileBytes(d.Path("kept.wav"), kOldBytes);
       ASSERT_EQ(link(d.Path("kept.wav").c_str(), d.Path("out.wav").c_str()), 0);
     },
     "out.wav"},
};

// How the run ends. `source` makes in.wav; `wrap` is the shell line around
// the command (a file-size limit for a full disk).
struct Ending {
  const char* label;
  std::string (*source)();
  const char* wrap;
  int status;
  bool completes;
  const char* readFrom = "in.wav";  // a name in the folder, or an absolute path
};

std::string Take() {
  return Riff(kFmt + Chunk("data", LoudSamples(100000, 3)));
}
std::string NotWave() {
  return "just some text, no RIFF here\n";
}
std::string DataBeforeFormat() {
  return Riff(Chunk("data", LoudSamples(1000, 4)) + kFmt);
}
std::string Mono() {
  std::string fmt = kFmt;
  fmt[10] = 1;  // one channel
  return Riff(fmt + Chunk("data", LoudSamples(1000, 5)));
}

const Ending kEndings[] = {
    {"Completed", &Take, "", 0, true},
    {"RefusedNotWave", &NotWave, "", 1, false},
    {"RefusedDataBeforeFormat", &DataBeforeFormat, "", 1, false},
    {"RefusedShape", &Mono, "", 1, false},
    // 50 KiB: the result's writes fail part way, as on a full disk.
    {"DiskFull", &Take, "ulimit -f 50; ", 1, false},
    // Reading a process's own memory from address 0 fails with EIO.
    {"ReadError", &Take, "", 1, false, "/proc/self/mem"},
};

class SafeReplacement : public testing::TestWithParam<std::tuple<Before, Ending>> {};

TEST_P(SafeReplacement, DestinationHoldsTheOldFileOrTheWholeResult) {
  const auto& [before, ending] = GetParam();
  ScratchDir dir;
  const std::string source = ending.source();
  WriteFileBytes(dir.Path("in.wav"), source);
  before.make(dir);
  const std::vector<std::string> entries = ListDir(dir.path());
  const Stat data = StatOf(dir.Path(before.data));
  const std::string readFrom =
      ending.readFrom[0] == '/' ? ending.readFrom : dir.Path(ending.readFrom);
  const Finished run =
      RunShell(std::string(ending.wrap) + "exec \"$CLI\" convert " + ShellQuoted(readFrom) + " " +
               ShellQuoted(dir.Path("out.wav")) + " -a 200 -y");
  EXPECT_EQ(run.status, ending.status) << run.err;
  std::vector<std::string> expected = entries;
  if (std::string(before.label) == "None" && ending.completes) expected = {"in.wav", "out.wav"};
  EXPECT_EQ(ListDir(dir.path()), expected) << "a stray file, or one missing";
  const std::string want = ending.completes ? Converted(source, 200) : kOldBytes;
  if (data.exists || ending.completes) {
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == want) << "what out.wav reads";
    EXPECT_TRUE(ReadFileBytes(dir.Path(before.data)) == want) << "what " << before.data << " holds";
  }
  if (data.exists) {
    const Stat after = StatOf(dir.Path(before.data));
    EXPECT_EQ(after.mode, data.mode) << "the permission bits changed";
    EXPECT_EQ(StatOf(dir.Path("out.wav")).link, std::string(before.label) == "SymbolicLink");
  }
  // The other name of a hard link keeps the old file whatever the ending;
  // the destination's name alone takes the result.
  if (std::string(before.label) == "HardLink") {
    EXPECT_TRUE(ReadFileBytes(dir.Path("kept.wav")) == kOldBytes) << "the other name changed";
    const bool parted = StatOf(dir.Path("out.wav")).inode != StatOf(dir.Path("kept.wav")).inode;
    EXPECT_EQ(parted, ending.completes) << "the names part only when the result is whole";
    if (ending.completes) {
      EXPECT_NE(
          run.err.find("out.wav: was replaced by name; its other hard link keeps the old file\n"),
          std::string::npos)
          << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SafeReplacement,
                         testing::Combine(testing::ValuesIn(kBefores), testing::ValuesIn(kEndings)),
                         [](const testing::TestParamInfo<std::tuple<Before, Ending>>& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

// A refused source writes nothing, so without --yes there is not even a
// question to answer next time.
TEST(SafeReplacementExtras, RefusedSourceLeavesNoStubToAskAbout) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), NotWave());
  const Finished first = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(first.status, 1);
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  EXPECT_EQ(first.err.find(text::kOverwriteQuestion), std::string::npos) << first.err;
}

// Besides the two files, the folder may hold only what a kill between naming
// the whole result and renaming it over the destination leaves: that result,
// under its hidden name beside the destination. No system call replaces a
// file by an unnamed one, so that instant cannot be closed; it can never hold
// a part.
void ExpectNothingButTheFiles(const std::string& folder, const std::string& result, int round) {
  RemoveWholeHiddenResult(folder, "out.wav", result, std::to_string(round));
  EXPECT_EQ(ListDir(folder), (std::vector<std::string>{"in.wav", "out.wav"})) << round;
}

// kill -9 at moments spread over a run: the destination is always either the
// old file or the whole result, and the folder holds nothing else, on the
// disk and on a tmpfs.
void KillAtRandomMoments(const std::string& folder) {
  const std::string source = Riff(kFmt + Chunk("data", LoudSamples(4'000'000, 6)));
  WriteFileBytes(folder + "/in.wav", source);
  const std::string result = Converted(source, 200);
  for (int round = 0; round < 12; ++round) {
    WriteFileBytes(folder + "/out.wav", kOldBytes);
    Child child({"convert", folder + "/in.wav", folder + "/out.wav", "-a", "200", "-y", "-q"});
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
    kill(child.pid(), SIGKILL);
    child.Wait();
    const std::string now = ReadFileBytes(folder + "/out.wav");
    EXPECT_TRUE(now == kOldBytes || now == result) << "round " << round << ": " << now.size();
    ExpectNothingButTheFiles(folder, result, round);
  }
}

TEST(SafeReplacementExtras, KillNineNeverLeavesAPartOrAStray) {
  ScratchDir dir;
  KillAtRandomMoments(dir.path());
}

TEST(SafeReplacementExtras, KillNineNeverLeavesAPartOrAStrayOnTmpfs) {
  char pattern[] = "/dev/shm/tarnwell-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string folder = pattern;
  KillAtRandomMoments(folder);
  for (const std::string& name : ListDir(folder)) unlink((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace tarnwell
