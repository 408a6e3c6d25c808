#include "main/long_path.h"

#include <unistd.h>

#include <QLineEdit>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "main_fixture.h"
#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

// Runs a block with another working directory and puts the old one back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    // The overload that takes an error code does not throw; an exception leaving a destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// A small tree: <root>/My Sounds/Take 1.WAV, <root>/録音/テイク.wav, and a
// link <root>/Link pointing to "My Sounds".
class LongPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    std::filesystem::create_directories(scratch_.Path("My Sounds"));
    std::filesystem::create_directories(scratch_.Path("録音"));
    WriteFileBytes(scratch_.Path("My Sounds/Take 1.WAV"), "take");
    WriteFileBytes(scratch_.Path("録音/テイク.wav"), "take");
    // The target is relative, so the system resolves it from the folder that holds the link,
    // giving <root>/My Sounds.
    std::filesystem::create_directory_symlink("My Sounds", scratch_.Path("Link"));
  }

  std::string Root() const { return scratch_.path(); }

  ScratchDir scratch_;
};

TEST_F(LongPathTest, ExpandsEachComponentToItsStoredName) {
  const std::string root = Root();
  struct Row {
    std::string given;
    std::string expected;
  };
  // Links, dot components and doubled slashes come back unchanged: the path through Link is not
  // rewritten to My Sounds.
  const Row rows[] = {
      {root + "/My Sounds/Take 1.WAV", root + "/My Sounds/Take 1.WAV"},
      {root + "/録音/テイク.wav", root + "/録音/テイク.wav"},
      {root + "/Link/Take 1.WAV", root + "/Link/Take 1.WAV"},
      {root + "/My Sounds", root + "/My Sounds"},
      {root + "/My Sounds/../録音/./テイク.wav", root + "/My Sounds/../録音/./テイク.wav"},
      {root + "//My Sounds//Take 1.WAV", root + "//My Sounds//Take 1.WAV"},
  };
  for (const Row& row : rows) EXPECT_EQ(ExpandLongPath(row.given), row.expected) << row.given;
}

TEST_F(LongPathTest, AMissingEntryLeavesThePathAsGiven) {
  const std::string root = Root();
  // A trailing slash and a component below a plain file count as missing too, and the text still
  // comes back whole instead of empty.
  for (const std::string& given : {root + "/My Sounds/NEW.WAV", root + "/Gone/Take 1.WAV",
                                   root + "/My Sounds/", root + "/My Sounds/Take 1.WAV/x"}) {
    EXPECT_EQ(ExpandLongPath(given), given);
  }
}

TEST_F(LongPathTest, TheRootComesBackAsGivenAndRelativeOrEmptyPathsGiveNothing) {
  EXPECT_EQ(ExpandLongPath("/"), "/");
  EXPECT_EQ(ExpandLongPath(""), "");
  EXPECT_EQ(ExpandLongPath("song.wav"), "");
  EXPECT_EQ(ExpandLongPath("My Sounds/Take 1.WAV"), "");
}

TEST_F(LongPathTest, ARelativeArgumentIsTakenFromTheWorkingDirectory) {
  const std::string root = Root();
  // Declared in the body, so it is destroyed before the fixture's scratch_ and the process has
  // left the folder by then.
  const WorkingDirectory inRoot(root);
  EXPECT_EQ(SourcePathFromArgument("My Sounds/Take 1.WAV"), root + "/My Sounds/Take 1.WAV");
  EXPECT_EQ(SourcePathFromArgument("./録音/テイク.wav"), root + "/./録音/テイク.wav");
  EXPECT_EQ(SourcePathFromArgument("new.wav"), root + "/new.wav");
  EXPECT_EQ(SourcePathFromArgument(root + "/Link/Take 1.WAV"), root + "/Link/Take 1.WAV");
  EXPECT_EQ(SourcePathFromArgument(""), "");
}

class FirstArgumentTest : public MainWindowFixture {
 protected:
  ScratchDir scratch_;
};

TEST_F(FirstArgumentTest, TheFirstArgumentFillsTheSourceFieldOnly) {
  std::filesystem::create_directories(scratch_.Path("録音"));
  WriteFileBytes(scratch_.Path("録音/take 1.wav"), "take");
  const WorkingDirectory inScratch(scratch_.path());
  Start("録音/take 1.wav");
  EXPECT_EQ(main().Edit1->text().toStdString(), scratch_.Path("録音/take 1.wav"));
  EXPECT_EQ(main().Edit2->text(), QStringLiteral("/"));
  EXPECT_EQ(StartsNow(), kOwnFolders);
}

}  // namespace
}  // namespace tarnwell::testing_support
