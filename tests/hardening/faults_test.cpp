// Failing disks, failing reads, missing rights and a source that changes under
// the run: each ends with its message or quietly, closes both files, leaves
// the source as it was, and the next run in the same process works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/jobs/conversion.h"
#include "core/jobs/levels.h"
#include "core/messages.h"
#include "oracle.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using hardening::CheckConversion;
using hardening::CheckScan;
using hardening::ExpectConversion;
using hardening::ExpectScan;

const std::string kFmt = Chunk("fmt ", FmtBody());

// Every kind of piece the walk copies: the RIFF header at 0, the format
// chunk's header at 12, its first 8 bytes at 20 and its tail at 28, an odd
// chunk at 36 with its body at 44 and its pad byte at 49, the "data" header
// at 50, three data blocks at 58, 65594 and 131130, and 3 bytes at 140058.
const std::string& FaultSource() {
  static const std::string source =
      Riff(kFmt + Chunk("junk", "abcde") + Chunk("data", LoudSamples(70000, 21)) + "\x01\x02\x03");
  return source;
}

// A "data" body that the end of the file cuts inside its first block.
const std::string& CutSource() {
  static const std::string source =
      Riff(kFmt + ChunkClaiming("data", 200000, LoudSamples(5000, 22)));
  return source;
}

// Reads or writes that fail with an I/O error once `budget` bytes have
// passed, as a failing disk does.
class Fault {
 public:
  enum Direction { kReads, kWrites };
  Fault(Direction direction, int64_t budget) {
    budget_ = budget;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    if (direction == kReads) calls.read = &Read;
    if (direction == kWrites) calls.write = &Write;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~Fault() { platform::ReplaceSystemCalls(previous_); }
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

 private:
  static size_t Allowed(size_t count, int error) {
    if (budget_ <= 0) errno = error;
    return std::min<size_t>(count, static_cast<size_t>(std::max<int64_t>(budget_, 0)));
  }
  static ssize_t Read(int fd, void* buf, size_t count) {
    const size_t allowed = Allowed(count, EIO);
    if (allowed == 0) return -1;
    const ssize_t got = ::read(fd, buf, allowed);
    if (got > 0) budget_ -= got;
    return got;
  }
  static ssize_t Write(int fd, const void* buf, size_t count) {
    const size_t allowed = Allowed(count, ENOSPC);
    if (allowed == 0) return -1;
    const ssize_t put = ::write(fd, buf, allowed);
    if (put > 0) budget_ -= put;
    return put;
  }
  static inline int64_t budget_ = 0;
  platform::SystemCalls previous_;
};

struct Ended {
  RunOutcome outcome;
  ScriptedHost host;
};

Ended ConvertWithFault(const ScratchDir& dir, const std::string& source, Fault::Direction direction,
                       int64_t budget) {
  WriteFileBytes(dir.Path("in.wav"), source);
  Ended ended;
  Fault fault(direction, budget);
  ended.outcome = ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), ended.host,
                              ShapeRules::kWindow);
  return ended;
}

// After the fault: the message last, after the dialog closed; nothing open;
// the source intact; and a whole run in the same process afterwards.
void ExpectReportedAndRecovered(const ScratchDir& dir, const std::string& source,
                                const Ended& ended, const std::string& message) {
  EXPECT_EQ(ended.outcome, RunOutcome::kFailed);
  EXPECT_EQ(ended.host.boxes, std::vector<std::string>{message});
  EXPECT_EQ(ended.host.events.back(), std::string("report:") + message);
  EXPECT_FALSE(ended.host.visible);
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_TRUE(ReadFileBytes(dir.Path("in.wav")) == source) << "the source changed";
  EXPECT_EQ(CheckConversion(dir.path(), source, "200"), "") << "the next run";
}

struct WritePlace {
  const char* name;
  const std::string* source;
  int64_t budget;
};

class WriteFaultTest : public testing::TestWithParam<WritePlace> {};

// A failed run leaves no part: the destination's name stays free.
TEST_P(WriteFaultTest, IsReportedAndLeavesNoDestination) {
  const WritePlace& place = GetParam();
  ScratchDir dir;
  const Ended ended = ConvertWithFault(dir, *place.source, Fault::kWrites, place.budget);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.wav"});
  ExpectReportedAndRecovered(dir, *place.source, ended, Said(Reason::kWrite));
}

