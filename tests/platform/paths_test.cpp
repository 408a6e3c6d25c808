/*
 * Checks the functions that split a path as plain text, and StoredName, which looks a path up on
 * disk and gives the name of its directory entry. The splitting tests share one table, each
 * comparing one column, and touch no files. The StoredName tests build a small folder tree for
 * each run and ask for the same rows twice, by absolute path and relative to the working
 * directory. A few single tests add paths outside that tree, such as the root and a mount point.
 */
#include "platform/paths.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/temp_dir.h"

namespace tarnwell::platform {
namespace {

using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::WriteText;

// ---------------------------------------------------------------------------
// The parts of a path.

struct PartsCase {
  const char* label;
  // The input; the fields below hold what the functions must return for it. In each row, path
  // followed by file_name gives this text back unchanged.
  const char* name;
  const char* dir;
  const char* path;
  const char* file_name;
  bool absolute;
};

std::ostream& operator<<(std::ostream& os, const PartsCase& c) {
  return os << c.label;
}

// Each of the tests below runs once for each row, so a new row needs right values in all columns.
class PathParts : public testing::TestWithParam<PartsCase> {};

TEST_P(PathParts, ExtractFileDir) {
  EXPECT_EQ(ExtractFileDir(GetParam().name), GetParam().dir);
}
TEST_P(PathParts, ExtractFilePath) {
  EXPECT_EQ(ExtractFilePath(GetParam().name), GetParam().path);
}
TEST_P(PathParts, ExtractFileName) {
  EXPECT_EQ(ExtractFileName(GetParam().name), GetParam().file_name);
}
// The table contains "C:/x.wav" and "C:x.wav" for this test above all: a letter and a colon form
// no drive here but ordinary name characters.
TEST_P(PathParts, ExtractFileDriveIsAlwaysEmpty) {
  EXPECT_EQ(ExtractFileDrive(GetParam().name), "");
}
TEST_P(PathParts, IsAbsolutePath) {
  EXPECT_EQ(IsAbsolutePath(GetParam().name), GetParam().absolute);
}

// The folder columns differ only in the final slash: "/a/b/c.wav" gives "/a/b" and "/a/b/". The
// slash stays in both when it is the root itself or follows another slash, so "a//b" gives "a//"
// twice.
INSTANTIATE_TEST_SUITE_P(
    Names, PathParts,
    testing::Values(
        // label, name, ExtractFileDir, ExtractFilePath, ExtractFileName, IsAbsolutePath
        PartsCase{"DeepFile", "/a/b/c.wav", "/a/b", "/a/b/", "c.wav", true},
        PartsCase{"FileInRoot", "/c.wav", "/", "/", "c.wav", true},
        PartsCase{"Root", "/", "/", "/", "", true},
        PartsCase{"FolderWithSlash", "/a/b/", "/a/b", "/a/b/", "", true},
        PartsCase{"BareName", "c.wav", "", "", "c.wav", false},
        PartsCase{"Empty", "", "", "", "", false},
        PartsCase{"RelativeFolder", "a/b", "a", "a/", "b", false},
        PartsCase{"DoubleSlashKeepsBoth", "a//b", "a//", "a//", "b", false},
        PartsCase{"LeadingDoubleSlash", "//x", "//", "//", "x", true},
        PartsCase{"Dot", "./x.wav", ".", "./", "x.wav", false},
        PartsCase{"DotDot", "../x.wav", "..", "../", "x.wav", false},
        PartsCase{"SpacesAndJapanese", "/a b/テイク 1.wav", "/a b", "/a b/", "テイク 1.wav", true},
        PartsCase{"BackslashIsNoSeparator", "a\\b.wav", "", "", "a\\b.wav", false},
        PartsCase{"NoColonRule", "C:/x.wav", "C:", "C:/", "x.wav", false},
        PartsCase{"LoneColon", "C:x.wav", "", "", "C:x.wav", false}),
    [](const testing::TestParamInfo<PartsCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// StoredName on a folder tree. On a case-sensitive file system every stored
// name is the name as given.

struct StoredCase {
  const char* label;
  const char* path;  // inside the tree
  // An empty optional means that the path names no entry.
  std::optional<std::string> stored;
};

std::ostream& operator<<(std::ostream& os, const StoredCase& c) {
  return os << c.label;
}

class StoredNameIn : public testing::TestWithParam<StoredCase> {
 protected:
  // Runs before each test on a fresh tree, folders before the files in them. A failed ASSERT here
  // keeps the test body from running on half a tree.
  void SetUp() override {
    ASSERT_TRUE(tree_.ok());
    ASSERT_EQ(::mkdir((tree_ / "Music").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((tree_ / "Music/My Sounds").c_str(), 0777), 0);
    WriteText(tree_ / "Music/My Sounds/Take 1.wav", "x");
    WriteText(tree_ / "Music/a.wav", "x");
    // Both names now share one inode, so a search of the folder by inode number alone could return
    // either; the table expects the name that was asked for.
    ASSERT_EQ(::link((tree_ / "Music/a.wav").c_str(), (tree_ / "Music/b.wav").c_str()), 0);
    ASSERT_EQ(::symlink("a.wav", (tree_ / "Music/link.wav").c_str()), 0);
    // The target doesn't exist, so the lookup succeeds only if it takes the link itself and
    // doesn't follow it.
    ASSERT_EQ(::symlink("nowhere", (tree_ / "Music/dangling").c_str()), 0);
  }
  TempDir tree_;
};

TEST_P(StoredNameIn, AbsolutePath) {
  EXPECT_EQ(StoredName(tree_ / GetParam().path), GetParam().stored);
}

TEST_P(StoredNameIn, RelativePath) {
  // The rows are relative to the tree, so the working directory must be its root while StoredName
  // runs.
  ScopedWorkingDirectory cwd(tree_.root());
  EXPECT_EQ(StoredName(GetParam().path), GetParam().stored);
}

const std::optional<std::string> kNone;

// The answer is the entry's name, not the whole path: "Music/My Sounds/../a.wav" gives "a.wav". A
// trailing slash leaves the last part empty, so "Music/" has no entry, although "Music" does.
INSTANTIATE_TEST_SUITE_P(
    Tree, StoredNameIn,
    testing::Values(StoredCase{"Folder", "Music", "Music"},
                    StoredCase{"FolderInFolder", "Music/My Sounds", "My Sounds"},
                    StoredCase{"File", "Music/My Sounds/Take 1.wav", "Take 1.wav"},
                    StoredCase{"HardLinkGivesItsOwnName", "Music/b.wav", "b.wav"},
                    StoredCase{"OtherHardLink", "Music/a.wav", "a.wav"},
                    StoredCase{"SymbolicLinkItself", "Music/link.wav", "link.wav"},
                    StoredCase{"DanglingLink", "Music/dangling", "dangling"},
                    StoredCase{"DotComponent", "Music/./My Sounds/Take 1.wav", "Take 1.wav"},
                    StoredCase{"DotDotComponent", "Music/My Sounds/../a.wav", "a.wav"},
                    StoredCase{"DoubleSlash", "Music//a.wav", "a.wav"},
                    StoredCase{"Missing", "Music/New.wav", kNone},
                    StoredCase{"MissingFolder", "Nope/a.wav", kNone},
                    StoredCase{"OtherLetterCase", "music", kNone},
                    StoredCase{"FileIsNoFolder", "Music/a.wav/x", kNone},
                    StoredCase{"TrailingSlashNamesNoEntry", "Music/", kNone},
                    StoredCase{"Empty", "", kNone}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.label); });

// The root has no parent folder in which an entry for it could be found.
TEST(StoredName, RootNamesNoEntry) {
  EXPECT_EQ(StoredName("/"), std::nullopt);
}

TEST(StoredName, EmptyPathNamesNoEntry) {
  EXPECT_EQ(StoredName(""), std::nullopt);
}

TEST(StoredName, FolderInTheRoot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The temporary folder itself, looked up in its own parent.
  const std::string name = ExtractFileName(dir.root());
  // The expected name comes from the text of the path, the answer from a lookup in the parent
  // folder, so the two check each other.
  EXPECT_EQ(StoredName(dir.root()), name);
}

TEST(StoredName, MountPointGivesTheNameAsGiven) {
  // /proc is a mount point almost everywhere: the entry of / carries the inode
  // of the folder beneath the mount, not the one lstat sees.
  struct stat st;
  // The call only finds out whether /proc exists; the contents of st aren't used.
  if (::lstat("/proc", &st) != 0) GTEST_SKIP() << "no /proc";
  EXPECT_EQ(StoredName("/proc"), "proc");
}

}  // namespace
}  // namespace tarnwell::platform
