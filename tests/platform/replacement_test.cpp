// A result takes its destination's place only when committed; until then,
// and after it is dropped, the destination and its folder are as they were.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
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

// Longer than kNew, 20 bytes against 6, so a result written over the old bytes without cutting the
// file would leave a tail that the comparison shows.
const std::string kOld = "the old file's bytes";
const std::string kNew = "result";

// Lists hidden names as well, so a leftover temporary file can't go unnoticed. The iterator has no
// fixed order, hence the sort before lists are compared.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so for a symbolic link it tells about the link and not its target. For a missing
// name the zeroed struct gives 0.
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

// Calls in force for one scope: the real ones but for what a test changes.
class ScopedCalls {
 public:
  explicit ScopedCalls(void (*change)(SystemCalls&)) {
    SystemCalls calls = CurrentSystemCalls();
    change(calls);
    previous_ = ReplaceSystemCalls(calls);
  }
  ~ScopedCalls() { ReplaceSystemCalls(previous_); }
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

 private:
  SystemCalls previous_;
};

// A file system without unnamed files (O_TMPFILE): the result is named
// beside its target from the start.
void WithoutUnnamedFiles(SystemCalls& calls) {
  calls.openUnnamed = [](const char*, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
}

// Each destination, with unnamed files and without them.
class Replace : public testing::TestWithParam<std::tuple<Before, bool>> {
 protected:
  const Before& before() const { return std::get<0>(GetParam()); }
  bool unnamed() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (!unnamed()) calls_ = std::make_unique<ScopedCalls>(&WithoutUnnamedFiles);
    before().make(dir_);
    entries_ = Entries(dir_.root());
    mode_ = ModeOf(dir_ / before().contentAt);
    existed_ = ::access((dir_ / before().contentAt).c_str(), F_OK) == 0;
  }

  // Hands back an open handle that holds the whole result. The caller must end it with FileCommit,
  // which puts it in place, or FileClose, which drops it.
  int Start() {
    const int handle = FileCreateReplacement(dir_ / "dst", false);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
    return handle;
  }

  // The entries but for the result's hidden name, which only a file system
  // without unnamed files shows while the result is written.
  std::vector<std::string> EntriesButTheResult() {
    std::vector<std::string> names = Entries(dir_.root());
    const auto hidden = std::find_if(names.begin(), names.end(), [](const std::string& name) {
      return name.rfind(".", 0) == 0 && name.find(".tarnwell-") != std::string::npos;
    });
    EXPECT_EQ(hidden != names.end(), !unnamed()) << "the result's name";
    if (hidden != names.end()) names.erase(hidden);
    return names;
  }

  void ExpectAsBefore() {
    EXPECT_EQ(Entries(dir_.root()), entries_) << "a stray file, or one missing";
    if (existed_) {
      EXPECT_EQ(ReadText(dir_ / before().contentAt), kOld);
    }
    if (std::string(before().label) == "HardLink") {
      EXPECT_EQ(ReadText(dir_ / "other"), kOld);
    }
    if (std::string(before().label) == "SymbolicLink") {
      EXPECT_TRUE(S_ISLNK(ModeOf(dir_ / "dst")));
    }
  }

  TempDir dir_;
  std::unique_ptr<ScopedCalls> calls_;
  std::vector<std::string> entries_;
  mode_t mode_ = 0;
  bool existed_ = false;
};

TEST_P(Replace, OldFileStandsWhileTheResultIsWritten) {
  const int handle = Start();
  EXPECT_EQ(EntriesButTheResult(), entries_);
  if (existed_) {
    EXPECT_EQ(ReadText(dir_ / before().contentAt), kOld);
  }
  FileClose(handle);
}

TEST_P(Replace, DroppedResultLeavesEverythingAsItWas) {
  FileClose(Start());
  ExpectAsBefore();
  EXPECT_EQ(ModeOf(dir_ / before().contentAt), mode_);
}

TEST_P(Replace, CommittedResultTakesThePlaceAndKeepsModeAndLinks) {
  int unconfirmed = -1;
  ASSERT_TRUE(FileCommit(Start(), &unconfirmed));
  EXPECT_EQ(unconfirmed, 0);
  EXPECT_EQ(ReadText(dir_ / "dst"), kNew);
  EXPECT_EQ(ReadText(dir_ / before().contentAt), kNew);
  const std::string label = before().label;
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
    EXPECT_EQ(ModeOf(dir_ / before().contentAt) & 07777, mode_ & 07777);
  }
  std::vector<std::string> expected = entries_;
  if (label == "None") expected = {"dst"};
  EXPECT_EQ(Entries(dir_.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Destinations, Replace,
                         testing::Combine(testing::ValuesIn(kBefores), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Before, bool>>& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) ? "_Unnamed" : "_Named");
                         });

