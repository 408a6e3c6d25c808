/*
 * Builds WAVE files in memory, runs ConvertFile on them in a scratch folder and compares the
 * destination bytes, the recorded boxes and events, and the outcome with what the same samples
 * give when mapped directly through a gain law. Table rows that differ in the source bytes or the
 * format size go through RunOn; tests that need a cancel, a pump hook, an existing destination or
 * a failing system call set up the host and folder themselves. The system call table and the open
 * handle count belong to the platform layer and outlive a single test, so a test that swaps a call
 * has to put the previous table back, and many tests end by checking that no handle is open.
 */
#include "core/jobs/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// The format chunk the run accepts: an 8-byte chunk header and a 16-byte body, 24 bytes in all.
// After the 12-byte RIFF header the next chunk therefore starts at offset 36 and its body at 44, a
// number that later offsets in these tests build on.
const std::string kFmt = Chunk("fmt ", FmtBody());

// What one RunOn call leaves behind, collected while the scratch folder still exists so that a
// test can check it afterwards.
struct Converted {
  RunOutcome outcome;
  std::string destination;
  // Kept apart from the bytes, so that a destination that exists but is empty is not taken for one
  // that was not left at all.
  bool destinationExists;
  std::vector<std::string> boxes;
};

// Runs one conversion of source in a new folder and returns its traces. The amplification goes in
// as text through TextLaw, so the parsing is part of the run. Its default of "200" has to stay
// equal to the LawAt(200) with which FileCases and FmtSizeTest compute their expected bytes.
Converted RunOn(const std::string& source, std::string_view amp = "200") {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), source);
  ScriptedHost host;
  GainLaw law;
  TextLaw read(law, amp, host);
  const RunOutcome outcome =
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), read, host, ShapeRules::kWindow);
  // These checks sit here so that each table row gets them, refused files included: handles are
  // closed and the dialog is gone whichever way the run ended.
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_FALSE(host.visible);
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), source) << "the source must never change";
  // The return value is built before the locals are destroyed, so the destination is read while
  // dir is still alive. It is read for failed runs too, where the tests look at destinationExists
  // instead of the bytes.
  return {outcome, ReadFileBytes(dir.Path("out.wav")), PathExists(dir.Path("out.wav")), host.boxes};
}

// One row per kind of file: what the destination holds, what is shown, how it
// ends. A refused or failed run leaves no destination at all.
struct FileCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as Googletest demands.
  const char* name;
  std::string source;
  // Stays empty in rows that fail; the test returns before comparing it there.
  std::string expected;
  std::vector<std::string> boxes;
  RunOutcome outcome;
};