// The places that the core tests leave out: the format chunk's first bytes,
// a pad byte, the header of the "data" chunk, a later and the last data
// block, the bytes after the last chunk, and a body cut short by the end.
INSTANTIATE_TEST_SUITE_P(Places, WriteFaultTest,
                         testing::Values(WritePlace{"FormatHead", &FaultSource(), 24},
                                         WritePlace{"PadByte", &FaultSource(), 49},
                                         WritePlace{"DataHeader", &FaultSource(), 54},
                                         WritePlace{"SecondDataBlock", &FaultSource(), 100000},
                                         WritePlace{"LastDataBlock", &FaultSource(), 135001},
                                         WritePlace{"BytesAfterLastChunk", &FaultSource(), 140059},
                                         WritePlace{"BodyCutShortByTheEnd", &CutSource(), 5001}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReadFaultTest : public testing::TestWithParam<int64_t> {};

TEST_P(ReadFaultTest, IsReportedAndLeavesNoDestination) {
  const int64_t budget = GetParam();
  ScratchDir dir;
  const Ended ended = ConvertWithFault(dir, FaultSource(), Fault::kReads, budget);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.wav"});
  ExpectReportedAndRecovered(dir, FaultSource(), ended, Said(Reason::kRead));
}

// Inside the RIFF header, a chunk header, the format chunk's head and tail,
// another chunk's body, at its pad byte, inside the first, a later and the
// last data block, and among the bytes after the last chunk.
INSTANTIATE_TEST_SUITE_P(Places, ReadFaultTest,
                         testing::Values(5, 16, 24, 30, 46, 49, 1000, 100000, 135001, 140059));

// The program itself under a real file-size limit, as `ulimit -f` sets it,
// with the signal such a write raises at its default action.
TEST(FileSizeLimit, TarnwellCliReportsTheFailedWriteAndExitsWithOne) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(200000, 25))));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const int err = open(dir.Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) _exit(100);
    const rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(101);
    setenv("LC_ALL", "C", 1);  // the system's reason in English
    execl(TARNWELL_CLI, TARNWELL_CLI, "convert", dir.Path("in.wav").c_str(),
          dir.Path("out.wav").c_str(), "--amp", "200", "--window-rules",
          static_cast<char*>(nullptr));
    _exit(102);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("stderr")), "tarnwell-cli: " + dir.Path("out.wav") + ":\n" +
                                                   text::kWriteFailed +
                                                   "tarnwell-cli: File too large\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "stderr"}));
}

// ---- Rights: the tests run as root, so the run happens as "nobody".

class RightsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    chmod(dir_.path().c_str(), 0755);
    WriteFileBytes(dir_.Path("in.wav"), source_);
    chmod(dir_.Path("in.wav").c_str(), 0644);
  }
  std::string Path(const char* name) const { return dir_.Path(name); }
  // chmod after mkdir: the umask would take bits away.
  void MakeFolder(const char* name, mode_t mode) {
    ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }

  ScratchDir dir_;
  const std::string source_ = Riff(kFmt + Chunk("data", LoudSamples(40000, 23)));
};

// Runs `body` as nobody; its report comes back.
std::string AsNobody(const std::function<std::string()>& body) {
  const hardening::ChildResult child = hardening::RunInChild([&body]() -> std::string {
    if (!hardening::BecomeNobody()) return "could not become nobody";
    return body();
  });
  return child.exited ? child.report : "the child died: " + child.report;
}

std::string ExpectRefused(RunOutcome outcome, const ScriptedHost& host,
                          const std::vector<std::string>& boxes) {
  if (outcome != RunOutcome::kFailed) return "not refused";
  if (host.boxes != boxes) return "other boxes than expected";
  if (host.visible || platform::OpenHandleCount() != 0) return "left something open";
  return "";
}

