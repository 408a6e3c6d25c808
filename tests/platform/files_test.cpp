/*
 * Checks the file layer against real files in temporary directories: what it opens, creates and
 * deletes, how it seeks and transfers bytes, what reason it gives for a failure, and how it treats
 * a name that stands for the standard streams. Many groups are tables of cases run through one
 * parameterized body. The transfer tests replace read and write through ScopedSystemCalls, which
 * also restarts the shared g_calls counter that several fakes consult to choose their answer. The
 * handle count, the system-call table and the stream name outlive a single test, so tests close
 * their handles and put back what they replaced.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/syscalls.h"
#include "tests/platform/temp_dir.h"

namespace tarnwell::platform {
namespace {

using testing_support::ReadText;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::WriteText;

// Looks at the entry itself with lstat, so a dangling link counts as existing. That lets the
// deletion tests tell a removed link from a removed target.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// No sharing: a held file can be neither created anew nor deleted, and one
// being written not opened either, however its name is spelled.

enum class Holder { kFileOpen, kFileCreate };

// One way to name the file f.wav. The label also becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct Spelling {
  const char* label;
  // Makes whatever the spelling needs inside `dir` (which holds f.wav and the
  // folder sub) and returns the name; may change the working directory.
  std::function<std::string(const TempDir& dir, std::optional<ScopedWorkingDirectory>& cwd)> make;
};

// GoogleTest prints a failing case's parameter through this operator; without it the report would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Spelling& s) {
  return os << s.label;
}

// Fills the caller's optional, so the change of directory outlasts this call. The returned
// relative name leads to f.wav only while that object lives.
std::string InDir(const TempDir& dir, std::optional<ScopedWorkingDirectory>& cwd,
                  const std::string& where, const std::string& name) {
  cwd.emplace(dir / where);
  return name;
}

// The first rows vary the text of the path, the later ones reach the file through links. Comparing
// path strings, even after tidying them, would miss the hard link, so a hold has to be recognised
// by the file itself.
const Spelling kSpellings[] = {
    {"SameName", [](const TempDir& d, auto&) { return d / "f.wav"; }},
    {"DotComponent", [](const TempDir& d, auto&) { return d / "./f.wav"; }},
    {"DotDotComponent", [](const TempDir& d, auto&) { return d / "sub/../f.wav"; }},
    {"DoubleSlash", [](const TempDir& d, auto&) { return d / "/f.wav"; }},
    {"Relative", [](const TempDir& d, auto& cwd) { return InDir(d, cwd, ".", "f.wav"); }},
    {"RelativeDot", [](const TempDir& d, auto& cwd) { return InDir(d, cwd, ".", "./f.wav"); }},
    {"RelativeDotDot",
     [](const TempDir& d, auto& cwd) { return InDir(d, cwd, "sub", "../f.wav"); }},
    {"HardLink",
     [](const TempDir& d, auto&) {
       // A hard link is a second equal name for one inode, with nothing to resolve. The checks
       // here are EXPECT because ASSERT returns without a value, which a function returning a
       // string cannot do.
       EXPECT_EQ(::link((d / "f.wav").c_str(), (d / "hard.wav").c_str()), 0);
       return d / "hard.wav";
     }},
    {"SymbolicLink",
     [](const TempDir& d, auto&) {
       // The system resolves a relative target from the link's own folder, so this works wherever
       // the temporary directory lies and whatever the working directory is.
       EXPECT_EQ(::symlink("f.wav", (d / "link.wav").c_str()), 0);
       return d / "link.wav";
     }},
    {"SymbolicLinkChain",
     [](const TempDir& d, auto&) {
       EXPECT_EQ(::symlink("f.wav", (d / "link.wav").c_str()), 0);
       // Resolved from sub: sub/link2.wav leads to ../link.wav, which leads to f.wav beside it.
       // Following one link only would stop at link.wav.
       EXPECT_EQ(::symlink("../link.wav", (d / "sub/link2.wav").c_str()), 0);
       return d / "sub/link2.wav";
     }},
    {"ThroughLinkedFolder",
     [](const TempDir& d, auto&) {
       // sub/up leads back to the parent, so sub/up/f.wav is f.wav again although its last
       // component is no link.
       EXPECT_EQ(::symlink("..", (d / "sub/up").c_str()), 0);
       return d / "sub/up/f.wav";
     }},
};

// Runs with every pairing of a holder and a spelling, each in a new directory, so links made by
// one spelling never meet those of another.
class NoSharing : public testing::TestWithParam<std::tuple<Holder, Spelling>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0777), 0);
    WriteText(dir_ / "f.wav", "source bytes");
  }
  TempDir dir_;
};

TEST_P(NoSharing, HeldFileCannotBeCreatedOrDeletedNorAWrittenOneOpened) {
  const auto& [holder, spelling] = GetParam();
  // The count is shared by the process, so the test compares against its value at the start
  // instead of assuming zero.
  const int count_before = OpenHandleCount();
  const int held = holder == Holder::kFileOpen ? FileOpen(dir_ / "f.wav", kOpenRead)
                                               : FileCreate(dir_ / "f.wav");
  ASSERT_GE(held, 0);
  // What f.wav must contain while held: opening leaves the 12 source bytes, while creating empties
  // the file and the 7 bytes of "written" then replace them.
  const std::string content = holder == Holder::kFileOpen ? "source bytes" : "written";
  if (holder == Holder::kFileCreate) {
    ASSERT_EQ(FileWrite(held, content.data(), static_cast<int64_t>(content.size())), 7);
  }
  // Must outlive every use of `name`, since relative spellings depend on it. As a local it is
  // destroyed before the fixture's dir_, so the working directory is left before the temporary
  // directory goes.
  std::optional<ScopedWorkingDirectory> cwd;
  const std::string name = spelling.make(dir_, cwd);
  // Making the spelling opens nothing through the layer, so the held file is the one handle added.
  EXPECT_EQ(OpenHandleCount(), count_before + 1);

  // Two reads share a file; a file being written is held whole.
  const int second = FileOpen(name, kOpenRead);
  if (holder == Holder::kFileOpen) {
    EXPECT_GE(second, 0) << "a second read was refused";
    // Closed at once, so that the refusals below are owed to the first handle alone.
    FileClose(second);
  } else {
    EXPECT_LT(second, 0);
  }
  EXPECT_LT(FileCreate(name), 0);
  EXPECT_LT(FileCreateReplacement(name, false), 0);
  EXPECT_FALSE(DeleteFile(name));
  // Still one above the start: the refused calls must not leave a handle counted.
  EXPECT_EQ(OpenHandleCount(), count_before + 1);
  EXPECT_TRUE(Exists(name));
  // Catches a creation that empties the file first and notices the hold afterwards: it would
  // return failure and still lose the content.
  EXPECT_EQ(ReadText(dir_ / "f.wav"), content) << "the held file was changed";

  FileClose(held);
  EXPECT_EQ(OpenHandleCount(), count_before);
  // The same calls with the same spelling now succeed, which shows that the refusals came from the
  // hold and that closing ends it.
  const int reopened = FileOpen(name, kOpenRead);
  EXPECT_GE(reopened, 0);
  FileClose(reopened);
  const int created = FileCreate(name);
  EXPECT_GE(created, 0);
  FileClose(created);
  // Read through the original name: creating through a link must empty the file it leads to, not
  // put a new file in the link's place.
  EXPECT_EQ(ReadText(dir_ / "f.wav"), "");
  EXPECT_TRUE(DeleteFile(name));
  // Asks about the spelling used, not f.wav, because deleting a link or a hard link removes that
  // name and leaves f.wav behind.
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(OpenHandleCount(), count_before);
}

INSTANTIATE_TEST_SUITE_P(Spellings, NoSharing,
                         testing::Combine(testing::Values(Holder::kFileOpen, Holder::kFileCreate),
                                          testing::ValuesIn(kSpellings)),
                         [](const testing::TestParamInfo<std::tuple<Holder, Spelling>>& info) {
                           // Builds names such as Open_HardLink or Create_DotComponent, which can
                           // be picked with a test filter.
                           return std::string(std::get<0>(info.param) == Holder::kFileOpen
                                                  ? "Open"
                                                  : "Create") +
                                  "_" + std::get<1>(info.param).label;
                         });

// The counterpart to the refusals above: holding one file must not block opening, creating or
// deleting its neighbours in the same folder.
TEST(NoSharingAcrossFiles, OtherFilesStayFree) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "a.wav", "a");
  WriteText(dir / "b.wav", "b");
  const int a = FileOpen(dir / "a.wav", kOpenRead);
  ASSERT_GE(a, 0);
  const int b = FileOpen(dir / "b.wav", kOpenRead);
  EXPECT_GE(b, 0);
  const int c = FileCreate(dir / "c.wav");
  EXPECT_GE(c, 0);
  FileClose(c);
  EXPECT_TRUE(DeleteFile(dir / "c.wav"));
  FileClose(b);
  FileClose(a);
}

// A second reading handle reads the same file at a position of its own, even
// once the name leads elsewhere; a pipe has no second handle.
TEST(OpenAgain, ReadsTheSameFileAtItsOwnPosition) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "a.wav", "0123456789");
  const int first = FileOpen(dir / "a.wav", kOpenRead);
  ASSERT_GE(first, 0);
  // The open handle follows the inode to b.wav, and a different file then takes the name a.wav.
  // Reopening by the remembered path would read "another file" instead of the digits.
  ASSERT_EQ(::rename((dir / "a.wav").c_str(), (dir / "b.wav").c_str()), 0);
  WriteText(dir / "a.wav", "another file");
  const int second = FileOpenAgain(first);
  ASSERT_GE(second, 0);
  char bytes[4] = {};
  ASSERT_EQ(FileRead(first, bytes, 3), 3);
  // Moves only the second handle. The first has read "012" and stands at 3; the second reads the
  // byte at 6, so the four bytes collected are "0126".
  ASSERT_EQ(FileSeek(second, 6, kSeekBegin), 6);
  ASSERT_EQ(FileRead(second, bytes + 3, 1), 1);
  EXPECT_EQ(std::string(bytes, 4), "0126");
  // With a position shared between the two, as after dup, this read would give '7', the byte after
  // the second handle's read, instead of '3'.
  ASSERT_EQ(FileRead(first, bytes, 1), 1);
  EXPECT_EQ(bytes[0], '3') << "the second handle moved the first one's position";
  FileClose(second);
  FileClose(first);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // A pipe has no positions to keep apart, so the call must fail rather than hand out a handle
  // that would take bytes from the first reader.
  EXPECT_LT(FileOpenAgain(pipeEnds[0]), 0);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// ---------------------------------------------------------------------------
// DeleteFile and FileExists on every kind of entry.

enum class Entry {
  kFile0644,
  kFile0200,
  kFile0020,
  kFile0444,
  kFile0555,
  kFile0000,
  kFolder,
  kFifo,
  kLinkToFile,
  kLinkToReadOnlyFile,
  kLinkToFolder,
  kLinkToFifo,
  kLinkToDevice,
  kDanglingLink,
  kMissing
};

// Makes `entry` as dir/x (with its target dir/t where it has one).
void Make(const TempDir& dir, Entry entry) {
  const std::string x = dir / "x";
  // Sets the mode after writing, for two reasons: chmod is not cut down by the umask, and modes
  // such as 0444 or 0000 could keep the content from being written.
  const auto file = [&](const std::string& path, mode_t mode) {
    WriteText(path, "data");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  // Cases that return have made x themselves. Those that break have at most made the target t, and
  // share the symlink call after the switch.
  switch (entry) {
    case Entry::kFile0644:
      return file(x, 0644);
    case Entry::kFile0200:
      return file(x, 0200);
    case Entry::kFile0020:
      return file(x, 0020);
    case Entry::kFile0444:
      return file(x, 0444);
    case Entry::kFile0555:
      return file(x, 0555);
    case Entry::kFile0000:
      return file(x, 0000);
    case Entry::kFolder:
      ASSERT_EQ(::mkdir(x.c_str(), 0777), 0);
      return;
    case Entry::kFifo:
      ASSERT_EQ(::mkfifo(x.c_str(), 0666), 0);
      return;
    case Entry::kLinkToFile:
      file(dir / "t", 0644);
      break;
    case Entry::kLinkToReadOnlyFile:
      file(dir / "t", 0444);
      break;
    case Entry::kLinkToFolder:
      ASSERT_EQ(::mkdir((dir / "t").c_str(), 0777), 0);
      break;
    case Entry::kLinkToFifo:
      ASSERT_EQ(::mkfifo((dir / "t").c_str(), 0666), 0);
      break;
    case Entry::kLinkToDevice:
      // As /dev/stdout leads to a terminal or a pipe.
      ASSERT_EQ(::symlink("/dev/null", x.c_str()), 0);
      return;
    case Entry::kDanglingLink:
      // No target is made, so the link below leads to a name that does not exist.
      break;
    case Entry::kMissing:
      return;
  }
  // The relative target resolves beside x, so the link leads to t in the same directory.
  ASSERT_EQ(::symlink("t", x.c_str()), 0);
}

// The two expectations are separate because they often differ: a read-only file or a FIFO exists
// and still cannot be deleted.
struct EntryCase {
  const char* label;
  Entry entry;
  bool exists;   // FileExists
  bool deleted;  // DeleteFile
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c) {
  return os << c.label;
}

class EntryKinds : public testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    Make(dir_, GetParam().entry);
  }
  TempDir dir_;
};

TEST_P(EntryKinds, FileExists) {
  EXPECT_EQ(FileExists(dir_ / "x"), GetParam().exists);
}

TEST_P(EntryKinds, DeleteFile) {
  const EntryCase& c = GetParam();
  // Both states are taken before the call, so one body serves entries with and without a target,
  // and the missing entry too.
  const bool existed = Exists(dir_ / "x");
  const bool target_existed = Exists(dir_ / "t");
  EXPECT_EQ(DeleteFile(dir_ / "x"), c.deleted);
  // x remains exactly when it was there and deletion was refused: ReadOnly gives true && !false,
  // so it stays; Missing gives false && !false, so it must not appear.
  EXPECT_EQ(Exists(dir_ / "x"), existed && !c.deleted);
  // A link goes, never what it leads to.
  EXPECT_EQ(Exists(dir_ / "t"), target_existed);
}

// The rows mix two views of a link. Its target decides whether it counts as a folder, FIFO or
// device, all of which refuse deletion, but the target's write bits do not matter: a link to a
// read-only file is deleted where the file itself is not. A dangling link both exists and can be
// deleted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryKinds,
    testing::Values(EntryCase{"Writable", Entry::kFile0644, true, true},
                    EntryCase{"WriteOnly", Entry::kFile0200, true, true},
                    // Any write bit makes a file deletable, not only the owner's.
                    EntryCase{"WritableByGroupOnly", Entry::kFile0020, true, true},
                    EntryCase{"ReadOnly", Entry::kFile0444, true, false},
                    EntryCase{"ReadAndExecuteOnly", Entry::kFile0555, true, false},
                    EntryCase{"NoPermissionAtAll", Entry::kFile0000, true, false},
                    EntryCase{"Folder", Entry::kFolder, false, false},
                    EntryCase{"Fifo", Entry::kFifo, true, false},
                    EntryCase{"LinkToFile", Entry::kLinkToFile, true, true},
                    EntryCase{"LinkToReadOnlyFile", Entry::kLinkToReadOnlyFile, true, true},
                    EntryCase{"LinkToFolder", Entry::kLinkToFolder, false, false},
                    EntryCase{"LinkToFifo", Entry::kLinkToFifo, true, false},
                    EntryCase{"LinkToDevice", Entry::kLinkToDevice, true, false},
                    EntryCase{"DanglingLink", Entry::kDanglingLink, true, true},
                    EntryCase{"Missing", Entry::kMissing, false, false}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Opening and creating.

class Files : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(Files, FileOpenRefusesWhatItCannotRead) {
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0777), 0);
  WriteText(dir_ / "f.wav", "x");
  // Compared again after the refusals, so an open that fails halfway, as on a folder, must not
  // leave its descriptor counted.
  const int count = OpenHandleCount();
  EXPECT_LT(FileOpen(dir_ / "folder", kOpenRead), 0);
  EXPECT_LT(FileOpen(dir_ / "missing.wav", kOpenRead), 0);
  EXPECT_LT(FileOpen(dir_ / "f.wav", 1), 0) << "only kOpenRead is a mode";
  EXPECT_LT(FileOpen("", kOpenRead), 0);
  EXPECT_EQ(OpenHandleCount(), count);
}

TEST_F(Files, FileOpenReadsOnly) {
  WriteText(dir_ / "f.wav", "abc");
  const int h = FileOpen(dir_ / "f.wav", kOpenRead);
  ASSERT_GE(h, 0);
  // Checked before the read, so a write that slipped through would also show up as wrong content
  // below.
  EXPECT_EQ(FileWrite(h, "x", 1), -1);
  char buffer[8] = {};
  // Asks for 8 bytes of a 3-byte file: reaching the end is no error and returns what was read. The
  // zeroed rest of the buffer ends the string for the comparison.
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  FileClose(h);
}

TEST_F(Files, FileOpenOfAFifoWaitsForItsWriter) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::thread writer([fifo] {
    // The delay makes it likely that FileOpen is already waiting when the writer arrives. Were the
    // open made non-blocking, the read could see an end of file before any byte was written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, "abc", 3);
    ::close(fd);
  });
  const int h = FileOpen(fifo, kOpenRead);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 3) << "the writer's bytes, then the end";
  EXPECT_STREQ(buffer, "abc");
  FileClose(h);
  writer.join();
}

TEST_F(Files, FileCreateMakesANewFile) {
  const int h = FileCreate(dir_ / "new.wav");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "hello", 5), 5);
  // Back to the start, because reading and writing share one position and the write left it at 5.
  EXPECT_EQ(FileSeek(h, 0, kSeekBegin), 0);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(h, buffer, 5), 5) << "created for reading and writing";
  EXPECT_STREQ(buffer, "hello");
  FileClose(h);
  EXPECT_EQ(ReadText(dir_ / "new.wav"), "hello");
}

TEST_F(Files, FileCreateEmptiesAnExistingFile) {
  WriteText(dir_ / "old.wav", "old content");
  const int h = FileCreate(dir_ / "old.wav");
  ASSERT_GE(h, 0);
  // The end lies at 0 while the handle is still open, so the old content is gone at creation and
  // not only once the file is closed.
  EXPECT_EQ(FileSeek(h, 0, kSeekEnd), 0);
  FileClose(h);
  EXPECT_EQ(ReadText(dir_ / "old.wav"), "");
}

TEST_F(Files, FileCreateRefusesWhatItCannotCreate) {
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0777), 0);
  const int count = OpenHandleCount();
  EXPECT_LT(FileCreate(dir_ / "folder"), 0);
  // The parent folder is missing, and creating a file must not create folders on the way.
  EXPECT_LT(FileCreate(dir_ / "missing/new.wav"), 0);
  EXPECT_LT(FileCreate(""), 0);
  EXPECT_EQ(OpenHandleCount(), count);
}

TEST_F(Files, HandlesAreClosedOnExec) {
  WriteText(dir_ / "f.wav", "x");
  const int opened = FileOpen(dir_ / "f.wav", kOpenRead);
  const int created = FileCreate(dir_ / "g.wav");
  ASSERT_GE(opened, 0);
  ASSERT_GE(created, 0);
  // Without this flag a program started by the process would inherit the descriptor and keep the
  // file open after it is closed here.
  EXPECT_TRUE(::fcntl(opened, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(created, F_GETFD) & FD_CLOEXEC);
  FileClose(created);
  FileClose(opened);
}

TEST_F(Files, OpenHandleCountFollowsOpenAndClose) {
  WriteText(dir_ / "a.wav", "a");
  const int count = OpenHandleCount();
  const int a = FileOpen(dir_ / "a.wav", kOpenRead);
  EXPECT_EQ(OpenHandleCount(), count + 1);
  const int b = FileCreate(dir_ / "b.wav");
  EXPECT_EQ(OpenHandleCount(), count + 2);
  FileClose(a);
  EXPECT_EQ(OpenHandleCount(), count + 1);
  FileClose(a);  // A second close of the same number changes nothing.
  EXPECT_EQ(OpenHandleCount(), count + 1);
  FileClose(b);
  EXPECT_EQ(OpenHandleCount(), count);
}

TEST_F(Files, FileCloseLeavesOtherDescriptorsAlone) {
  // Opened directly, so the layer has no record of it. FileClose must ignore such a number, and -1
  // as well, since failed opens hand negative values on.
  const int fd = ::open((dir_ / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  FileClose(fd);
  FileClose(-1);
  // F_GETFD fails on a closed descriptor, which makes it a test for openness that changes nothing.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "FileClose closed a descriptor it does not own";
  ::close(fd);
}

// ---------------------------------------------------------------------------
// FileSeek.

struct SeekCase {
  const char* label;
  int64_t start;
  int64_t offset;
  int origin;
  // The new position counted from the beginning, or -1 when the seek is refused.
  int64_t result;
};

std::ostream& operator<<(std::ostream& os, const SeekCase& c) {
  return os << c.label;
}

class FileSeekMoves : public testing::TestWithParam<SeekCase> {};

TEST_P(FileSeekMoves, ToThePosition) {
  const SeekCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "f", "0123456789");
  const int h = FileOpen(dir / "f", kOpenRead);
  ASSERT_GE(h, 0);
  ASSERT_EQ(FileSeek(h, c.start, kSeekBegin), c.start);
  EXPECT_EQ(FileSeek(h, c.offset, c.origin), c.result);
  // Each byte of the file is the digit of its own position, so after a seek to 8 the next byte
  // must be '8'. Results of 10 and 20 have no byte to read, and -1 is a failure.
  if (c.result >= 0 && c.result < 10) {
    char byte = 0;
    EXPECT_EQ(FileRead(h, &byte, 1), 1);
    EXPECT_EQ(byte, '0' + c.result);
  }
  FileClose(h);
}

// The file is 10 bytes long, so FromEnd is 10 - 4 = 6 and BackFromCurrent is 5 - 2 = 3. Going past
// the end is allowed and returns 20; 5 - 6 would land before the beginning and is refused, as is
// an origin outside the named ones.
INSTANTIATE_TEST_SUITE_P(Origins, FileSeekMoves,
                         testing::Values(SeekCase{"FromBegin", 5, 3, kSeekBegin, 3},
                                         SeekCase{"FromCurrent", 5, 3, kSeekCurrent, 8},
                                         SeekCase{"BackFromCurrent", 5, -2, kSeekCurrent, 3},
                                         SeekCase{"FromEnd", 5, -4, kSeekEnd, 6},
                                         SeekCase{"ToEnd", 0, 0, kSeekEnd, 10},
                                         SeekCase{"PastEnd", 0, 20, kSeekBegin, 20},
                                         SeekCase{"BeforeBegin", 5, -6, kSeekCurrent, -1},
                                         SeekCase{"UnknownOrigin", 5, 0, 3, -1}),
                         [](const testing::TestParamInfo<SeekCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(FileSeekOnBadHandle, Fails) {
  EXPECT_EQ(FileSeek(-1, 0, kSeekBegin), -1);
}

// ---------------------------------------------------------------------------
// FileRead and FileWrite through the system-call seam.

int g_calls = 0;

// Moves at most one byte a call, so a caller that takes a short read for the end of the file stops
// after the first byte.
ssize_t ReadOneByte(int fd, void* buf, size_t count) {
  ++g_calls;
  return ::read(fd, buf, std::min<size_t>(count, 1));
}
// Calls 0, 2, 4 and so on are interrupted; those between move up to 3 bytes. Ten bytes arrive as
// 3, 3, 3 and 1, each after an EINTR, so the retry must keep the progress already made.
ssize_t ReadInterruptedEveryOther(int fd, void* buf, size_t count) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buf, std::min<size_t>(count, 3));
}
ssize_t ReadInterruptedOnce(int fd, void* buf, size_t count) {
  if (g_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buf, count);
}
// Lets 4 bytes through, then fails for good, to show what a caller reports when an error follows
// partial success.
ssize_t ReadFailsAfterFourBytes(int fd, void* buf, size_t count) {
  if (g_calls++ == 0) return ::read(fd, buf, std::min<size_t>(count, 4));
  errno = EIO;
  return -1;
}
ssize_t ReadFails(int, void*, size_t) {
  ++g_calls;
  errno = EIO;
  return -1;
}
// A read of 0 means end of file, so unlike the failing fakes it leaves errno alone and the caller
// should return 0.
ssize_t ReadEndsAtOnce(int, void*, size_t) {
  ++g_calls;
  return 0;
}

ssize_t WriteOneByte(int fd, const void* buf, size_t count) {
  ++g_calls;
  return ::write(fd, buf, std::min<size_t>(count, 1));
}
ssize_t WriteInterruptedEveryOther(int fd, const void* buf, size_t count) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, std::min<size_t>(count, 3));
}
// The first 4 bytes really reach the file and stay there although the whole write is reported as
// failed.
ssize_t WriteFailsAfterFourBytes(int fd, const void* buf, size_t count) {
  if (g_calls++ == 0) return ::write(fd, buf, std::min<size_t>(count, 4));
  errno = EIO;
  return -1;
}
ssize_t WriteDiskFull(int, const void*, size_t) {
  ++g_calls;
  errno = ENOSPC;
  return -1;
}
// Accepts nothing and reports no error. A loop that just goes on until the count is met would
// never end on this, so FileWrite has to count it as a failure.
ssize_t WriteMovesNothing(int, const void*, size_t) {
  ++g_calls;
  return 0;
}

// Installs fakes for the length of a scope and puts the former calls back even when an ASSERT
// leaves the test early. Copying is disabled because a copy's destructor would put them back a
// second time.
class ScopedSystemCalls {
 public:
  // The swap happens in the initializer, which keeps the table that was active, so nested scopes
  // unwind in order. Resetting the counter here gives the fakes that look at it a known first
  // call.
  explicit ScopedSystemCalls(const SystemCalls& calls) : previous_(ReplaceSystemCalls(calls)) {
    g_calls = 0;
  }
  ~ScopedSystemCalls() { ReplaceSystemCalls(previous_); }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls previous_;
};

TEST(SystemCallSeam, ReplacesAndPutsBack) {
  EXPECT_EQ(CurrentSystemCalls().read, &::read);
  EXPECT_EQ(CurrentSystemCalls().write, &::write);
  {
    // The initializer follows the member order: read, write, fsync, openUnnamed. The last is
    // carried over from the current table so that only the intended calls change.
    ScopedSystemCalls fake({ReadFails, WriteDiskFull, &::fsync, CurrentSystemCalls().openUnnamed});
    EXPECT_EQ(CurrentSystemCalls().read, &ReadFails);
    EXPECT_EQ(CurrentSystemCalls().write, &WriteDiskFull);
  }
  EXPECT_EQ(CurrentSystemCalls().read, &::read);
  EXPECT_EQ(CurrentSystemCalls().write, &::write);
}

const std::string kTenBytes = "0123456789";

struct ReadCase {
  const char* label;
  // Takes the type from the struct member, so the table keeps fitting if the signature of the call
  // changes.
  decltype(SystemCalls::read) read;
  int64_t result;        // asking for 16 bytes of a 10-byte file
  const char* received;  // what the buffer then starts with
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << c.label;
}

class FileReadGoesOn : public testing::TestWithParam<ReadCase> {};

TEST_P(FileReadGoesOn, UntilCountEndOrError) {
  const ReadCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "f", kTenBytes);
  const int h = FileOpen(dir / "f", kOpenRead);
  ASSERT_GE(h, 0);
  char buffer[16] = {};
  {
    // Only the transfer runs on the fake; the file was opened with the real calls and is closed
    // after they are back.
    ScopedSystemCalls fake({c.read, &::write, &::fsync, CurrentSystemCalls().openUnnamed});
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer), c.result);
  }
  // Compares just as many bytes as the case names. After an error, the bytes that arrived before
  // it are still in the buffer.
  EXPECT_EQ(std::string(buffer, std::strlen(c.received)), c.received);
  FileClose(h);
}

// The buffer asks for 16 bytes, so the successful cases must also recognise the end after 10. An
// error after 4 bytes gives -1, not 4: a caller learns of the failure but not of how much arrived.
INSTANTIATE_TEST_SUITE_P(
    Fakes, FileReadGoesOn,
    testing::Values(ReadCase{"RealCalls", &::read, 10, "0123456789"},
                    ReadCase{"OneByteAtATime", ReadOneByte, 10, "0123456789"},
                    ReadCase{"InterruptedEveryOtherCall", ReadInterruptedEveryOther, 10,
                             "0123456789"},
                    ReadCase{"InterruptedOnce", ReadInterruptedOnce, 10, "0123456789"},
                    ReadCase{"ErrorAfterPartialRead", ReadFailsAfterFourBytes, -1, "0123"},
                    ReadCase{"ErrorAtOnce", ReadFails, -1, ""},
                    ReadCase{"EndAtOnce", ReadEndsAtOnce, 0, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

struct WriteCase {
  const char* label;
  decltype(SystemCalls::write) write;
  int64_t result;       // writing 10 bytes
  const char* written;  // what the file then holds
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
  return os << c.label;
}

class FileWriteGoesOn : public testing::TestWithParam<WriteCase> {};

TEST_P(FileWriteGoesOn, UntilCountOrError) {
  const WriteCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int h = FileCreate(dir / "f");
  ASSERT_GE(h, 0);
  {
    ScopedSystemCalls fake({&::read, c.write, &::fsync, CurrentSystemCalls().openUnnamed});
    EXPECT_EQ(FileWrite(h, kTenBytes.data(), 10), c.result);
  }
  FileClose(h);
  EXPECT_EQ(ReadText(dir / "f"), c.written);
}

// Mirrors the reads with one difference: a call that moves nothing ends a read normally but fails
// a write. The partial failure returns -1 while the file keeps "0123".
INSTANTIATE_TEST_SUITE_P(
    Fakes, FileWriteGoesOn,
    testing::Values(WriteCase{"RealCalls", &::write, 10, "0123456789"},
                    WriteCase{"OneByteAtATime", WriteOneByte, 10, "0123456789"},
                    WriteCase{"InterruptedEveryOtherCall", WriteInterruptedEveryOther, 10,
                              "0123456789"},
                    WriteCase{"ErrorAfterPartialWrite", WriteFailsAfterFourBytes, -1, "0123"},
                    WriteCase{"DiskFull", WriteDiskFull, -1, ""},
                    WriteCase{"MovesNothing", WriteMovesNothing, -1, ""}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

TEST(FileTransfers, OneByteCallsAreCounted) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "f", kTenBytes);
  const int h = FileOpen(dir / "f", kOpenRead);
  ASSERT_GE(h, 0);
  char buffer[10];
  {
    ScopedSystemCalls fake({ReadOneByte, &::write, &::fsync, CurrentSystemCalls().openUnnamed});
    EXPECT_EQ(FileRead(h, buffer, 10), 10);
    // Ten one-byte calls meet the count exactly. An eleventh would be harmless on a file, but on a
    // pipe or terminal it could wait for data nobody asked for.
    EXPECT_EQ(g_calls, 10) << "no extra call once the count is met";
  }
  FileClose(h);
}

TEST(FileTransfers, ZeroAndNegativeCounts) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int h = FileCreate(dir / "f");
  ASSERT_GE(h, 0);
  char buffer[4] = {};
  // The file is empty, yet zero bytes is success for both calls; a negative count is an error and
  // must not turn into a huge unsigned size.
  EXPECT_EQ(FileRead(h, buffer, 0), 0);
  EXPECT_EQ(FileWrite(h, buffer, 0), 0);
  EXPECT_EQ(FileRead(h, buffer, -1), -1);
  EXPECT_EQ(FileWrite(h, buffer, -1), -1);
  FileClose(h);
}

TEST(FileTransfers, BadHandleFails) {
  char buffer[4] = {};
  EXPECT_EQ(FileRead(-1, buffer, sizeof buffer), -1);
  EXPECT_EQ(FileWrite(-1, buffer, sizeof buffer), -1);
}

// A descriptor that is not a file: the reads go on until the writer has closed.
TEST(FileTransfers, ReadGathersPiecesFromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  // Both pieces fit in the pipe's buffer, so the writes finish without a reader. The write end
  // must be closed before the read, which asks for 100 bytes and would otherwise wait for more
  // after the 7.
  ASSERT_EQ(::write(fds[1], "defg", 4), 4);
  ::close(fds[1]);
  char buffer[100] = {};
  EXPECT_EQ(FileRead(fds[0], buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  ::close(fds[0]);
}

// A source FIFO waits in its open until a writer comes; files of the other
// threads (several conversions at once) must not wait with it.
TEST(NoSharingAcrossThreads, FifoAwaitingItsWriterHoldsUpNoOtherFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  // The async policy matters: a deferred task would not run until get(), and the open would never
  // be waiting while the other file is created.
  std::future<int> reader = std::async(std::launch::async, [&] { return FileOpen(dir / "p", 0); });
  // Gives the reader time to reach its open and wait there, so that the creation below really
  // overlaps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::future<int> other = std::async(std::launch::async, [&] { return FileCreate(dir / "g"); });
  // The time limit turns a lock held during the waiting open into a failed check instead of a test
  // that hangs.
  const bool createdMeanwhile =
      other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opens the write end before anything is checked, because this is what lets the reader go on.
  // Otherwise get() and the future's destructor would wait for ever.
  const int writer = ::open((dir / "p").c_str(), O_WRONLY);
  EXPECT_TRUE(createdMeanwhile);
  const int created = other.get();
  const int opened = reader.get();
  EXPECT_GE(created, 0);
  EXPECT_GE(opened, 0);
  FileClose(created);
  FileClose(opened);
  ::close(writer);
}

// ---------------------------------------------------------------------------
// Why a call failed: the system's errno, or 0 for a refusal by this layer.

struct FailureCase {
  const char* label;
  // Sets up in `dir` and makes one call that fails; true when it did fail.
  std::function<bool(const TempDir& dir)> fail;
  // Expected LastFailure() after the call: an errno value, or 0 where the layer itself refused.
  int reason;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.label;
}

class LastFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(LastFailureTest, IsTheReasonOfTheFailedCall) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteText(dir / "f", kTenBytes);
  ::mkdir((dir / "sub").c_str(), 0755);
  // A reason left from before must not stand for this call's.
  ASSERT_LT(FileOpen(dir / "missing", kOpenRead), 0);
  EXPECT_TRUE(GetParam().fail(dir));
  // Some cases close a handle after the call that failed, so the reason must survive a successful
  // FileClose in between.
  EXPECT_EQ(LastFailure(), GetParam().reason) << std::strerror(LastFailure());
  // An absolute zero, not a difference: it also fails if an earlier test in the same process left
  // a handle open.
  EXPECT_EQ(OpenHandleCount(), 0);
}

// Holds `name` open while `call` runs.
bool WhileHeld(const std::string& name, const std::function<bool()>& call) {
  const int h = FileOpen(name, kOpenRead);
  // Kept in a variable so that the file is released before returning, whatever the call gave.
  const bool failed = call();
  FileClose(h);
  return failed;
}

// Creates g before the fakes go in, so only the transfer can fail. A created file can be both read
// and written, which lets one helper serve both directions.
bool TransferFails(const TempDir& dir, const SystemCalls& calls, bool write) {
  const int h = FileCreate(dir / "g");
  char buffer[4] = {};
  ScopedSystemCalls fake(calls);
  const bool failed = (write ? FileWrite(h, buffer, 4) : FileRead(h, buffer, 4)) < 0;
  FileClose(h);
  return failed;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LastFailureTest,
    testing::Values(
        FailureCase{"OpenMissing", [](const TempDir& d) { return FileOpen(d / "no", 0) < 0; },
                    ENOENT},
        FailureCase{"OpenFolder", [](const TempDir& d) { return FileOpen(d / "sub", 0) < 0; },
                    EISDIR},
        FailureCase{"CreateInMissingFolder",
                    [](const TempDir& d) { return FileCreate(d / "no/g") < 0; }, ENOENT},
        FailureCase{"CreateOverFolder", [](const TempDir& d) { return FileCreate(d / "sub") < 0; },
                    EISDIR},
        FailureCase{"CreateHeld",
                    [](const TempDir& d) {
                      // Names the held file by another spelling, so the refusal is recognised
                      // through the file and not its path.
                      return WhileHeld(d / "f", [&] { return FileCreate(d / "./f") < 0; });
                    },
                    0},
        FailureCase{"DeleteHeld",
                    [](const TempDir& d) {
                      return WhileHeld(d / "f", [&] { return !DeleteFile(d / "f"); });
                    },
                    0},
        FailureCase{"DeleteReadOnly",
                    [](const TempDir& d) {
                      ::chmod((d / "f").c_str(), 0444);
                      // Removing a name depends on the folder's permissions, not the file's own
                      // mode, so this refusal comes from a check of the file; it still reports
                      // EACCES and not 0.
                      return !DeleteFile(d / "f");
                    },
                    EACCES},
        FailureCase{"DeleteFifo",
                    [](const TempDir& d) {
                      ::mkfifo((d / "p").c_str(), 0600);
                      return !DeleteFile(d / "p");
                    },
                    0},
        FailureCase{"WriteDiskFull",
                    [](const TempDir& d) {
                      // The fake's ENOSPC has to reach LastFailure() unchanged, past the close
                      // that follows in TransferFails.
                      return TransferFails(
                          d, {&::read, WriteDiskFull, &::fsync, CurrentSystemCalls().openUnnamed},
                          true);
                    },
                    ENOSPC},
        FailureCase{"ReadFails",
                    [](const TempDir& d) {
                      return TransferFails(
                          d, {ReadFails, &::write, &::fsync, CurrentSystemCalls().openUnnamed},
                          false);
                    },
                    EIO}));

TEST(LastFailure, BelongsToTheThreadThatFailed) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Clears what earlier tests may have left on this thread; otherwise an old reason would look
  // like one leaked from the other thread.
  ClearLastFailure();
  // Joined before the check, so the failure has surely happened by the time this thread looks at
  // its own reason.
  std::thread([&] { EXPECT_LT(FileOpen(dir / "missing", kOpenRead), 0); }).join();
  EXPECT_EQ(LastFailure(), 0);
}

// ---------------------------------------------------------------------------
// A name for the standard streams: a descriptor of the process, never a file
// by that name.

// Puts a pipe in the place of standard input or output, and the stream back.
class StreamSwap {
 public:
  // Duplicates the stream before anything replaces it; the duplicate is the only way back to the
  // original. If the pipe cannot be made, the stream stays as it was.
  explicit StreamSwap(int stream) : stream_(stream), saved_(::dup(stream)) {
    if (::pipe(pipe_) != 0) return;
    ::dup2(stream == STDIN_FILENO ? pipe_[0] : pipe_[1], stream);
  }
  ~StreamSwap() {
    ::dup2(saved_, stream_);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // A copy would restore the stream and close the same descriptors a second time.
  StreamSwap(const StreamSwap&) = delete;
  StreamSwap& operator=(const StreamSwap&) = delete;
  int reader() const { return pipe_[0]; }
  int writer() const { return pipe_[1]; }

 private:
  int stream_;
  int saved_;
  int pipe_[2] = {-1, -1};
};

class StandardStreams : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // A real file with the special name is there on purpose: should the layer touch it instead of
    // the stream, its content would no longer be "mine" or the read would return "mine".
    WriteText(name(), "mine");
    NameStandardStreams(name());
  }
  // The setting belongs to the layer and not to this fixture, so it is reset to keep later tests
  // from having it.
  void TearDown() override { NameStandardStreams(""); }
  std::string name() const { return dir_ / "-"; }

  TempDir dir_;
};

TEST_F(StandardStreams, NameIsNoFileThatExistsOrCanBeDeleted) {
  EXPECT_FALSE(FileExists(name()));
  EXPECT_FALSE(DeleteFile(name()));
  EXPECT_EQ(ReadText(name()), "mine");
  NameStandardStreams("");
  EXPECT_TRUE(FileExists(name())) << "without the name it is a file again";
}

TEST_F(StandardStreams, OpenReadsStandardInputAndLeavesItOpen) {
  StreamSwap in(STDIN_FILENO);
  // Written before the open: 3 bytes fit in the pipe, and closing its write end afterwards lets
  // the 8-byte read stop at 3 instead of waiting.
  ASSERT_EQ(::write(in.writer(), "abc", 3), 3);
  ::close(in.writer());
  const int h = FileOpen(name(), kOpenRead);
  ASSERT_GE(h, 0);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  FileClose(h);
  // Closing the handle must give up the layer's use of the stream without closing descriptor 0,
  // which belongs to the process.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  EXPECT_EQ(ReadText(name()), "mine");
}

TEST_F(StandardStreams, CreateWritesStandardOutputWithoutEmptyingIt) {
  // Kept outside the scope because the checks come after standard output is back; a failure
  // message printed inside would go into the pipe.
  int h = -1;
  char buffer[8] = {};
  {
    StreamSwap out(STDOUT_FILENO);
    h = FileCreate(name());
    if (h >= 0) {
      FileWrite(h, "xyz", 3);
      FileClose(h);
    }
    ::close(STDOUT_FILENO);  // the last writer, so that the read ends
    ::close(out.writer());
    ::read(out.reader(), buffer, sizeof buffer);
  }
  ASSERT_GE(h, 0);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(ReadText(name()), "mine");
}

// Standard input redirected from a file: that file is held like any other.
TEST_F(StandardStreams, FileBehindAStreamIsHeld) {
  WriteText(dir_ / "f", kTenBytes);
  // Opened directly, so the layer learns of this file only through the stream it is put behind.
  const int file = ::open((dir_ / "f").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(file, STDIN_FILENO);
  const int h = FileOpen(name(), kOpenRead);
  EXPECT_GE(h, 0);
  // Reached by another spelling and refused: the hold is on the file the stream leads to, although
  // it was opened under the stream's name.
  EXPECT_FALSE(DeleteFile(dir_ / "./f"));
  EXPECT_LT(FileCreate(dir_ / "f"), 0);
  EXPECT_LT(FileCreateReplacement(dir_ / "f", false), 0);
  FileClose(h);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(file);
  // The refused creations must not have emptied the file on their way to failing.
  EXPECT_EQ(ReadText(dir_ / "f"), kTenBytes);
}

}  // namespace
}  // namespace tarnwell::platform