// Builds the rows. Rows that complete repeat the source expression and wrap just the sample bytes
// in Mapped, so any other byte that changes on the way, such as a size field or a pad byte, makes
// the row fail. Rows that are refused expect one box with the reason.
std::vector<FileCase> FileCases() {
  const GainLaw law = LawAt(200);
  // 3000 samples of 16 bits are 6000 bytes, or 1500 stereo frames, the number the "fact" row
  // stores. The whole body is smaller than one 64 KiB block.
  const std::string pcm = LoudSamples(3000, 7);
  // The bare 12-byte header. Cut to 11 bytes it is too short to be a header and brings kNotRiff; a
  // full 12 bytes with a wrong tag brings kBadHeader.
  const std::string header = Riff("");
  // The length 18 has to be given, because the text holds zero bytes and would otherwise end after
  // the ninth character.
  const std::string list = Chunk("LIST", std::string("INFOISFT\x05\0\0\0tool\0\0", 18));
  // Five bytes, an odd size, so Chunk adds a pad byte that has to reach the destination as well.
  const std::string odd = Chunk("junk", "abcde");
  // Sizes are taken as unsigned and largely on trust. A RIFF size of 0 is refused, but 12 or
  // 0xFFFFFFFF on a longer file is copied as it stands. A format size of 0x80000010 has to fail
  // although its low bits alone give a valid 16. A "data" size of 0x80000004 would be negative if
  // signed, yet the samples that are present are converted. When 1000000 bytes are claimed and
  // 4001 come, 2000 samples are mapped, the lone last byte is kept and the claimed size stays in
  // the header.
  std::vector<FileCase> rows = {
      {"StandardFile",
       Riff(kFmt + list + Chunk("data", pcm)),
       Riff(kFmt + list + Chunk("data", Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
      {"EmptySource", "", "", {Said(Reason::kNotRiff)}, RunOutcome::kFailed},
      {"ElevenBytes", header.substr(0, 11), "", {Said(Reason::kNotRiff)}, RunOutcome::kFailed},
      {"NoRiffTag",
       "RIFX" + header.substr(4) + kFmt,
       "",
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"NoWaveTag",
       "RIFF" + Le32(100) + "AVI " + kFmt,
       "",
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"WaveTagDifferingInItsLastByte",
       "RIFF" + Le32(100) + "WAVx" + kFmt,
       "",
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"RiffSizeZero", Riff(kFmt, 0), "", {Said(Reason::kBadHeader)}, RunOutcome::kFailed},
      {"RiffSizeAllOnesFromStreamingWriters",
       Riff(kFmt + Chunk("data", pcm), 0xFFFFFFFF),
       Riff(kFmt + Chunk("data", Mapped(pcm, law)), 0xFFFFFFFF),
       {},
       RunOutcome::kCompleted},
      {"RiffSizeNotMatchingFile",
       Riff(kFmt + Chunk("data", pcm), 12),
       Riff(kFmt + Chunk("data", Mapped(pcm, law)), 12),
       {},
       RunOutcome::kCompleted},
      {"Mono",
       Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"Rate48000",
       Riff(Chunk("fmt ", FmtBody(1, 2, 48000)) + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"Extensible",
       Riff(Chunk("fmt ", FmtBody(0xFFFE) + std::string(24, 'x'))),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"EightBitStereo",
       Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 8)) + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"TwentyFourBitStereo",
       Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 24) + Le16(0)) + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"BlockAlignNotFour",
       Riff(Chunk("fmt ", FmtBody().substr(0, 12) + Le16(2) + Le16(16)) + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"SixteenBitWithExtensionSize",
       Riff(Chunk("fmt ", FmtBody() + Le16(0)) + Chunk("data", pcm)),
       Riff(Chunk("fmt ", FmtBody() + Le16(0)) + Chunk("data", Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
      {"FmtOfTwelveBytesHasNoSampleSizeToTest",
       Riff(Chunk("fmt ", FmtBody().substr(0, 12)) + Chunk("data", pcm)),
       Riff(Chunk("fmt ", FmtBody().substr(0, 12)) + Chunk("data", Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
      {"FmtSizeFour",
       Riff(Chunk("fmt ", "abcd") + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"FmtSize300",
       Riff(Chunk("fmt ", FmtBody() + std::string(284, 'z'))),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"FmtSizeZero",
       Riff(Chunk("fmt ", "") + Chunk("data", pcm)),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"FmtSizeAtTopOfUnsignedRange",
       Riff(ChunkClaiming("fmt ", 0x80000010, FmtBody())),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"UpperCaseDataAndFactAreCopied",
       Riff(kFmt + Chunk("fact", Le32(1500)) + Chunk("DATA", pcm)),
       Riff(kFmt + Chunk("fact", Le32(1500)) + Chunk("DATA", pcm)),
       {},
       RunOutcome::kCompleted},
      {"IdsDifferingOnlyInTheirLastByteAreCopied",
       Riff(kFmt + Chunk("fmt_", "not a format") + Chunk("datA", pcm)),
       Riff(kFmt + Chunk("fmt_", "not a format") + Chunk("datA", pcm)),
       {},
       RunOutcome::kCompleted},
      {"DataBeforeFmt",
       Riff(Chunk("data", pcm) + kFmt),
       "",
       {Said(Reason::kShape)},
       RunOutcome::kFailed},
      {"TwoDataChunks",
       Riff(kFmt + Chunk("data", pcm) + list + Chunk("data", pcm.substr(4))),
       Riff(kFmt + Chunk("data", Mapped(pcm, law)) + list +
            Chunk("data", Mapped(pcm.substr(4), law))),
       {},
       RunOutcome::kCompleted},
      {"NoDataChunk", Riff(kFmt + list), Riff(kFmt + list), {}, RunOutcome::kCompleted},
      {"OddBodyKeepsItsPadByte",
       Riff(kFmt + odd + Chunk("data", pcm)),
       Riff(kFmt + odd + Chunk("data", Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
      {"OddDataBodyKeepsLoneByteAndPad",
       Riff(kFmt + Chunk("data", pcm.substr(0, 9)) + list),
       Riff(kFmt + Chunk("data", Mapped(pcm.substr(0, 9), law)) + list),
       {},
       RunOutcome::kCompleted},
      {"OddBodyAtEndWithoutPad",
       Riff(kFmt + Chunk("data", pcm.substr(0, 9), false)),
       Riff(kFmt + Chunk("data", Mapped(pcm.substr(0, 9), law), false)),
       {},
       RunOutcome::kCompleted},
      {"TrailingBytesAfterLastChunk",
       Riff(kFmt + Chunk("data", pcm) + "\x01\x02\x03"),
       Riff(kFmt + Chunk("data", Mapped(pcm, law)) + "\x01\x02\x03"),
       {},
       RunOutcome::kCompleted},
      {"DataCutShortKeepsWhatCame",
       Riff(kFmt + ChunkClaiming("data", 1000000, pcm.substr(0, 4001))),
       Riff(kFmt + ChunkClaiming("data", 1000000, Mapped(pcm.substr(0, 4001), law))),
       {},
       RunOutcome::kCompleted},
      {"OtherBodyCutShort",
       Riff(kFmt + ChunkClaiming("LIST", 70000, "abc")),
       Riff(kFmt + ChunkClaiming("LIST", 70000, "abc")),
       {},
       RunOutcome::kCompleted},
      {"FmtCutShort",
       Riff(ChunkClaiming("fmt ", 16, "\x01\x00\x02")),
       Riff(ChunkClaiming("fmt ", 16, "\x01\x00\x02")),
       {},
       RunOutcome::kCompleted},
      {"FmtCutShortAfterItsFirstEightBytes",
       Riff(ChunkClaiming("fmt ", 10, FmtBody().substr(0, 9))),
       Riff(ChunkClaiming("fmt ", 10, FmtBody().substr(0, 9))),
       {},
       RunOutcome::kCompleted},
      {"DataSizeAbove2GiBIsUnsigned",
       Riff(kFmt + ChunkClaiming("data", 0x80000004, pcm)),
       Riff(kFmt + ChunkClaiming("data", 0x80000004, Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
      {"ZeroSizedChunks",
       Riff(kFmt + Chunk("data", "") + Chunk("LIST", "") + Chunk("data", pcm)),
       Riff(kFmt + Chunk("data", "") + Chunk("LIST", "") + Chunk("data", Mapped(pcm, law))),
       {},
       RunOutcome::kCompleted},
  };
  return rows;
}

class FileCaseTest : public testing::TestWithParam<FileCase> {};

// Compares the outcome and boxes for each row, then either the absence of a destination or its
// exact bytes.
TEST_P(FileCaseTest, DestinationMessagesAndOutcome) {
  const FileCase& row = GetParam();
  const Converted result = RunOn(row.source);
  EXPECT_EQ(result.outcome, row.outcome);
  EXPECT_EQ(result.boxes, row.boxes);
  if (row.outcome == RunOutcome::kFailed) {
    EXPECT_FALSE(result.destinationExists) << "a stub was left";
    return;
  }
  // Has to be an ASSERT: without a destination the byte comparisons below would only add noise.
  ASSERT_TRUE(result.destinationExists);
  // The sizes are compared first because a failure then prints two numbers. The bytes go through
  // EXPECT_TRUE with ==, which keeps kilobytes of binary samples out of the failure message.
  EXPECT_EQ(result.destination.size(), row.expected.size());
  EXPECT_TRUE(result.destination == row.expected) << "destination bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Files, FileCaseTest, testing::ValuesIn(FileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The edges of the accepted format chunk sizes, 8 to 256 bytes: a standard
// format body cut to (or padded out to) the size, then a data chunk.
struct FmtSizeCase {
  size_t size;
  bool accepted;
};

class FmtSizeTest : public testing::TestWithParam<FmtSizeCase> {};

// resize() cuts the 16-byte standard body or fills it up with 'x'. At 8 bytes it still holds the
// format tag, the channel count and the sample rate, and the run completes without the block align
// and sample size that would follow. At 256 bytes, 240 of them are filler that has to be copied
// unchanged.
TEST_P(FmtSizeTest, AcceptedWithinEightTo256Bytes) {
  const size_t size = GetParam().size;
  std::string body = FmtBody();
  body.resize(size, 'x');
  const std::string pcm = LoudSamples(500, 3);
  // Chunk pads the odd sizes 7 and 257, so the "data" chunk after them is well placed and the
  // refusal can only come from the format size.
  const std::string fmt = Chunk("fmt ", body);
  const Converted result = RunOn(Riff(fmt + Chunk("data", pcm)));
  if (GetParam().accepted) {
    EXPECT_EQ(result.outcome, RunOutcome::kCompleted);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_TRUE(result.destination == Riff(fmt + Chunk("data", Mapped(pcm, LawAt(200)))));
  } else {
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(result.boxes, std::vector<std::string>{Said(Reason::kShape)});
    EXPECT_FALSE(result.destinationExists);
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, FmtSizeTest,
                         testing::Values(FmtSizeCase{7, false}, FmtSizeCase{8, true},
                                         FmtSizeCase{256, true}, FmtSizeCase{257, false}),
                         [](const auto& info) { return "Size" + std::to_string(info.param.size); });

// The LIST chunk stands between format and samples so that the run passes through its skipping
// step too; without it kSkipping would be missing from the list.
TEST(Conversion, StatusTextsPassInOrderAndNoBoxIsShown) {
  ScratchDir dir;
  const std::string list = Chunk("LIST", "INFOabcd");
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + list + Chunk("data", LoudSamples(100))));
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(400), host, ShapeRules::kWindow),
      RunOutcome::kCompleted);
  EXPECT_EQ(host.statuses,
            (std::vector<std::string>{Said(RunStep::kHeaderFound), Said(RunStep::kFormatFound),
                                      Said(RunStep::kSkipping), Said(RunStep::kConverting)}));
  EXPECT_TRUE(host.boxes.empty());
  // The dialog frames the run: nothing is recorded before "show", and after "close" no report
  // follows a run that completed.
  EXPECT_EQ(host.events.front(), "show");
  EXPECT_EQ(host.events.back(), "close");
}

// A 24-bit file has an acceptable tag, channel count and rate, so the run gets as far as
// kFormatFound. The refusal comes after that status and before kConverting.
TEST(Conversion, SampleSizeIsTestedAfterTheFormatWasFound) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"),
                 Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 24)) + Chunk("data", LoudSamples(100))));
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(400), host, ShapeRules::kWindow),
      RunOutcome::kFailed);
  EXPECT_EQ(host.statuses,
            (std::vector<std::string>{Said(RunStep::kHeaderFound), Said(RunStep::kFormatFound)}));
  // With one box shown and "close" as the last event, the refusal appeared while the dialog was
  // still open. Errors such as a failed write are recorded after "close" instead.
  EXPECT_EQ(host.events.back(), std::string("close"));
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Reason::kShape)});
}

// bars holds the positions the host was given in order, and percents the texts that go with them,
// so both lists have the same length.
struct BarCase {
  uint32_t bodySize;
  std::vector<int> bars;
  std::vector<std::string> percents;
};

class ProgressTest : public testing::TestWithParam<BarCase> {};

// The bar starts at 0 and then moves after each block of up to 65536 bytes, to the bytes done
// times 100 divided by the body size, rounded down. For 176400 bytes the blocks end at 65536,
// 131072 and 176400, which gives 37, 74 and 100.
TEST_P(ProgressTest, BarMovesOncePerBlock) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"),
                 Riff(kFmt + Chunk("data", std::string(GetParam().bodySize, '\x10'))));
  ScriptedHost host;
  ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(100), host, ShapeRules::kWindow);
  EXPECT_EQ(host.bars, GetParam().bars);
  EXPECT_EQ(host.percents, GetParam().percents);
}