TEST_F(RightsTest, DestinationFolderWithoutWriteAccessIsRefused) {
  MakeFolder("locked", 0555);
  MakeFolder("open", 0777);
  WriteFileBytes(Path("locked/existing.wav"), "keep me");
  chmod(Path("locked/existing.wav").c_str(), 0666);
  const std::string report = AsNobody([this]() -> std::string {
    ScriptedHost created;
    const RunOutcome first = ConvertFile(Path("in.wav"), Path("locked/out.wav"), LawAt(200),
                                         created, ShapeRules::kWindow);
    if (std::string fault = ExpectRefused(first, created, {Said(Reason::kDestinationOpen)});
        !fault.empty())
      return "new destination: " + fault;
    // The file itself may be written, but the folder keeps it from being deleted.
    ScriptedHost replaced;
    const RunOutcome second = ConvertFile(Path("in.wav"), Path("locked/existing.wav"), LawAt(200),
                                          replaced, ShapeRules::kWindow);
    if (std::string fault =
            ExpectRefused(second, replaced,
                          {Said(Question::kReplaceDestination), Said(Reason::kDestinationOpen)});
        !fault.empty())
      return "existing destination: " + fault;
    return CheckConversion(Path("open"), source_, "200");
  });
  EXPECT_EQ(report, "");
  EXPECT_FALSE(PathExists(Path("locked/out.wav")));
  EXPECT_EQ(ReadFileBytes(Path("locked/existing.wav")), "keep me");
  EXPECT_TRUE(ReadFileBytes(Path("in.wav")) == source_);
}

TEST_F(RightsTest, SourceWithoutReadAccessIsRefusedByBothCommands) {
  chmod(Path("in.wav").c_str(), 0600);
  MakeFolder("open", 0777);
  const std::string report = AsNobody([this]() -> std::string {
    GainLaw law;
    ScriptedHost converting;
    const RunOutcome outcome = ConvertFile(Path("in.wav"), Path("open/out.wav"), LawAt(200),
                                           converting, ShapeRules::kWindow);
    if (std::string fault = ExpectRefused(outcome, converting, {Said(Reason::kSourceOpen)});
        !fault.empty())
      return "conversion: " + fault;
    if (PathExists(Path("open/out.wav"))) return "a destination was made";
    ScriptedHost scanning;
    struct Nothing : LevelPlotter {
      void ClearChart() override {}
      void Segment(LevelChannel, int, int, int, int) override {}
    } plotter;
    if (ScanLevels(Path("in.wav"), law, scanning, plotter, LevelRules::kWindow) !=
            RunOutcome::kFailed ||
        scanning.boxes != std::vector<std::string>{Said(Reason::kSourceOpen)} ||
        platform::OpenHandleCount() != 0)
      return "the level overview did not refuse it cleanly";
    return CheckScan(Path("open"), source_, LawAt(200));
  });
  EXPECT_EQ(report, "");
}

// ---- The source changes under a running command.

const std::string& ChangingSource() {
  static const std::string source =
      Riff(kFmt + Chunk("data", LoudSamples(3 * 32768 + 500, 24)) + Chunk("LIST", "INFOabcdefgh"));
  return source;
}

// Another process cuts the file to `length` bytes.
void TruncateFromAnotherProcess(const std::string& path, off_t length) {
  const hardening::ChildResult child = hardening::RunInChild([&]() -> std::string {
    const int fd = ::open(path.c_str(), O_WRONLY);
    const bool cut = fd >= 0 && ftruncate(fd, length) == 0;
    if (fd >= 0) close(fd);
    return cut ? "" : "could not truncate";
  });
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.report, "");
}

Ended ConvertChanging(const ScratchDir& dir, const std::function<void()>& change) {
  WriteFileBytes(dir.Path("in.wav"), ChangingSource());
  Ended ended;
  const std::string folder = dir.path();
  // At the first pump after the first data block was written (input also runs
  // between the reads of a batch).
  ended.host.onPump = [&change, &folder, changed = false](int) mutable {
    if (changed || ResultSoFar(folder) < 12 + 24 + 8 + 65536) return;
    changed = true;
    change();
  };
  ended.outcome = ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(300), ended.host,
                              ShapeRules::kWindow);
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_FALSE(ended.host.visible);
  EXPECT_TRUE(ended.host.boxes.empty());
  return ended;
}

