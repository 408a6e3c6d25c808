// A result takes its destination's place only when committed; until then,
// and after it is dropped, the destination and its folder are as they were.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/syscalls.h"
#include "tests/platform/temp_dir.h"

namespace tarnwell::platform {
namespace {

using testing_support::ReadText;
using testing_support::TempDir;
using testing_support::WriteText;

const std::string kOld = "the old file's bytes";
const std::string kNew = "result";

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// What stands at the destination before the run. "dst" is the name written
// to; "other" is the file a link leads to, or another name of it, which
// keeps the old file when "dst" is replaced.
struct Before {
  const char* label;
  std::function<void(const TempDir&)> make;
  // Where the old bytes live and the result must appear after a commit.
  const char* contentAt;
};

const Before kBefores[] = {
    {"None", [](const TempDir&) {}, "dst"},
    {"File", [](const TempDir& d) { WriteText(d / "dst", kOld); }, "dst"},
    {"PrivateFile",
     [](const TempDir& d) {
       WriteText(d / "dst", kOld);
       ::chmod((d / "dst").c_str(), 0600);
     },
     "dst"},
    {"SymbolicLink",
     [](const TempDir& d) {
       WriteText(d / "other", kOld);
       ASSERT_EQ(::symlink("other", (d / "dst").c_str()), 0);
     },
     "other"},
    {"HardLink",
     [](const TempDir& d) {
       WriteText(d / "other", kOld);
       ASSERT_EQ(::link((d / "other").c_str(), (d / "dst").c_str()), 0);
     },
     "dst"},
    {"DanglingLink",
     [](const TempDir& d) { ASSERT_EQ(::symlink("nowhere", (d / "dst").c_str()), 0); }, "dst"},
};

class Replace : public testing::TestWithParam<Before> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    GetParam().make(dir_);
    entries_ = Entries(dir_.root());
    mode_ = ModeOf(dir_ / GetParam().contentAt);
    existed_ = ::access((dir_ / GetParam().contentAt).c_str(), F_OK) == 0;
  }

  int Start() {
    const int handle = FileCreateReplacement(dir_ / "dst", false);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
    return handle;
  }

  void ExpectAsBefore() {
    EXPECT_EQ(Entries(dir_.root()), entries_) << "a stray file, or one missing";
    if (existed_) {
      EXPECT_EQ(ReadText(dir_ / GetParam().contentAt), kOld);
    }
    if (std::string(GetParam().label) == "HardLink") {
      EXPECT_EQ(ReadText(dir_ / "other"), kOld);
    }
    if (std::string(GetParam().label) == "SymbolicLink") {
      EXPECT_TRUE(S_ISLNK(ModeOf(dir_ / "dst")));
    }
  }

  TempDir dir_;
  std::vector<std::string> entries_;
  mode_t mode_ = 0;
  bool existed_ = false;
};

TEST_P(Replace, OldFileStandsWhileTheResultIsWritten) {
  const int handle = Start();
  ExpectAsBefore();
  FileClose(handle);
}

TEST_P(Replace, DroppedResultLeavesEverythingAsItWas) {
  FileClose(Start());
  ExpectAsBefore();
  EXPECT_EQ(ModeOf(dir_ / GetParam().contentAt), mode_);
}