// 65540 bytes is one full block and 4 bytes more: 6553600 / 65540 is just under 100 and has to
// show as 99, not be rounded up. An empty body has no block, so the bar stays at its first 0.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ProgressTest,
    testing::Values(BarCase{176400, {0, 37, 74, 100}, {"0%", "37%", "74%", "100%"}},
                    BarCase{65536, {0, 100}, {"0%", "100%"}},
                    BarCase{65540, {0, 99, 100}, {"0%", "99%", "100%"}}, BarCase{0, {0}, {"0%"}}));

// Two bodies of exactly two blocks each. The second chunk starts again at 50 because its
// percentage is taken from its own size, and the 0 is not sent a second time.
TEST(Conversion, SecondDataChunkCountsFromItsOwnStart) {
  ScratchDir dir;
  const std::string body(131072, '\x01');
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", body) + Chunk("data", body)));
  ScriptedHost host;
  ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(150), host, ShapeRules::kWindow);
  EXPECT_EQ(host.bars, (std::vector<int>{0, 50, 100, 50, 100}));
}

// Cancel is pressed at the first pump after k blocks reached the destination.
TEST(Conversion, CancelAfterBlockKeepsExactlyThoseBlocks) {
  // The header claims six blocks and pcm below holds all six (3 * 65536 samples of two bytes), so
  // the run ends early because of the cancel and not because the source runs out.
  const std::string prefix = Riff(kFmt + ChunkClaiming("data", 6 * 65536, ""));
  const std::string pcm = LoudSamples(3 * 65536, 3);
  // Each k gets its own folder. A destination left by the round before would bring the replace
  // question, and the boxes have to stay empty here.
  for (int k : {1, 2, 3}) {
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.wav"), prefix + pcm);
    ScriptedHost host;
    // Watches how large the result in the folder has grown and asks for the cancel at the pump
    // where k blocks are in. The test for a negative cancelAfterBlock makes the first such pump
    // stick; later pumps do not move it.
    host.onPump = [&](int pump) {
      if (host.cancelAfterBlock < 0 &&
          ResultSoFar(dir.path()) >= static_cast<off_t>(prefix.size() + k * 65536))
        host.cancelAfterBlock = pump;
    };
    EXPECT_EQ(
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(300), host, ShapeRules::kWindow),
        RunOutcome::kCancelled);
    // A cancelled run keeps what it wrote under the destination's name. The prefix is unchanged,
    // so the "data" header still claims six blocks although only k follow.
    const std::string expected = prefix + Mapped(pcm.substr(0, k * 65536), LawAt(300));
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == expected) << "k = " << k;
    // With k = 3 the bar stands at 2 * 100 / 6 = 33: three blocks are written, but the cancel is
    // seen before the bar moves for the third.
    EXPECT_EQ(host.bars.back(), (k - 1) * 100 / 6) << "the bar is not advanced for the last block";
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    EXPECT_FALSE(host.visible);
  }
}

