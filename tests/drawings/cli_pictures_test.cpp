// Runs tarnwell-cli's picture commands with no display at all and reads the
// PNGs back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/levels.h"
#include "core/messages.h"
#include "pixels.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// tarnwell-cli with `args`, its output caught in files of `dir`. The display
// variables are gone and Qt is pointed at X11, which the command must not use.
class Child {
 public:
  Child(const ScratchDir& dir, const std::vector<std::string>& args)
      : out_(dir.Path("stdout")), err_(dir.Path("stderr")) {
    pid_ = fork();
    if (pid_ != 0) return;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LC_ALL", "C", 1);  // the system's reasons in English
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(TARNWELL_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARNWELL_CLI_PATH, argv.data());
    _exit(127);
  }

  pid_t pid() const { return pid_; }

  Finished Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFileBytes(out_),
            ReadFileBytes(err_)};
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

Finished RunCli(const ScratchDir& dir, const std::vector<std::string>& args) {
  return Child(dir, args).Wait();
}

QImage Png(const std::string& path) {
  QImage image;
  image.load(QString::fromStdString(path), "PNG");
  return image;
}

const std::string kFmt = Chunk("fmt ", FmtBody());

TEST(CliPictures, CurvePrintsTheLabelsAndDrawsThePlot) {
  ScratchDir dir;
  const Finished run = RunCli(dir, {"curve", "--amp", "200", "--png", dir.Path("curve.png")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "N = 200.000\na = 3889.058\nb = -55621.899\nc = 8605.8841\n");
  EXPECT_EQ(run.err, "");
  const QImage image = Png(dir.Path("curve.png"));
  ASSERT_EQ(image.size(), QSize(201, 201));
  EXPECT_EQ(At(image, 122, 55), "red") << "the knee";
  EXPECT_EQ(At(image, 0, 100), "black");
  EXPECT_EQ(At(image, 56, 30), "blue");
  EXPECT_EQ(At(image, 188, 188), "white");
  EXPECT_TRUE(HasInk(image, 105, 0, 160, 12));
}

TEST(CliPictures, RefusedAmplificationDrawsNothing) {
  ScratchDir dir;
  const Finished run = RunCli(dir, {"curve", "--amp=3201", "--png=" + dir.Path("curve.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: N = 3201: the amplification ranges from 12.5 to 3200\n");
  EXPECT_FALSE(PathExists(dir.Path("curve.png")));
}

TEST(CliPictures, UnwritablePictureIsAFailure) {
  ScratchDir dir;
  const Finished run = RunCli(dir, {"curve", "--png", dir.Path("no/such/folder.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

TEST(CliPictures, LevelsDrawsTheChartOfTheFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", Steady(100, -32768, 1))));
  const Finished run =
      RunCli(dir, {"levels", dir.Path("in.wav"), "--amp", "50", "--png", dir.Path("levels.png")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no bar when stderr is no terminal";
  EXPECT_EQ(run.out, "");
  const QImage image = Png(dir.Path("levels.png"));
  ASSERT_EQ(image.size(), QSize(529, 153));
  EXPECT_EQ(At(image, 273, 16), "blue");
  EXPECT_EQ(At(image, 273, 135), "red");
  EXPECT_EQ(At(image, 22, 50), "black");
  EXPECT_EQ(At(image, 100, 23), "aqua");
  EXPECT_TRUE(HasInk(image, 0, 3, 21, 15));
}

struct LevelsFailure {
  const char* name;
  std::string file;  // empty: no file at all
  std::string amp;
  const char* message;
  const char* reason;          // the system's, below the message; nullptr: the file is not named
  const char* kind = nullptr;  // what the file is said to be, on a line of its own
};

void PrintTo(const LevelsFailure& row, std::ostream* out) {
  *out << row.name;
}

class LevelsFailureTest : public testing::TestWithParam<LevelsFailure> {};

TEST_P(LevelsFailureTest, PrintsTheMessageAndWritesNoPicture) {
  ScratchDir dir;
  if (!GetParam().file.empty()) WriteFileBytes(dir.Path("in.wav"), GetParam().file);
  const Finished run = RunCli(dir, {"levels", dir.Path("in.wav"), "--amp", GetParam().amp, "--png",
                                    dir.Path("levels.png"), "--window-rules"});
  EXPECT_EQ(run.status, 1);
  const std::string named = "tarnwell-cli: " + dir.Path("in.wav") + ":\n";
  if (GetParam().reason) {
    std::string expected = named + GetParam().message;
    if (*GetParam().reason) expected += "tarnwell-cli: " + std::string(GetParam().reason);
    if (GetParam().kind)
      expected += "tarnwell-cli: " + dir.Path("in.wav") + ": " + GetParam().kind +
                  "; only WAVE files are drawn\n";
    EXPECT_EQ(run.err, expected);
  } else {
    EXPECT_EQ(run.err, "tarnwell-cli: N = " + GetParam().amp + ":\n" + GetParam().message);
  }
  EXPECT_FALSE(PathExists(dir.Path("levels.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsFailureTest,
    testing::Values(LevelsFailure{"MissingSource", "", "100",
                                  "Cannot open the source file.\n(Give its name with the "
                                  "extension.)\n",
                                  "No such file or directory\n"},
                    LevelsFailure{"NotAWave", "not a wave file at all", "100",
                                  "Abnormal file size.\nProcessing stopped.\n", "", "a text file"},
                    LevelsFailure{"ShortFile", "RIFF", "100",
                                  "Not a WAVE file (RIFF not found).\nProcessing stopped.\n", ""},
                    // The amplification is checked before the file is opened.
                    LevelsFailure{"AmplificationFirst", "", "1,000",
                                  "Enter a valid number for the amplification.\n", nullptr},
                    LevelsFailure{"OutOfRange", "", "12.49",
                                  "The amplification ranges from 12.5 to 3200.\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --window-rules draws what the window draws: a shape the window refuses
// gets its box and no picture, and a line saying it is drawn without them.
TEST(CliPictures, WindowRulesRefuseWhatTheWindowRefuses) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 24)) +
                                          Chunk("data", std::string(600, 'x'))));
  const Finished run = RunCli(
      dir, {"levels", dir.Path("in.wav"), "--png", dir.Path("levels.png"), "--window-rules"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("in.wav") +
                         ":\nNot a standard format.\ntarnwell-cli: " + dir.Path("in.wav") +
                         ": 24-bit integer PCM, 2 channels, 48000 Hz; it is drawn without "
                         "--window-rules\n");
  EXPECT_FALSE(PathExists(dir.Path("levels.png")));
}

class LevelsUsageTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LevelsUsageTest, ExitsWithTwoAndPointsToTheHelp) {
  ScratchDir dir;
  const Finished run = RunCli(dir, GetParam());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("\ntarnwell-cli: try 'tarnwell-cli --help'"), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LevelsUsageTest,
    testing::Values(std::vector<std::string>{"levels", "a.wav"},
                    std::vector<std::string>{"levels", "--png", "x.png"},
                    std::vector<std::string>{"levels", "a.wav", "b.wav", "--png", "x.png"},
                    std::vector<std::string>{"levels", "a.wav", "--png"},
                    std::vector<std::string>{"levels", "a.wav", "--png", "x.png", "--sync"},
                    std::vector<std::string>{"levels", "a.wav", "--png", "x.png", "-y", "-n"},
                    std::vector<std::string>{"convert", "a.wav", "b.wav", "--png", "x.png"},
                    std::vector<std::string>{"curve", "--quiet"}));

bool WaitForDrained(int fd) {
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The source is a pipe fed by the test, so that the interrupt lands while
// the second block is awaited: the scan stops after that block, and a part
// drawn never takes the picture's name.
TEST(CliPictures, CtrlCEndsTheScanWaitingOnAStalledPipe) {
  constexpr size_t kBlock = 37 * 1764;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  // Held open for reading and writing, so that the command finds a writer.
  const int feed = open(dir.Path("in.wav").c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  const std::string head = Riff(kFmt + ChunkClaiming("data", 10 * kBlock, ""));
  const std::string loud = Steady(2 * 37, 20000, 20000);
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(feed, loud.data(), kBlock), static_cast<ssize_t>(kBlock));
  Child child(dir,
              {"levels", dir.Path("in.wav"), "--png", dir.Path("levels.png"), "--window-rules"});
  ASSERT_TRUE(WaitForDrained(feed));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child.pid(), SIGINT);
  // The signal may land on the thread that starts the drawing rather than on
  // the scan's, which then sees it at its next look (every 100 ms): the next
  // block comes well after that, as a user's next data would.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(write(feed, loud.data() + kBlock, kBlock), static_cast<ssize_t>(kBlock));
  const Finished run = child.Wait();
  close(feed);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_FALSE(PathExists(dir.Path("levels.png"))) << "a part drawn took the picture's name";
  EXPECT_NE(
      run.err.find("tarnwell-cli: " + dir.Path("levels.png") + ": cancelled; it was not created\n"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "stderr", "stdout"}));
}

}  // namespace
}  // namespace tarnwell