// Any name that fits NAME_MAX can be replaced, whether the result is
// unnamed until the end or named from the start: its hidden name is cut to
// fit, at the start of a character.
struct LongName {
  const char* label;
  std::string name;
};

class LongNames : public testing::TestWithParam<std::tuple<LongName, bool>> {};

TEST_P(LongNames, AreReplacedWhole) {
  const auto& [row, unnamed] = GetParam();
  ASSERT_LE(row.name.size(), static_cast<size_t>(NAME_MAX));
  std::unique_ptr<ScopedCalls> calls;
  if (!unnamed) calls = std::make_unique<ScopedCalls>(&WithoutUnnamedFiles);
  TempDir dir;
  WriteText(dir / row.name, kOld);
  const int handle = FileCreateReplacement(dir / row.name, false);
  ASSERT_GE(handle, 0) << std::strerror(LastFailure());
  for (const std::string& entry : Entries(dir.root())) {
    if (entry == row.name) continue;
    EXPECT_LE(entry.size(), static_cast<size_t>(NAME_MAX));
    const size_t cut = entry.find(".tarnwell-");
    ASSERT_NE(cut, std::string::npos) << entry;
    EXPECT_EQ(row.name.compare(0, cut - 1, entry, 1, cut - 1), 0) << "cut inside a character";
  }
  ASSERT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
  ASSERT_TRUE(FileCommit(handle)) << std::strerror(LastFailure());
  EXPECT_EQ(ReadText(dir / row.name), kNew);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{row.name});
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNames,
    testing::Combine(testing::Values(LongName{"Ascii229", Repeated("a", 225) + ".wav"},
                                     LongName{"Ascii255", Repeated("b", 251) + ".wav"},
                                     // 2-byte characters: a cut may fall inside one.
                                     LongName{"Accented", Repeated("\xc3\xa9", 125) + ".wav"},
                                     LongName{"Kana", Repeated("\xe3\x81\x82", 83) + ".wav"}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<LongName, bool>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) ? "_Unnamed" : "_Named");
    });

TEST(Replacement, NameLongerThanNameMaxIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  EXPECT_LT(FileCreateReplacement(dir / Repeated("c", NAME_MAX + 1), false), 0);
  EXPECT_EQ(LastFailure(), ENAMETOOLONG);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{});
}

TEST(Replacement, NewFileGetsTheUsualMode) {
  TempDir dir;
  // Fixes the mask so that the expected mode doesn't depend on the user's setting: 0666 without
  // 022 is 0644. It is put back before the commit, so the mask at creation is what counts.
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
  // Spelled differently from the path that was opened, so the refusal must rest on the file itself
  // and not on comparing path texts.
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
  // The last argument names the one reader that is allowed. The other handle still blocks the call
  // until it is closed below.
  EXPECT_LT(FileCreateReplacement(dir / "src", false, source), 0) << "another reader holds it";
  EXPECT_FALSE(FileMayBeDeleted(dir / "src", source));
  FileClose(other);
  EXPECT_TRUE(FileMayBeDeleted(dir / "src", source));
  const int handle = FileCreateReplacement(dir / "src", false, source);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())),
            static_cast<int64_t>(kNew.size()));
  EXPECT_EQ(ReadText(dir / "src"), kOld);
  // Sized in advance, because FileRead fills the buffer it is given.
  std::string read(kOld.size(), '\0');
  EXPECT_EQ(FileRead(source, read.data(), static_cast<int64_t>(read.size())),
            static_cast<int64_t>(kOld.size()));
  EXPECT_EQ(read, kOld);
  ASSERT_TRUE(FileCommit(handle));
  FileClose(source);
  EXPECT_EQ(ReadText(dir / "src"), kNew);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{"src"});
}

class FailedCommit : public testing::TestWithParam<bool> {};

