// A file of many small chunks: where the host steps freely, the run reads
// and writes them through one buffer each, not with system calls of their
// own, and gives the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/jobs/conversion.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Counts the reads and writes that reach the system.
class CountedCalls {
 public:
  CountedCalls() {
    reads_ = writes_ = 0;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.read = &Read;
    calls.write = &Write;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~CountedCalls() { platform::ReplaceSystemCalls(previous_); }
  int64_t calls() const { return reads_ + writes_; }

 private:
  static ssize_t Read(int fd, void* buf, size_t count) {
    ++reads_;
    return ::read(fd, buf, count);
  }
  static ssize_t Write(int fd, const void* buf, size_t count) {
    ++writes_;
    return ::write(fd, buf, count);
  }
  static inline int64_t reads_ = 0;
  static inline int64_t writes_ = 0;
  platform::SystemCalls previous_;
};

std::string ManySmallChunks(const std::string& pcm) {
  std::string chunks = Chunk("fmt ", FmtBody());
  for (int k = 0; k < 100000; ++k) chunks += Chunk(k % 2 ? "JUNK" : "odd ", k % 3 ? "" : "x");
  return Riff(chunks + Chunk("data", pcm) + Chunk("LIST", "INFOtail"));
}

TEST(SmallChunks, CostNoSystemCallsOfTheirOwn) {
  ScratchDir dir;
  const std::string pcm = LoudSamples(50000, 3);
  const std::string source = ManySmallChunks(pcm);
  WriteFileBytes(dir.Path("in.wav"), source);
  ScriptedHost host;
  host.stepsFreely = true;
  CountedCalls counted;
  ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(250), host,
                        ShapeRules::kEveryShape),
            RunOutcome::kCompleted);
  // About 800 KB of chunks in 64 KiB pieces, both ways, and the data.
  EXPECT_LT(counted.calls(), 100);
  const size_t dataAt = source.size() - pcm.size() - 16;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == source.substr(0, dataAt) +
                                                        Mapped(pcm, LawAt(250)) +
                                                        source.substr(dataAt + pcm.size()));
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// The window's run keeps its steps: the same bytes either way.
TEST(SmallChunks, GiveTheBytesOfTheWindowsSteps) {
  ScratchDir dir;
  const std::string source = ManySmallChunks(LoudSamples(70000, 4));
  WriteFileBytes(dir.Path("in.wav"), source);
  for (const bool freely : {false, true}) {
    ScriptedHost host;
    host.stepsFreely = freely;
    ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path(freely ? "free.wav" : "step.wav"),
                          LawAt(400), host, ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
  }
  EXPECT_TRUE(ReadFileBytes(dir.Path("free.wav")) == ReadFileBytes(dir.Path("step.wav")));
}

}  // namespace
}  // namespace tarnwell
