// Waits that the stop test ends: the open of a FIFO that no one writes yet,
// and the scratch files a run holds bytes in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/scratch_files.h"
#include "temp_dir.h"

namespace tarnwell::platform {
namespace {

using testing_support::TempDir;

std::atomic<bool> g_stopAsked{false};

bool StopAsked() {
  return g_stopAsked.load();
}

// The stop test in force while it lives.
class ScopedStopTest {
 public:
  ScopedStopTest() {
    g_stopAsked = false;
    SetStopTest(&StopAsked);
  }
  ~ScopedStopTest() { SetStopTest(nullptr); }
};

TEST(Waits, AFifoWithoutWriterGivesUpWhenTheStopTestSaysSo) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  ScopedStopTest stop;
  std::future<std::pair<int, int>> opened = std::async(std::launch::async, [&] {
    const int handle = FileOpen(dir / "p", kOpenRead);
    return std::pair{handle, LastFailure()};
  });
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the open did not wait for a writer";
  g_stopAsked = true;
  const bool ended = opened.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  // An open that did not hear it is released by a writer, so the test ends.
  const int writer = ended ? -1 : ::open((dir / "p").c_str(), O_WRONLY | O_NONBLOCK);
  const auto [handle, failure] = opened.get();
  if (writer >= 0) ::close(writer);
  if (handle >= 0) FileClose(handle);
  ASSERT_TRUE(ended) << "the open did not hear the stop test";
  EXPECT_LT(handle, 0);
  EXPECT_EQ(failure, EINTR);
  EXPECT_EQ(OpenHandleCount(), 0);
}

// Once its writer comes and writes, the FIFO reads as one opened the usual
// way: each read waits for the bytes, and the end comes when the writer goes.
TEST(Waits, AFifoOpenedUnderTheStopTestReadsAsUsual) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  ScopedStopTest stop;
  std::future<int> opened =
      std::async(std::launch::async, [&] { return FileOpen(dir / "p", kOpenRead); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int writer = ::open((dir / "p").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(::write(writer, "ab", 2), 2);
  const int handle = opened.get();
  ASSERT_GE(handle, 0);
  std::thread late([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(writer, "c", 1), 1);
    ::close(writer);
  });
  char buffer[8] = {};
  EXPECT_EQ(FileRead(handle, buffer, sizeof buffer), 3) << "a read waits for the rest";
  EXPECT_STREQ(buffer, "abc");
  late.join();
  FileClose(handle);
}

// Unnamed in the folder $TMPDIR names, and in /tmp where that is no folder.
TEST(ScratchFiles, LeaveNoNameBehind) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  for (const std::string& tmp : {dir.root(), dir / "missing"}) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int fd = OpenScratchFile();
    ASSERT_GE(fd, 0) << tmp;
    EXPECT_EQ(::write(fd, "held", 4), 4);
    EXPECT_EQ(::pread(fd, std::string(4, ' ').data(), 4, 0), 4);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the file has no name";
    ::close(fd);
  }
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.root()));
}

}  // namespace
}  // namespace tarnwell::platform