// Reads that count the bytes the source gave since the last pump.
class CountedReads {
 public:
  // Sets the counters to zero because they are static and would carry over from an earlier object.
  // It then copies the current call table and changes just read, so other replacements in force
  // stay in force.
  CountedReads() {
    sincePump_ = mostBetweenPumps_ = total_ = 0;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.read = &Read;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  // Puts back the table found at construction. Objects that replace calls therefore have to be
  // destroyed in the reverse order of their creation, which scopes give without further care.
  ~CountedReads() { platform::ReplaceSystemCalls(previous_); }
  // Called from the host's onPump hook; it ends one stretch of reading, while the largest stretch
  // seen so far is kept.
  void Pumped() { sincePump_ = 0; }
  int64_t mostBetweenPumps() const { return mostBetweenPumps_; }
  int64_t total() const { return total_; }

 private:
  // Passes the call on and counts just the bytes delivered; end of file (0) and errors (-1) leave
  // the counters alone.
  static ssize_t Read(int fd, void* buf, size_t count) {
    const ssize_t got = ::read(fd, buf, count);
    if (got > 0) {
      sincePump_ += got;
      total_ += got;
      mostBetweenPumps_ = std::max(mostBetweenPumps_, sincePump_);
    }
    return got;
  }
  // Static because the call table holds plain functions, which cannot carry a pointer to the
  // object. Two of these objects at the same time would share the counts.
  static inline int64_t sincePump_ = 0;
  static inline int64_t mostBetweenPumps_ = 0;
  static inline int64_t total_ = 0;
  platform::SystemCalls previous_;
};

// A slow disk must not freeze the window or hold Cancel back while the run
// reads ahead: input runs between any two block reads.
TEST(Conversion, ReadingAheadLetsInputThroughAfterEachBlock) {
  ScratchDir dir;
  // 40 blocks of 65536 bytes, far more than one block, so that reading ahead without a pump in
  // between would show in the counts.
  const std::string pcm = LoudSamples(40 * 32768, 8);
  const std::string source = Riff(kFmt + Chunk("data", pcm));
  // What is read before the samples: 12 + 24 + 8 = 44 bytes.
  const int64_t headers = static_cast<int64_t>(source.size() - pcm.size());
  WriteFileBytes(dir.Path("in.wav"), source);
  // Both rounds use the same folder. The second finds the full result of the first as its
  // destination and has to replace it with the shorter, cancelled one, so the comparison below
  // would catch leftovers.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled at the first pump" : "to the end");
    ScriptedHost host;
    host.cancelAfterBlock = cancel ? 1 : -1;
    CountedReads reads;
    host.onPump = [&reads](int) { reads.Pumped(); };
    const RunOutcome outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    // The first stretch is the longest one allowed: the 44 header bytes and one block, 65580
    // bytes, come in before the first pump. Later stretches may hold one block.
    EXPECT_LE(reads.mostBetweenPumps(), headers + 65536);
    if (cancel) {
      EXPECT_EQ(outcome, RunOutcome::kCancelled);
      // Equality, not an upper bound: the block handled before the cancel must have been read, and
      // not one byte after it.
      EXPECT_EQ(reads.total(), headers + 65536) << "the reading goes on after Cancel";
      EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
                  source.substr(0, headers) + Mapped(pcm.substr(0, 65536), LawAt(200)));
    } else {
      EXPECT_EQ(outcome, RunOutcome::kCompleted);
      EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
                  Riff(kFmt + Chunk("data", Mapped(pcm, LawAt(200)))));
    }
  }
}