TEST_P(FailedCommit, LeavesNothingBehind) {
  std::unique_ptr<ScopedCalls> calls;
  if (!GetParam()) calls = std::make_unique<ScopedCalls>(&WithoutUnnamedFiles);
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

INSTANTIATE_TEST_SUITE_P(Results, FailedCommit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

// A disk that fails only when the data is written back: the sync says so.
class FailingSync {
 public:
  // Changes only fsync in a copy of the current table, so the other calls go on working.
  // ReplaceSystemCalls returns the table it displaced, which the destructor puts back.
  FailingSync() {
    SystemCalls calls = CurrentSystemCalls();
    calls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
    previous_ = ReplaceSystemCalls(calls);
  }
  ~FailingSync() { ReplaceSystemCalls(previous_); }
  // A copy would restore the old table a second time, at a moment of its own.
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
  // Declared outside the block so that the real calls are back in force before the result is
  // checked.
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
  // The error set by the fake fsync must come through the cleanup of the failed commit unchanged.
  EXPECT_EQ(LastFailure(), EIO);
  const std::vector<std::string> expected =
      row.existing ? std::vector<std::string>{"dst"} : std::vector<std::string>{};
  EXPECT_EQ(Entries(dir.root()), expected);
  if (row.existing) {
    EXPECT_EQ(ReadText(dir / "dst"), kOld);
  }
}

// An existing file is synced even when durable is false, since old bytes are at stake; a new one
// only on request.
INSTANTIATE_TEST_SUITE_P(Cases, SyncFailure,
                         testing::Values(SyncCase{"Replaced", true, false, false},
                                         SyncCase{"NewAndDurable", false, true, false},
                                         SyncCase{"NewNotSynced", false, false, true}),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                           return std::string(info.param.label);
                         });

// What the syncs saw: each synced descriptor's inode, and whether the
// destination already held the result when its folder was synced.
struct SyncLog {
  std::vector<ino_t> synced;
  std::string atFolderSync;
  std::string destination;
  bool folderFails = false;
};
SyncLog g_syncs;

int RecordedSync(int fd) {
  struct stat st = {};
  ::fstat(fd, &st);
  g_syncs.synced.push_back(st.st_ino);
  if (!S_ISDIR(st.st_mode)) return ::fsync(fd);
  g_syncs.atFolderSync = ReadText(g_syncs.destination);
  if (!g_syncs.folderFails) return ::fsync(fd);
  errno = EIO;
  return -1;
}

ino_t InodeOf(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// The folder is synced after the rename, so that the new name itself is on
// the disk; a failure there cannot give the old file back, and says so.
class FolderSync : public testing::TestWithParam<bool> {};

TEST_P(FolderSync, FollowsTheRenameAndAFailureLeavesTheResultUnconfirmed) {
  TempDir dir;
  WriteText(dir / "dst", kOld);
  g_syncs = {};
  g_syncs.destination = dir / "dst";
  g_syncs.folderFails = GetParam();
  const int handle = FileCreateReplacement(dir / "dst", false);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(FileWrite(handle, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
  bool committed;
  int unconfirmed = -1;
  {
    ScopedCalls recorded([](SystemCalls& calls) { calls.fsync = &RecordedSync; });
    committed = FileCommit(handle, &unconfirmed);
  }
  EXPECT_TRUE(committed) << "the result holds the name";
  ASSERT_EQ(g_syncs.synced.size(), 2u) << "the result, then its folder";
  EXPECT_EQ(g_syncs.synced[0], InodeOf(dir / "dst"));
  EXPECT_EQ(g_syncs.synced[1], InodeOf(dir.root()));
  EXPECT_EQ(g_syncs.atFolderSync, kNew) << "the folder was synced before the rename";
  EXPECT_EQ(unconfirmed, GetParam() ? EIO : 0);
  EXPECT_EQ(ReadText(dir / "dst"), kNew);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{"dst"});
  EXPECT_EQ(OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderSync, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Failing" : "Working";
                         });

// A device takes what is written as it comes; a full one says so.
TEST(Replacement, DeviceIsWrittenAsItComesAndAFullOneFails) {
  const int null = FileCreateReplacement("/dev/null", false);
  ASSERT_GE(null, 0);
  EXPECT_EQ(FileWrite(null, kNew.data(), static_cast<int64_t>(kNew.size())), 6);
  EXPECT_TRUE(FileCommit(null));
  const int full = FileCreateReplacement("/dev/full", false);
  ASSERT_GE(full, 0);
  EXPECT_LT(FileWrite(full, kNew.data(), static_cast<int64_t>(kNew.size())), 0);
  EXPECT_EQ(LastFailure(), ENOSPC);
  FileClose(full);
  EXPECT_EQ(OpenHandleCount(), 0);
}

// An unnamed file is in no folder: nothing asks about it, and writing it
// anew empties it first.
TEST(Replacement, UnnamedFileIsWrittenAnew) {
  TempDir dir;
  const int fd = CreateUnnamedFile(dir.root());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{});
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_FALSE(FileExists(name));
  for (const std::string& text : {kOld, kNew}) {
    const int handle = FileCreateReplacement(name, false);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(FileWrite(handle, text.data(), static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
    ASSERT_TRUE(FileCommit(handle));
  }
  EXPECT_EQ(ReadText(name), kNew);
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{});
  ::close(fd);
}

TEST(Replacement, StandardOutputIsWrittenAsItComes) {
  TempDir dir;
  NameStandardStreams("-");
  const int handle = FileCreateReplacement("-", false);
  // Reset before the first ASSERT, so a failure can't leave "-" standing for the stream in later
  // tests.
  NameStandardStreams("");
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(FileCommit(handle));
  EXPECT_EQ(Entries(dir.root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwell::platform
