// Drives the tarnwell-cli program itself: exit statuses, the texts on stderr,
// what lands on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts tarnwell-cli with `args`; stdin is /dev/null, so it is no terminal.
  explicit Child(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      std::vector<char*> argv{const_cast<char*>(TARNWELL_CLI_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TARNWELL_CLI_PATH, argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }

  pid_t pid() const { return pid_; }

  Finished Wait() {
    Finished result;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

Finished RunCli(const std::vector<std::string>& args) {
  return Child(args).Wait();
}

const std::string kFmt = Chunk("fmt ", FmtBody());

std::string Wave(uint32_t seed) {
  return Riff(kFmt + Chunk("data", LoudSamples(5000, seed)));
}

std::string Converted(const std::string& wave, double n) {
  const std::string head = Riff(kFmt) + wave.substr(36, 8);
  return head + Mapped(wave.substr(44), LawAt(n));
}

TEST(Cli, HelpAndVersionSucceed) {
  const Finished help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tarnwell-cli convert SRC DST"), std::string::npos);
  const Finished version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarnwell-cli ", 0), 0u);
}

class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndTheUsage) {
  const Finished run = RunCli(GetParam());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Usage:"), std::string::npos);
  EXPECT_TRUE(run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, UsageErrorTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"frobnicate"},
                                         std::vector<std::string>{"convert"},
                                         std::vector<std::string>{"convert", "a"},
                                         std::vector<std::string>{"convert", "a", "b", "c"},
                                         std::vector<std::string>{"convert", "a", "b", "--amp"},
                                         std::vector<std::string>{"convert", "a", "b", "--loud"},
                                         std::vector<std::string>{"convert", "--out-dir", "d"},
                                         std::vector<std::string>{"curve", "file.wav"},
                                         std::vector<std::string>{"curve", "--yes"},
                                         std::vector<std::string>{"--help", "extra"}));

TEST(Cli, ConvertsOneFile) {
  ScratchDir dir;
  const std::string wave = Wave(1);
  WriteFileBytes(dir.Path("in.wav"), wave);
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "400"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << "no bar when stderr is not a terminal";
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 400));
}

struct RefusalCase {
  std::string amp;
  const char* message;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, PrintsTheTextAsItStandsAndExitsWithOne) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(2));
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp=" + GetParam().amp});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusalTest,
                         testing::Values(RefusalCase{"5000", text::kOutOfRange},
                                         RefusalCase{"1,000", text::kNotANumber},
                                         RefusalCase{"", text::kNotANumber}));

TEST(Cli, MissingSourceGivesTheOpenMessage) {
  ScratchDir dir;
  const Finished run = RunCli({"convert", dir.Path("nothing"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, text::kSourceOpenFailed);
}

TEST(Cli, NotStandardFormatEndsWithALineBreak) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(Chunk("fmt ", FmtBody(1, 1))));
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  // Then one line naming the file's format and the flag that takes it.
  EXPECT_EQ(run.err, std::string(text::kNotStandardFormat) +
                         "\ntarnwell-cli: " + dir.Path("in.wav") +
                         " is 16-bit integer PCM, 1 channel, 44100 Hz; --any-format converts it\n");
}

TEST(Cli, ExistingDestinationIsKeptWithoutYes) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "mine");
  EXPECT_EQ(run.err.rfind(text::kOverwriteQuestion, 0), 0u);
}

TEST(Cli, ExistingDestinationIsReplacedWithYes) {
  ScratchDir dir;
  const std::string wave = Wave(4);
  WriteFileBytes(dir.Path("in.wav"), wave);
  WriteFileBytes(dir.Path("out.wav"), "mine");
  const Finished run = RunCli({"convert", "--yes", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 100));
}

