/*
 * Checks the two folder listings against a real temporary folder holding a file, a folder, links
 * to each, a dangling link and a FIFO. Each listing is reduced to sorted names and compared whole,
 * so an extra entry fails the test as surely as a lost one. Size and time are then checked on one
 * entry, the time against what stat reports.
 */
#include "platform/folder_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/temp_dir.h"

namespace tarnwell::platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteText;

// Sorted because a folder is read in no fixed order. std::string compares bytes as unsigned, so a
// name starting with 0x83 comes after the ASCII ones.
std::vector<std::string> Names(const std::vector<FolderFile>& files) {
  std::vector<std::string> names;
  for (const FolderFile& file : files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Files and links to files are listed by their stored bytes; folders, links
// to folders, dangling links and FIFOs are not.
TEST(ListRegularFiles, ListsFilesAndLinksToFilesByTheirBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Not valid UTF-8: 0x83 cannot start a character, so a listing that converted names would not
  // return these bytes.
  const std::string shiftJis = "\x83\x65\x83\x43\x83\x76.wav";
  WriteText(dir / shiftJis, "12345");
  WriteText(dir / "take.wav", "");
  WriteText(dir / ".hidden", "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  // A relative target is resolved from the link's own folder, not from the working directory.
  ASSERT_EQ(symlink("take.wav", (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "folder-link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling.wav").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);

  const std::vector<FolderFile> files = ListRegularFiles(dir.root());
  EXPECT_EQ(Names(files), (std::vector<std::string>{".hidden", "link.wav", "take.wav", shiftJis}));
  const auto found = std::find_if(files.begin(), files.end(),
                                  [&](const FolderFile& file) { return file.name == shiftJis; });
  // Must stop the test here, since the lines below dereference the iterator.
  ASSERT_NE(found, files.end());
  EXPECT_EQ(found->size, 5);
  struct stat info {};
  ASSERT_EQ(stat((dir / shiftJis).c_str(), &info), 0);
  EXPECT_EQ(found->modifiedSecs, info.st_mtim.tv_sec);
}

// Folders and links to folders by their stored bytes, without "." and "..";
// files, dangling links and FIFOs are not.
TEST(ListFolders, ListsFoldersAndLinksToFoldersByTheirBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The second byte of the pair 0x95 0x5C is a backslash, which must not be taken for a separator.
  const std::string shiftJis = "sj\x95\\dir";
  ASSERT_EQ(mkdir((dir / shiftJis).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  WriteText(dir / "take.wav", "");
  ASSERT_EQ(symlink("sub", (dir / "folder-link").c_str()), 0);
  ASSERT_EQ(symlink("take.wav", (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);

  const std::vector<FolderFile> folders = ListFolders(dir.root());
  EXPECT_EQ(Names(folders), (std::vector<std::string>{"folder-link", shiftJis, "sub"}));
  struct stat info {};
  ASSERT_EQ(stat((dir / "sub").c_str(), &info), 0);
  const auto sub = std::find_if(folders.begin(), folders.end(),
                                [](const FolderFile& folder) { return folder.name == "sub"; });
  ASSERT_NE(sub, folders.end());
  EXPECT_EQ(sub->modifiedSecs, info.st_mtim.tv_sec);
  // Folders report 0, whatever st_size stat gives for them.
  EXPECT_EQ(sub->size, 0);
  EXPECT_TRUE(ListFolders(dir / "missing").empty());
  EXPECT_TRUE(ListFolders(dir / "take.wav").empty());
}

// A missing path and a path to a file both give an empty list, which by itself looks the same as
// an empty folder.
TEST(ListRegularFiles, UnreadableFolderGivesNothing) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(ListRegularFiles(dir / "missing").empty());
  WriteText(dir / "file", "");
  EXPECT_TRUE(ListRegularFiles(dir / "file").empty());
}

}  // namespace
}  // namespace tarnwell::platform
