// A large body is converted by more than one thread where the process may
// use more than one core: the result, the warnings and the failures are the
// same as on one core, byte for byte and word for word.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <string>

#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Larger than the bodies converted by one thread alone.
constexpr size_t kLargeSamples = 11u << 20;

// A chunk of odd length before the samples, so that the body starts at no
// boundary a file system likes, and one after them.
std::string Around(const std::string& data) {
  return Riff(Chunk("fmt ", FmtBody()) + Chunk("junk", std::string(37, 'j')) + data +
              Chunk("LIST", "INFOISFT" + Le32(4) + "tarn"));
}

struct CliRun {
  Finished finished;
  std::string result;  // empty when none was written
};

// convert -a 400 of `source`, on one core or on every core; `limits` goes
// before it in the shell.
CliRun ConvertOn(bool oneCore, const ScratchDir& dir, const std::string& limits = "") {
  const std::string out = dir.Path("out.wav");
  const std::string cores = oneCore ? "taskset -c " + std::to_string(FirstUsableCore()) + " " : "";
  CliRun run;
  run.finished = RunShell(limits + cores + "\"$CLI\" convert " + ShellQuoted(dir.Path("in.wav")) +
                          " " + ShellQuoted(out) + " -a 400");
  if (PathExists(out)) run.result = ReadFileBytes(out);
  std::remove(out.c_str());
  return run;
}

TEST(Cores, ALargeBodyIsMappedAsOnOneCore) {
  ScratchDir dir;
  // An odd body: its lone last byte is kept as it is.
  const std::string samples = LoudSamples(kLargeSamples) + "x";
  WriteFileBytes(dir.Path("in.wav"), Around(Chunk("data", samples)));
  const CliRun every = ConvertOn(false, dir);
  ASSERT_EQ(every.finished.status, 0) << every.finished.err;
  EXPECT_TRUE(every.result == Around(Chunk("data", Mapped(samples, LawAt(400)))));
  const CliRun one = ConvertOn(true, dir);
  ASSERT_EQ(one.finished.status, 0) << one.finished.err;
  EXPECT_TRUE(one.result == every.result);
}

std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

// A file whose data chunk says it holds more than the file does; `samples`
// stands for its body, as held or as mapped.
struct CutShortFile {
  const char* name;
  std::string (*file)(const std::string& samples);
};

std::string RiffClaimingThrice(const std::string& samples) {
  return Riff(Chunk("fmt ", FmtBody()) +
              ChunkClaiming("data", static_cast<uint32_t>(3 * samples.size()), samples));
}

// Its size in ds64 reaches far beyond any file.
std::string Rf64ClaimingExabytes(const std::string& samples) {
  const std::string ds64 =
      Le64(uint64_t{1} << 62) + Le64(uint64_t{1} << 61) + Le64(uint64_t{1} << 59) + Le32(0);
  return "RF64" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", ds64) + Chunk("fmt ", FmtBody()) +
         ChunkClaiming("data", 0xFFFFFFFF, samples);
}

class CutShort : public testing::TestWithParam<CutShortFile> {};

TEST_P(CutShort, IsWarnedOfAndKeptAsOnOneCore) {
  ScratchDir dir;
  const std::string held = LoudSamples(kLargeSamples) + "xyz";
  WriteFileBytes(dir.Path("in.wav"), GetParam().file(held));
  const CliRun every = ConvertOn(false, dir);
  const CliRun one = ConvertOn(true, dir);
  EXPECT_EQ(every.finished.status, one.finished.status);
  EXPECT_EQ(every.finished.err, one.finished.err);
  EXPECT_NE(every.finished.err.find("ends"), std::string::npos) << every.finished.err;
  EXPECT_TRUE(every.result == one.result);
  EXPECT_TRUE(every.result == GetParam().file(Mapped(held, LawAt(400))));
}

INSTANTIATE_TEST_SUITE_P(Cores, CutShort,
                         testing::Values(CutShortFile{"Riff", RiffClaimingThrice},
                                         CutShortFile{"Rf64", Rf64ClaimingExabytes}),
                         [](const testing::TestParamInfo<CutShortFile>& info) {
                           return info.param.name;
                         });

// The file size limit fails a write in the middle of the body, the last
// bytes of the file; the run fails as it does on one core and leaves no
// destination.
TEST(Cores, AWriteThatFailsInTheBodyFailsTheRunAsOnOneCore) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"),
                 Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(kLargeSamples))));
  const std::string limit = "trap '' XFSZ; ulimit -f 12000; ";
  const CliRun every = ConvertOn(false, dir, limit);
  const CliRun one = ConvertOn(true, dir, limit);
  EXPECT_EQ(every.finished.status, 1) << every.finished.err;
  EXPECT_EQ(one.finished.status, 1) << one.finished.err;
  EXPECT_EQ(every.finished.err, one.finished.err);
  EXPECT_TRUE(every.result.empty());
  EXPECT_TRUE(one.result.empty());
}

}  // namespace
}  // namespace tarnwell