// A pipe may send each block only after the one before was handled (a
// player, a recorder): the run must not wait for blocks ahead of it. The
// feeder sends block k + 1 once the run let input through after block k.
TEST(Conversion, PipeSourceIsReadBlockByBlock) {
  constexpr int kBlocks = 4;
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  // Only headers go in here; the feeder sends the samples later. The claimed size covers the four
  // blocks, so the run expects exactly as much as the feeder has.
  const std::string head = Riff(kFmt + ChunkClaiming("data", kBlocks * 65536, ""));
  const std::string pcm = LoudSamples(kBlocks * 32768, 9);
  std::atomic<int> pumps{0};
  std::atomic<bool> gaveUp{false};
  // Opening a FIFO for writing waits until somebody opens it for reading, so the feeder needs a
  // thread of its own while ConvertFile runs on this one. It uses locals by reference, so the join
  // has to come before they go away. No ASSERT may stand between here and the join: it would
  // return with the thread still joinable, which ends the program.
  std::thread feeder([&] {
    const int feed = open(dir.Path("in.wav").c_str(), O_WRONLY);
    if (feed < 0) return;
    bool fed = write(feed, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (int k = 0; fed && k < kBlocks; ++k) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      // Block 0 goes out at once, since pumps is never below 0; block 1 waits for the first pump,
      // and so on. The deadline of three seconds per block turns a run that waits for data ahead
      // of its needs into a failed check instead of a test that hangs.
      while (pumps.load() < k && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (pumps.load() < k) {
        gaveUp = true;
        break;
      }
      fed = write(feed, pcm.data() + k * 65536, 65536) == 65536;
    }
    // Closing is what lets the reader see the end of the file. It also frees a run that is still
    // waiting for blocks after the feeder gave up, so that the join is reached.
    close(feed);
  });
  ScriptedHost host;
  host.onPump = [&pumps](int) { ++pumps; };
  const RunOutcome outcome =
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(250), host, ShapeRules::kWindow);
  feeder.join();
  EXPECT_FALSE(gaveUp) << "the run waited for blocks ahead of the one it needed";
  EXPECT_EQ(outcome, RunOutcome::kCompleted);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == head + Mapped(pcm, LawAt(250)));
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// A chunk that is only copied also goes block by block and can be cancelled between blocks. After
// the first pump 65536 of the 200000 bytes are written; the LIST header keeps its full size and
// the "data" chunk is not reached.
TEST(Conversion, CancelDuringOtherChunkStopsThere) {
  ScratchDir dir;
  const std::string big(200000, 'q');
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("LIST", big) + Chunk("data", "abcd")));
  ScriptedHost host;
  host.cancelAfterBlock = 1;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kCancelled);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
              Riff(kFmt + ChunkClaiming("LIST", 200000, "")) + big.substr(0, 65536));
}

// The samples fill four blocks, so the amplification is overwritten with 3200 while blocks are
// still to come. All of them have to be mapped at 150, the value read for this run.
TEST(Conversion, LawChangedDuringTheRunDoesNotReachIt) {
  ScratchDir dir;
  const std::string pcm = LoudSamples(4 * 32768, 5);
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", pcm)));
  ScriptedHost host;
  GainLaw law;
  // Another command reads a new amplification while the run lets input through.
  host.onPump = [&law](int) { ReadAmplification(law, "3200"); };
  TextLaw read(law, "150", host);
  ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), read, host, ShapeRules::kWindow);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
              Riff(kFmt + Chunk("data", Mapped(pcm, LawAt(150)))));
  // Shows that the hook really ran and changed the shared law; without this the comparison above
  // would also pass if no pump had happened.
  EXPECT_EQ(law.ampPercent, 3200);
}

// The text is a valid number but outside the accepted range. Such a refusal is reported while the
// dialog is still open, hence "report" before "close", and the number stays in the law although
// the run fails.
TEST(Conversion, RefusedAmplificationShowsOverTheDialogAndLeavesNoDestination) {
  ScratchDir dir;
  const std::string source = Riff(kFmt + Chunk("data", LoudSamples(10)));
  WriteFileBytes(dir.Path("in.wav"), source);
  ScriptedHost host;
  GainLaw law;
  TextLaw read(law, "12.49", host);
  EXPECT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), read, host, ShapeRules::kWindow),
            RunOutcome::kFailed);
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  const std::vector<std::string> tail(host.events.end() - 2, host.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{std::string("report:") + Said(Reason::kOutOfRange),
                                            "close"}));
  EXPECT_EQ(law.ampPercent, 12.49);
}

// The other order: when the source cannot be opened, the dialog is closed first and the report
// comes after it. The host records both in one list, which is what makes the order testable.
TEST(Conversion, WarningsComeAfterTheDialogCloses) {
  ScratchDir dir;
  ScriptedHost host;
  ConvertFile(dir.Path("missing.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "show", "close", std::string("report:") + Said(Reason::kSourceOpen)}));
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
}

TEST(Conversion, EmptyDestinationNameCannotBeCreated) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt));
  ScriptedHost host;
  EXPECT_EQ(ConvertFile(dir.Path("in.wav"), "", LawAt(200), host, ShapeRules::kWindow),
            RunOutcome::kFailed);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Reason::kDestinationOpen)});
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// One box, the question itself, and no error after it: declining is an outcome of its own, not a
// failure, and the old content stays.
TEST(Overwrite, DeclinedChangesNothingAndShowsNothing) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(10))));
  WriteFileBytes(dir.Path("out.wav"), "precious");
  ScriptedHost host;
  host.answerOk = false;
  GainLaw law;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kDeclined);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "precious");
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Question::kReplaceDestination)});
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_EQ(law.ampPercent, 100) << "the law is not read before the files are settled";
}