TEST_P(Replace, CommittedResultTakesThePlaceAndKeepsModeAndLinks) {
  ASSERT_TRUE(FileCommit(Start()));
  EXPECT_EQ(ReadText(dir_ / "dst"), kNew);
  EXPECT_EQ(ReadText(dir_ / GetParam().contentAt), kNew);
  const std::string label = GetParam().label;
  if (label == "SymbolicLink") {
    EXPECT_TRUE(S_ISLNK(ModeOf(dir_ / "dst"))) << "the link was lost";
  }
  if (label == "HardLink") {
    struct stat a = {}, b = {};
    ::stat((dir_ / "dst").c_str(), &a);
    ::stat((dir_ / "other").c_str(), &b);
    EXPECT_NE(a.st_ino, b.st_ino) << "the result was copied into the linked file";
    EXPECT_EQ(ReadText(dir_ / "other"), kOld) << "the other name lost the old file";
    EXPECT_EQ(b.st_nlink, 1u);
  }
  if (existed_ && label != "DanglingLink") {
    EXPECT_EQ(ModeOf(dir_ / GetParam().contentAt) & 07777, mode_ & 07777);
  }
  std::vector<std::string> expected = entries_;
  if (label == "None") expected = {"dst"};
  EXPECT_EQ(Entries(dir_.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Destinations, Replace, testing::ValuesIn(kBefores),
                         [](const testing::TestParamInfo<Before>& info) {
                           return std::string(info.param.label);
                         });

TEST(Replacement, NewFileGetsTheUsualMode) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  const int handle = FileCreateReplacement(dir / "new", false);
  ::umask(mask);
  ASSERT_TRUE(FileCommit(handle));
  EXPECT_EQ(ModeOf(dir / "new") & 07777, 0644u);
}

TEST(Replacement, HeldFileIsRefused) {
  TempDir dir;
  WriteText(dir / "src", kOld);
  const int source = FileOpen(dir / "src", kOpenRead);
  ASSERT_GE(source, 0);
  EXPECT_LT(FileCreateReplacement(dir / "./src", false), 0);
  EXPECT_FALSE(FileMayBeDeleted(dir / "src"));
  FileClose(source);
  EXPECT_TRUE(FileMayBeDeleted(dir / "src"));
  EXPECT_EQ(ReadText(dir / "src"), kOld);
}

// Reading the old file goes on to its end while its replacement is written;
// only the reader named may hold it so, and the old bytes stay until the
// commit.
TEST(Replacement, FileItsOwnReaderReadsIsReplacedWhenWhole) {
  TempDir dir;
  WriteText(dir / "src", kOld);
  const int source = FileOpen(dir / "src", kOpenRead);
  const int other = FileOpen(dir / "src", kOpenRead);
  ASSERT_GE(source, 0);
  ASSERT_GE(other, 0);
  EXPECT_LT(FileCreateReplacement(dir / "src", false, source), 0) << "another reader holds it";
  EXPECT_FALSE(FileMayBeDeleted(dir / "src", source));
  FileClose(other);
  EXPECT_TRUE(FileMayBeDeleted(dir / "src", source));
  const int handle = FileCreateReplacement(dir / "src", false, source);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())),
            static_cast<int64_t>(kNew.size()));
  EXPECT_EQ(ReadText(dir / "src"), kOld);
  std::string read(kOld.size(), '\0');
  EXPECT_EQ(FileRead(source, read.data(), static_cast<int64_t>(read.size())),
            static_cast<int64_t>(kOld.size()));
  EXPECT_EQ(read, kOld);
  ASSERT_TRUE(FileCommit(handle));
  FileClose(source);
  EXPECT_EQ(ReadText(dir / "src"), kNew);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{"src"});
}

TEST(Replacement, FailedCommitLeavesNothingBehind) {
  TempDir dir;
  WriteText(dir / "dst", kOld);
  const int handle = FileCreateReplacement(dir / "dst", false);
  ASSERT_GE(handle, 0);
  // The name turns into a folder meanwhile: no rename can replace it.
  ASSERT_EQ(::unlink((dir / "dst").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "dst").c_str(), 0777), 0);
  WriteText(dir / "dst/inside", kOld);
  EXPECT_FALSE(FileCommit(handle));
  EXPECT_NE(LastFailure(), 0);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{"dst"});
  EXPECT_EQ(OpenHandleCount(), 0);
}

// A disk that fails only when the data is written back: the sync says so.
class FailingSync {
 public:
  FailingSync() {
    SystemCalls calls = CurrentSystemCalls();
    calls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
    previous_ = ReplaceSystemCalls(calls);
  }
  ~FailingSync() { ReplaceSystemCalls(previous_); }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;

 private:
  SystemCalls previous_;
};

struct SyncCase {
  const char* label;
  bool existing;
  bool durable;
  bool commits;  // a new file without --sync is not synced, so nothing fails
};

class SyncFailure : public testing::TestWithParam<SyncCase> {};

TEST_P(SyncFailure, IsAFailureAndLeavesTheDestinationAsItWas) {
  const SyncCase& row = GetParam();
  TempDir dir;
  if (row.existing) WriteText(dir / "dst", kOld);
  const int handle = FileCreateReplacement(dir / "dst", row.durable);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
  bool committed;
  {
    FailingSync failing;
    committed = FileCommit(handle);
  }
  EXPECT_EQ(committed, row.commits);
  EXPECT_EQ(OpenHandleCount(), 0);
  if (row.commits) {
    EXPECT_EQ(ReadText(dir / "dst"), kNew);
    return;
  }
  EXPECT_EQ(LastFailure(), EIO);
  const std::vector<std::string> expected =
      row.existing ? std::vector<std::string>{"dst"} : std::vector<std::string>{};
  EXPECT_EQ(Entries(dir.root()), expected);
  if (row.existing) {
    EXPECT_EQ(ReadText(dir / "dst"), kOld);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncFailure,
                         testing::Values(SyncCase{"Replaced", true, false, false},
                                         SyncCase{"NewAndDurable", false, true, false},
                                         SyncCase{"NewNotSynced", false, false, true}),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(Replacement, StandardOutputIsWrittenAsItComes) {
  TempDir dir;
  NameStandardStreams("-");
  const int handle = FileCreateReplacement("-", false);
  NameStandardStreams("");
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(FileCommit(handle));
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwell::platform