TEST(Cli, SourceAsDestinationIsRefusedEvenWithYes) {
  ScratchDir dir;
  const std::string wave = Wave(5);
  WriteFileBytes(dir.Path("in.wav"), wave);
  const Finished run = RunCli({"convert", "--yes", dir.Path("in.wav"), dir.path() + "/./in.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, text::kDestinationOpenFailed);
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), wave);
}

TEST(Cli, BatchGoesOnAfterAFailureAndReportsIt) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  const std::string first = Wave(6), third = Wave(7);
  WriteFileBytes(dir.Path("a.wav"), first);
  WriteFileBytes(dir.Path("b.wav"), "not a wave file at all");
  WriteFileBytes(dir.Path("c.wav"), third);
  const Finished run = RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("c.wav"),
                               "--out-dir", dir.Path("out"), "--amp", "250"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(text::kBadFileSize), std::string::npos);
  EXPECT_NE(run.err.find("b.wav"), std::string::npos);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/a.wav")) == Converted(first, 250));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out/c.wav")) == Converted(third, 250));
}

TEST(Cli, BatchOfGoodFilesSucceeds) {
  ScratchDir dir;
  mkdir(dir.Path("out").c_str(), 0755);
  WriteFileBytes(dir.Path("a.wav"), Wave(8));
  WriteFileBytes(dir.Path("b.wav"), Wave(9));
  const Finished run = RunCli(
      {"convert", "--out-dir=" + dir.Path("out") + "/", dir.Path("a.wav"), dir.Path("b.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(dir.Path("out/a.wav")));
  EXPECT_TRUE(PathExists(dir.Path("out/b.wav")));
}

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

INSTANTIATE_TEST_SUITE_P(
    Values, CurveTest,
    testing::Values(CurveCase{"200", "N = 200.000\na = 3889.058\nb = -55621.899\nc = 8605.8841\n"},
                    CurveCase{"400", "N = 400.000\na = 2788.3203\nb = -21151.689\nc = 5230.7189\n"},
                    CurveCase{"100.001",
                              "N = 100.001\na = -12344432\nb = -2.0183827E8\nc = 12360940\n"},
                    CurveCase{"12.5", "N = 12.500\na = none\nb = none\nc = none\n"},
                    CurveCase{"100", "N = 100.000\na = none\nb = none\nc = none\n"}));

TEST(Cli, CurveRefusesLikeTheField) {
  const Finished run = RunCli({"curve", "--amp", "3201"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, text::kOutOfRange);
  EXPECT_TRUE(run.out.empty());
}

bool WaitForSize(const std::string& path, off_t size) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= size) return st.st_size == size;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Opens a FIFO for writing once the program has opened it for reading; gives
// up after ten seconds instead of blocking for good.
int OpenWriterOf(const std::string& fifo) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

// The source is a pipe fed by the test, so the interrupt lands while the run
// waits for the source, at a known place. The run reads two batches of 16
// blocks ahead of its writes: with 32 blocks fed it writes the first 16 and
// waits for the third batch; the block in hand when Cancel is noticed is
// still written.
TEST(Cli, CtrlCEndsAfterTheBlockInHand) {
  constexpr int kBlock = 65536;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--amp", "200"});
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0) << "the program never opened its source";
  FdGuard closeFeed{feed};
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 11);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(feed, pcm.data(), 32 * kBlock), 32 * kBlock);
  ASSERT_TRUE(WaitForSize(dir.Path("out.wav"), static_cast<off_t>(head.size() + 16 * kBlock)));
  // Let it reach the read that waits for the third batch.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGINT);
  ASSERT_EQ(write(feed, pcm.data() + 32 * kBlock, 8 * kBlock), 8 * kBlock);
  close(closeFeed.Release());
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, 130);
  const std::string written = ReadFileBytes(dir.Path("out.wav"));
  EXPECT_EQ(written.size(), head.size() + 17 * kBlock);
  EXPECT_TRUE(written == head + Mapped(pcm.substr(0, 17 * kBlock), LawAt(200)));
}

}  // namespace
}  // namespace tarnwell