// The old file is 100000 bytes and the result 64 (44 of headers and 20 of samples), so writing
// over the old file without cutting it would leave a long tail.
TEST(Overwrite, AcceptedReplacesTheFile) {
  ScratchDir dir;
  const std::string pcm = LoudSamples(10);
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", pcm)));
  WriteFileBytes(dir.Path("out.wav"), std::string(100000, 'x'));
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kCompleted);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")),
            Riff(kFmt + Chunk("data", Mapped(pcm, LawAt(200)))));
}

// The user agrees to replace the file and the run still refuses. On POSIX a rename is governed by
// the folder's permissions and not by the file's mode, so the file's own mode has to be looked at
// to keep it.
TEST(Overwrite, ReadOnlyDestinationIsKept) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt));
  WriteFileBytes(dir.Path("out.wav"), "keep me");
  chmod(dir.Path("out.wav").c_str(), 0444);
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kFailed);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "keep me");
  EXPECT_EQ(host.boxes, (std::vector<std::string>{Said(Question::kReplaceDestination),
                                                  Said(Reason::kDestinationOpen)}));
}

// However the destination names the source, the run refuses to delete it.
class SourceAsDestinationTest : public testing::TestWithParam<const char*> {};

// The spellings cover the same path written differently, a second hard link and a symbolic link,
// so comparing path texts would not be enough. The replace question is asked first, as for any
// existing file, and the refusal follows the user's consent.
TEST_P(SourceAsDestinationTest, IsRefusedAndTheSourceStaysIntact) {
  ScratchDir dir;
  // Needed so that "sub/../in.wav" resolves; the system looks up "sub" before it goes back up.
  mkdir(dir.Path("sub").c_str(), 0755);
  const std::string source = Riff(kFmt + Chunk("data", LoudSamples(1000)));
  WriteFileBytes(dir.Path("in.wav"), source);
  link(dir.Path("in.wav").c_str(), dir.Path("hard.wav").c_str());
  symlink(dir.Path("in.wav").c_str(), dir.Path("soft.wav").c_str());
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path(GetParam()), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kFailed);
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), source);
  EXPECT_EQ(host.boxes, (std::vector<std::string>{Said(Question::kReplaceDestination),
                                                  Said(Reason::kDestinationOpen)}));
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SourceAsDestinationTest,
                         testing::Values("in.wav", "sub/../in.wav", "./in.wav", "hard.wav",
                                         "soft.wav"));

// A link to a device, a FIFO or a folder is part of the system (/dev/stdout
// is one): the run ends as for any destination that cannot be replaced.
struct SystemLinkCase {
  const char* name;
  const char* target;
  std::vector<std::string> boxes;
};

class SystemLinkDestinationTest : public testing::TestWithParam<SystemLinkCase> {};