// An open file stays readable after its name is removed.
TEST(SourceChanges, RemovedDuringTheRunIsStillConvertedWhole) {
  ScratchDir dir;
  const std::string in = dir.Path("in.wav");
  const Ended ended = ConvertChanging(dir, [&in] { unlink(in.c_str()); });
  EXPECT_EQ(ended.outcome, RunOutcome::kCompleted);
  EXPECT_FALSE(PathExists(in));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
              ExpectConversion(ChangingSource(), LawAt(300)).destination);
  EXPECT_EQ(CheckConversion(dir.path(), ChangingSource(), "300"), "") << "the next run";
}

class TruncatedDuringRunTest : public testing::TestWithParam<size_t> {};

// The run meets the new end as a file cut short: what is there is kept and
// the run ends quietly, as for a recording that was cut off.
TEST_P(TruncatedDuringRunTest, EndsQuietlyWithWhatWasThere) {
  ScratchDir dir;
  const std::string in = dir.Path("in.wav");
  const size_t length = GetParam();
  const Ended ended = ConvertChanging(dir, [&] { TruncateFromAnotherProcess(in, length); });
  EXPECT_EQ(ended.outcome, RunOutcome::kCompleted);
  // The run reads a "data" body up to 32 blocks ahead of its writes, so this
  // whole body was read before the cut, which the walk meets after it.
  const size_t read = 12 + kFmt.size() + 8 + 2 * (3 * 32768 + 500);
  const std::string seen = ChangingSource().substr(0, std::max(length, read));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == ExpectConversion(seen, LawAt(300)).destination);
  EXPECT_EQ(CheckConversion(dir.path(), ChangingSource(), "300"), "") << "the next run";
}

// To nothing, inside the second block, and inside the chunk after the data.
INSTANTIATE_TEST_SUITE_P(Lengths, TruncatedDuringRunTest,
                         testing::Values(0, 12 + 24 + 8 + 65536 + 1001,
                                         ChangingSource().size() - 5));

class CountingPlotter : public LevelPlotter {
 public:
  void ClearChart() override { segments = 0; }
  void Segment(LevelChannel, int, int, int, int) override { ++segments; }
  uint64_t segments = 0;
};

struct Scanned {
  RunOutcome outcome;
  ScriptedHost host;
  uint64_t segments;
};

Scanned ScanChanging(const ScratchDir& dir, const std::function<void()>& change) {
  WriteFileBytes(dir.Path("in.wav"), ChangingSource());
  Scanned scanned;
  CountingPlotter plotter;
  scanned.host.onPump = [&change](int pump) {
    if (pump == 1) change();  // after the first block of samples
  };
  scanned.outcome =
      ScanLevels(dir.Path("in.wav"), LawAt(300), scanned.host, plotter, LevelRules::kWindow);
  scanned.segments = plotter.segments;
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_FALSE(scanned.host.visible);
  EXPECT_TRUE(scanned.host.boxes.empty());
  return scanned;
}

TEST(SourceChanges, RemovedDuringTheOverviewIsStillScannedWhole) {
  ScratchDir dir;
  const std::string in = dir.Path("in.wav");
  const Scanned scanned = ScanChanging(dir, [&in] { unlink(in.c_str()); });
  EXPECT_EQ(scanned.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(scanned.segments, 2 * ExpectScan(ChangingSource()).windows);
  EXPECT_EQ(scanned.host.bars.back(), 100);
  EXPECT_EQ(CheckScan(dir.path(), ChangingSource(), LawAt(300)), "") << "the next overview";
}

TEST_P(TruncatedDuringRunTest, EndsTheOverviewQuietlyWithWhatWasThere) {
  ScratchDir dir;
  const std::string in = dir.Path("in.wav");
  const size_t length = GetParam();
  const Scanned scanned = ScanChanging(dir, [&] { TruncateFromAnotherProcess(in, length); });
  EXPECT_EQ(scanned.outcome, RunOutcome::kCompleted);
  const size_t read = 12 + kFmt.size() + 8 + 37 * 1764;
  const std::string seen = ChangingSource().substr(0, std::max(length, read));
  EXPECT_EQ(scanned.segments, 2 * ExpectScan(seen).windows);
  EXPECT_EQ(CheckScan(dir.path(), ChangingSource(), LawAt(300)), "") << "the next overview";
}

}  // namespace
}  // namespace tarnwell