// Places a link at the destination's name and checks that the run leaves the link itself in place.
// A folder is refused without a question, while a device or a FIFO brings the question first.
// Opening the FIFO for writing in the usual way would block, since nobody reads from it.
TEST_P(SystemLinkDestinationTest, IsNeitherRemovedNorFollowed) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(100))));
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
  // Absolute targets are used as they stand; the others name something inside this test's folder.
  const std::string target =
      GetParam().target[0] == '/' ? GetParam().target : dir.Path(GetParam().target);
  ASSERT_EQ(symlink(target.c_str(), dir.Path("out.wav").c_str()), 0);
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kFailed);
  EXPECT_EQ(host.boxes, GetParam().boxes);
  struct stat st;
  // lstat and not stat: stat would follow the link and describe its target, so a link could not be
  // told from a plain file.
  ASSERT_EQ(lstat(dir.Path("out.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SystemLinkDestinationTest,
    testing::Values(
        SystemLinkCase{"Device",
                       "/dev/null",
                       {Said(Question::kReplaceDestination), Said(Reason::kDestinationOpen)}},
        SystemLinkCase{
            "Fifo", "fifo", {Said(Question::kReplaceDestination), Said(Reason::kDestinationOpen)}},
        SystemLinkCase{"Folder", "folder", {Said(Reason::kDestinationOpen)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails after `budget` bytes, as a full disk does.
class FailingWrites {
 public:
  // budget is the number of bytes that still go through, counted over all writes and files while
  // the object lives. It is set again for each object because the counter is static.
  explicit FailingWrites(int64_t budget) {
    budget_ = budget;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.write = &Write;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~FailingWrites() { platform::ReplaceSystemCalls(previous_); }

 private:
  // A write that crosses the limit is cut short first, and only the next one fails with ENOSPC.
  // With a budget of 5, a 12-byte write returns 5 and the call after it returns -1, so the caller
  // has to cope with a short write as well.
  static ssize_t Write(int fd, const void* buf, size_t count) {
    if (budget_ <= 0) {
      errno = ENOSPC;
      return -1;
    }
    // The budget is above zero here, so the cast to an unsigned type keeps its value.
    const size_t allowed = std::min<size_t>(count, static_cast<size_t>(budget_));
    budget_ -= static_cast<int64_t>(allowed);
    return ::write(fd, buf, allowed);
  }
  static inline int64_t budget_ = 0;
  platform::SystemCalls previous_;
};

// Makes read fail with EIO from the first call on while the object lives. The lambda captures
// nothing and so converts to the plain function the table holds.
class FailingReads {
 public:
  FailingReads() {
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.read = [](int, void*, size_t) -> ssize_t {
      errno = EIO;
      return -1;
    };
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~FailingReads() { platform::ReplaceSystemCalls(previous_); }

 private:
  platform::SystemCalls previous_;
};

class WriteFailureTest : public testing::TestWithParam<std::tuple<int64_t, bool>> {};

// Wherever the disk fills up, the run has to end the same way: one report after the dialog has
// closed, no open handle, the source unchanged and no partial file in the folder.
TEST_P(WriteFailureTest, IsReportedAndEverythingIsClosed) {
  const auto [budget, stepsFreely] = GetParam();
  ScratchDir dir;
  const std::string pcm = LoudSamples(70000);
  const std::string list = Chunk("LIST", std::string(70000, 'l'));
  const std::string source = Riff(kFmt + list + Chunk("data", pcm));
  WriteFileBytes(dir.Path("in.wav"), source);
  ScriptedHost host;
  host.stepsFreely = stepsFreely;
  RunOutcome outcome;
  {
    // The inner scope puts the real write back before the folder and the source are examined.
    FailingWrites full(budget);
    outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
  }
  EXPECT_EQ(outcome, RunOutcome::kFailed);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Reason::kWrite)});
  EXPECT_EQ(host.events.back(), std::string("report:") + Said(Reason::kWrite));
  EXPECT_FALSE(host.visible);
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), source);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.wav"}) << "a part was left";
}

// A disk that fails only when the data is written back: the sync before the
// old file is replaced says so, which is a failed write, and the old file
// stays.
TEST(Conversion, FailedSyncOfAReplacementIsAFailedWriteAndKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old = Riff(kFmt + Chunk("data", LoudSamples(100, 9)));
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(5000, 8))));
  WriteFileBytes(dir.Path("out.wav"), old);
  ScriptedHost host;
  RunOutcome outcome;
  {
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    // Fails for any handle, so the run does not get past the sync of the new content and the old
    // file keeps its name. The user has agreed to the replacement by then, which is why the
    // question comes before the kWrite box.
    calls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
    const platform::SystemCalls previous = platform::ReplaceSystemCalls(calls);
    outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    platform::ReplaceSystemCalls(previous);
  }
  EXPECT_EQ(outcome, RunOutcome::kFailed);
  EXPECT_EQ(host.boxes,
            (std::vector<std::string>{Said(Question::kReplaceDestination), Said(Reason::kWrite)}));
  EXPECT_EQ(host.events.back(), std::string("report:") + Said(Reason::kWrite));
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == old) << "the old file was replaced";
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// The window's conversion onto a file with a second hard link: the name it
// writes takes the result, the other name keeps the old file.
TEST(Conversion, HardLinkedDestinationIsReplacedByNameAndItsOtherNameKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old = Riff(kFmt + Chunk("data", LoudSamples(100, 9)));
  const std::string source = Riff(kFmt + Chunk("data", LoudSamples(5000, 8)));
  WriteFileBytes(dir.Path("in.wav"), source);
  WriteFileBytes(dir.Path("out.wav"), old);
  ASSERT_EQ(link(dir.Path("out.wav").c_str(), dir.Path("backup.wav").c_str()), 0);
  ScriptedHost host;
  EXPECT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow),
      RunOutcome::kCompleted);
  // A second conversion to a name that does not exist yet gives the reference bytes. The replaced
  // file has to match it, which shows that the way a file is put in place does not affect its
  // content. It gets its own host so that the records of the two runs do not mix.
  ScriptedHost fresh;
  ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("fresh.wav"), LawAt(200), fresh,
                        ShapeRules::kWindow),
            RunOutcome::kCompleted);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == ReadFileBytes(dir.Path("fresh.wav")));
  EXPECT_TRUE(ReadFileBytes(dir.Path("backup.wav")) == old) << "the other name changed";
}

// The folder's sync fails after the rename: the result holds the name, so
// the run is complete, its durability unconfirmed, and no failure is shown.
TEST(Conversion, FailedFolderSyncAfterTheRenameCompletesUnconfirmed) {
  ScratchDir dir;
  const std::string old = Riff(kFmt + Chunk("data", LoudSamples(100, 9)));
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(5000, 8))));
  WriteFileBytes(dir.Path("out.wav"), old);
  ScriptedHost host;
  // The full Outcome is kept here, because the RunOutcome used in other tests holds the ending
  // alone and would drop the error number in unconfirmed.
  Outcome outcome;
  {
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    // Tells files and folders apart by the handle: a regular file is really synced, a folder fails
    // with EIO. The new content is thus confirmed, and only the step after the rename goes wrong.
    calls.fsync = [](int fd) {
      struct stat st = {};
      if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) return ::fsync(fd);
      errno = EIO;
      return -1;
    };
    const platform::SystemCalls previous = platform::ReplaceSystemCalls(calls);
    outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    platform::ReplaceSystemCalls(previous);
  }
  EXPECT_EQ(outcome.ending, RunOutcome::kCompleted);
  EXPECT_EQ(outcome.unconfirmed, EIO);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Question::kReplaceDestination)});
  EXPECT_FALSE(ReadFileBytes(dir.Path("out.wav")) == old) << "the result did not take the name";
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// Inside the RIFF header, a chunk header, the format body, another chunk's
// block and a "data" block; in the window's steps and in file steps.
INSTANTIATE_TEST_SUITE_P(Places, WriteFailureTest,
                         testing::Combine(testing::Values(5, 16, 30, 40000, 150000),
                                          testing::Bool()));

struct FileStepCase {
  const char* name;
  std::string source;
  int64_t dataStart;  // file offset of the first "data" body
  int64_t dataEnd;    // where the writes of its samples end
};

// Googletest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct. It has to stay in the namespace of FileStepCase to be found.
void PrintTo(const FileStepCase& row, std::ostream* out) {
  *out << row.name;
}

std::vector<FileStepCase> FileStepCases() {
  // 3278354 bytes: 50 blocks and 1554 bytes more, so the body does not end on a 64 KiB boundary
  // and its last write is a short one.
  const std::string pcm = LoudSamples(50 * 32768 + 777, 4);
  const std::string list = Chunk("LIST", std::string(1001, 'l'));  // odd: a pad byte follows
  const std::string plain = Riff(kFmt + Chunk("data", pcm));
  const std::string listed = Riff(kFmt + list + Chunk("data", pcm) + Chunk("LIST", "INFO"));
  const std::string cut = Riff(kFmt + ChunkClaiming("data", 90 * 65536, pcm.substr(0, 2000001)));
  // A body that starts on a step needs no short first block.
  const std::string onStep =
      Riff(kFmt + Chunk("JUNK", std::string(65536 - 52, 'j')) + Chunk("data", pcm));
  // Plain samples start at 12 + 24 + 8 = 44. The odd LIST chunk adds 8 + 1001 + 1 = 1010 bytes,
  // and since another chunk follows the samples there, dataEnd is counted from the body and not
  // from the file size. In onStep the 52 bytes taken off are the headers: 12 + 24 + 8 + 8, which
  // puts the samples at exactly 65536.
  return {
      {"BodyAfterTheHeaders", plain, 44, static_cast<int64_t>(plain.size())},
      {"BodyAfterAnOddChunk", listed, 44 + 1010, 44 + 1010 + static_cast<int64_t>(pcm.size())},
      {"BodyCutOffInAStep", cut, 44, static_cast<int64_t>(cut.size())},
      {"BodyOnAStep", onStep, 65536, static_cast<int64_t>(onStep.size())},
  };
}

class FileStepsTest : public testing::TestWithParam<FileStepCase> {};

// A host that steps freely gets the same file, its samples written in blocks
// of one size that end on the file's 64 KiB boundaries after a short first one.
TEST_P(FileStepsTest, SameFileWrittenAtFileSteps) {
  const FileStepCase& row = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), row.source);
  ScriptedHost inStep;
  ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("step.wav"), LawAt(300), inStep,
                        ShapeRules::kWindow),
            RunOutcome::kCompleted);
  ScriptedHost free;
  free.stepsFreely = true;
  // Created after the first conversion, so it records the writes of the freely stepping run alone.
  RecordedWrites writes;
  ASSERT_EQ(
      ConvertFile(dir.Path("in.wav"), dir.Path("free.wav"), LawAt(300), free, ShapeRules::kWindow),
      RunOutcome::kCompleted);
  EXPECT_TRUE(ReadFileBytes(dir.Path("free.wav")) == ReadFileBytes(dir.Path("step.wav")));
  std::vector<int64_t> dataEnds;
  for (const int64_t end : writes.ends()) {
    // Keeps the writes that end inside the samples. The lower bound is strict because the "data"
    // header ends exactly at dataStart and is not a sample write.
    if (end > row.dataStart && end <= row.dataEnd) dataEnds.push_back(end);
  }
  // The loop below needs a first, a middle and a last write to say anything about the step.
  ASSERT_GE(dataEnds.size(), 3u);
  // The last write is left out because it ends where the samples do, on a boundary or not. The
  // first may be short, so the distance from it to the second write serves as the step, and from
  // the third write on the distances are compared with it. The step itself may be any multiple of
  // 64 KiB.
  for (size_t i = 0; i + 1 < dataEnds.size(); ++i) {
    EXPECT_EQ(dataEnds[i] % 65536, 0) << "write " << i << " ends at " << dataEnds[i];
    if (i > 1) {
      EXPECT_EQ(dataEnds[i] - dataEnds[i - 1], dataEnds[1] - dataEnds[0]) << "one step size";
    }
  }
  EXPECT_EQ(dataEnds.back(), row.dataEnd);
}

INSTANTIATE_TEST_SUITE_P(Files, FileStepsTest, testing::ValuesIn(FileStepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The source opens normally and its first read fails, so the message has to be kRead and not
// kSourceOpen or kNotRiff.
TEST(Conversion, ReadErrorIsReported) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(100))));
  ScriptedHost host;
  RunOutcome outcome;
  {
    FailingReads broken;
    outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
  }
  EXPECT_EQ(outcome, RunOutcome::kFailed);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Reason::kRead)});
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// A real file-size limit in a child process stands in for a full disk.
TEST(Conversion, FileSizeLimitBringsTheWriteMessage) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(200000))));
  // The limit is set in a child because it applies to the whole process and, with the hard limit
  // lowered too, could not be raised again without privileges.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, write returns an error and the run can report it.
    signal(SIGXFSZ, SIG_IGN);
    // Well below the 400044 bytes of the result, so the limit is hit in the middle of the samples.
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    ScriptedHost host;
    const RunOutcome outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    const bool ok = outcome == RunOutcome::kFailed &&
                    host.boxes == std::vector<std::string>{Said(Reason::kWrite)} &&
                    platform::OpenHandleCount() == 0;
    // The child's test results would be lost with it, so the checks are folded into the exit
    // status. _exit runs no destructors or exit handlers: the child does not tear down the
    // parent's scratch folder and does not go on with the remaining tests.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Checked first because the exit status means something only if the child ended by itself and
  // not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.wav"}) << "a part was left";
}

}  // namespace
}  // namespace tarnwell
