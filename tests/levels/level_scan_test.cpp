#include "core/jobs/levels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/kernels/peak_forms.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Bytes in one window: 441 stereo frames of 4 bytes, which is 10 ms at 44.1 kHz.
constexpr size_t kWindow = 1764;
// Bytes of one data block, 65268. The expected progress values, pump counts and cancel positions
// below all rest on 37 whole windows per block.
constexpr size_t kBlock = 37 * kWindow;

const std::string kFmt = Chunk("fmt ", FmtBody());

// One recorded line of the chart, from (t0, level0) to (t1, level1). Memberwise equality lets
// whole recordings be compared at once.
struct Segment {
  LevelChannel channel;
  int t0, level0, t1, level1;
  bool operator==(const Segment&) const = default;
};

// Lets a failed comparison print as "L(0,127)->(125,128)" in the test log.
std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << (s.channel == LevelChannel::kLeft ? "L" : "R") << "(" << s.t0 << "," << s.level0
             << ")->(" << s.t1 << "," << s.level1 << ")";
}

// Records what the scan draws; the wipe goes into the host's event list so
// that its place among the dialog's calls shows.
class RecordingPlotter : public LevelPlotter {
 public:
  // Keeps a reference to the event list, so the list must outlive the plotter.
  explicit RecordingPlotter(std::vector<std::string>& events) : events_(events) {}
  void ClearChart() override {
    events_.push_back("clear");
    // A wipe also drops what was recorded, so `segments` holds only what was drawn since the last
    // wipe.
    segments.clear();
  }
  void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) override {
    segments.push_back({channel, t0, level0, t1, level1});
  }
  // Qualified because the member function Segment hides the struct of that name inside this class.
  std::vector<tarnwell::Segment> segments;

 private:
  std::vector<std::string>& events_;
};

// Everything one scan leaves behind. The caller makes it first and may set up `host`, then passes
// it in to be filled.
struct Scanned {
  RunOutcome outcome;
  ScriptedHost host;
  std::vector<Segment> segments;

  // The walk draws two segments per window, one per channel, and does so for the first window too.
  size_t Windows() const { return segments.size() / 2; }
  // The segment that ends at window k of the walk, for one channel.
  const Segment& At(size_t k, LevelChannel channel) const {
    // The right channel is drawn before the left, so window 3 has its right segment at index 6 and
    // its left one at index 7.
    return segments[2 * k + (channel == LevelChannel::kRight ? 0 : 1)];
  }
};

void ScanFile(const std::string& path, double n, Scanned& result) {
  RecordingPlotter plotter(result.host.events);
  result.outcome = ScanLevels(path, LawAt(n), result.host, plotter, LevelRules::kWindow);
  result.segments = plotter.segments;
  EXPECT_EQ(platform::OpenHandleCount(), 0) << "the file must be closed on every path";
  EXPECT_FALSE(result.host.visible) << "the dialog must be closed on every path";
}

// Scans a file holding `bytes`.
void ScanBytes(const std::string& bytes, Scanned& result, double n = 100, int cancelAfterBlock = -1,
               bool stepsFreely = false) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), bytes);
  // A value of -1 means no Cancel. A value of k makes the host cancel at its k-th pump, counting
  // the step for the format chunk.
  result.host.cancelAfterBlock = cancelAfterBlock;
  result.host.stepsFreely = stepsFreely;
  ScanFile(dir.Path("in.wav"), n, result);
}

// Suffix that keeps the two runs of a walk case apart in the test names.
const char* SteppingName(bool stepsFreely) {
  return stepsFreely ? "LargeSteps" : "WindowSteps";
}

// `count` windows of stereo frames whose samples are all `left` and `right`.
std::string Steady(size_t windows, int left, int right) {
  // One frame of 4 bytes. 441 copies make a window, so the result is always a whole number of
  // windows.
  std::string frame = Samples({left, right});
  std::string bytes;
  for (size_t i = 0; i < windows * 441; ++i) bytes += frame;
  return bytes;
}

// ---- The pieces of a window.

struct ScaleCase {
  int mapped;
  int level;
};

void PrintTo(const ScaleCase& row, std::ostream* out) {
  *out << row.mapped << " -> " << row.level;
}

// Each doubling is eight pixel rows: 1 gives 8, 2 gives 16, 128 gives 64 and 32768 gives 128. The
// neighbouring pairs, such as 127 and 128, pin the values at which the row changes, and 0 stays on
// the bottom row.
class LevelScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(LevelScaleTest, MapsToThePixelRow) {
  EXPECT_EQ(LevelOf(GetParam().mapped), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Values, LevelScaleTest,
                         testing::Values(ScaleCase{0, 0}, ScaleCase{1, 8}, ScaleCase{2, 16},
                                         ScaleCase{8, 32}, ScaleCase{127, 63}, ScaleCase{128, 64},
                                         ScaleCase{16367, 119}, ScaleCase{16368, 120},
                                         ScaleCase{32731, 127}, ScaleCase{32732, 128},
                                         ScaleCase{32768, 128}));

// One window given as samples, with the peaks it must yield. `count` may be less than the samples'
// bytes or end inside a frame. The peaks are unsigned and wider than a sample because the
// magnitude of -32768 is 32768, which 16 signed bits cannot hold.
struct PeakCase {
  const char* name;
  std::vector<int> samples;  // left, right, left, right, ...
  size_t count;              // bytes of the window
  uint32_t left;
  uint32_t right;
};

void PrintTo(const PeakCase& row, std::ostream* out) {
  *out << row.name;
}

class PeaksTest : public testing::TestWithParam<PeakCase> {};

TEST_P(PeaksTest, AreTheLargestMagnitudePerChannel) {
  const PeakCase& row = GetParam();
  // The scan's buffer holds zeros past a window that ends inside a frame.
  const std::string bytes = Samples(row.samples) + std::string(4, '\0');
  // The count is passed apart from the buffer, because a count of 6 still reads a second frame
  // whose right sample lies past the window.
  const WindowPeaks peaks =
      PeaksOf(reinterpret_cast<const unsigned char*>(bytes.data()), row.count);
  EXPECT_EQ(peaks.left, row.left);
  EXPECT_EQ(peaks.right, row.right);
}

// Quiet frames, the last one holding the peaks.
std::vector<int> FramesEndingWith(size_t frames, int left, int right) {
  // The filler has magnitude 7, so a loop that stops short of the last frame reports 7 instead of
  // the expected peak.
  std::vector<int> samples(2 * frames, -7);
  samples[2 * frames - 2] = left;
  samples[2 * frames - 1] = right;
  return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PeaksTest,
    testing::Values(PeakCase{"MostNegativeCountsAsFullScale", {-32768, 5}, 4, 32768, 5},
                    PeakCase{"PlusAndMinus32767", {32767, -32767, -32767, 32767}, 8, 32767, 32767},
                    PeakCase{"MinusOneIsOne", {-1, 0, 0, -1}, 8, 1, 1},
                    PeakCase{"SilenceIsZero", {0, 0, 0, 0}, 8, 0, 0},
                    PeakCase{"ChannelsStayApart", {100, -20000, -300, 7}, 8, 300, 20000},
                    PeakCase{"LastFrameOfAWholeWindow", FramesEndingWith(441, -32768, 32767), 1764,
                             32768, 32767},
                    PeakCase{"FrameCutAfterItsLeftSample", {100, 200, -5000}, 6, 5000, 200},
                    PeakCase{"TenFramesEndingLoud", FramesEndingWith(10, -30000, 29999), 40, 30000,
                             29999}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form of the peak loop against a plain count, with the loudest sample
// of each channel moved through every place of the window: each lane of the
// wide loads, the overlapping last load and the short windows.
class PeakFormsTest : public testing::TestWithParam<size_t> {};

// The reference answer, one sample at a time. The count is rounded up to whole frames: 6 bytes
// give (6 + 3) / 4 * 2 = 4 samples, even indexes for the left channel and odd ones for the right.
// Working in int makes the magnitude of -32768 come out as 32768.
WindowPeaks PlainPeaks(const std::vector<int>& samples, size_t count) {
  WindowPeaks peaks;
  for (size_t k = 0; k < (count + 3) / 4 * 2; ++k) {
    uint32_t& peak = k % 2 == 0 ? peaks.left : peaks.right;
    peak = std::max(peak, static_cast<uint32_t>(std::abs(samples[k])));
  }
  return peaks;
}

// For each form and each place, compares both the form itself and PeaksOf with the plain count, so
// a fault in one form shows under its name.
TEST_P(PeakFormsTest, AgreeWithAPlainCount) {
  const size_t count = GetParam();
  std::vector<int> samples((count + 3) / 4 * 2);
  // A repeatable spread of values from -1000 to 1000, all quieter than the smallest loud sample,
  // -2000. The sample put at `place` is therefore sure to be the peak of its channel.
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int>(k * 7919 % 2001) - 1000;
  // Bytes past `count` are read as the buffer holds them: zeros here.
  for (size_t k = count / 2; k < samples.size(); ++k) samples[k] = 0;
  for (const PeaksForm& form : PeaksForms()) {
    // Only places inside the window are tried. With a count of 6 these are 0, 1 and 2, and the
    // fourth sample stays zero.
    for (size_t place = 0; place < count / 2; ++place) {
      // The most negative value, the most positive one and a moderate negative one: a loop that
      // takes magnitudes in signed 16 bits would go wrong on the first.
      for (const int loud : {-32768, 32767, -2000}) {
        std::vector<int> window = samples;
        window[place] = loud;
        const std::string bytes = Samples(window) + std::string(4, '\0');
        const WindowPeaks want = PlainPeaks(window, count);
        const WindowPeaks got =
            PeaksOf(reinterpret_cast<const unsigned char*>(bytes.data()), count);
        const WindowPeaks formGot =
            form.peaks(reinterpret_cast<const unsigned char*>(bytes.data()), count);
        ASSERT_EQ(formGot.left, want.left) << form.name << " at " << place << ": " << loud;
        ASSERT_EQ(formGot.right, want.right) << form.name << " at " << place << ": " << loud;
        ASSERT_EQ(got.left, want.left) << "PeaksOf at " << place;
        ASSERT_EQ(got.right, want.right) << "PeaksOf at " << place;
      }
    }
  }
}

// The sizes lie on and around multiples of 16, 32, 64 and 128 bytes, with 1764 as the full window.
// Those that are not multiples of 4, such as 6 and 1762, end after a left sample.
INSTANTIATE_TEST_SUITE_P(WindowBytes, PeakFormsTest,
                         testing::Values(4, 6, 14, 16, 30, 32, 34, 60, 64, 66, 68, 96, 100, 126,
                                         128, 130, 1760, 1762, 1764));

struct LawLevelCase {
  double n;
  uint32_t peak;
  int level;
};

void PrintTo(const LawLevelCase& row, std::ostream* out) {
  *out << "N = " << row.n << ", peak " << row.peak << " -> " << row.level;
}

class PeakLevelsTest : public testing::TestWithParam<LawLevelCase> {};

TEST_P(PeakLevelsTest, FollowTheLawThenTheScale) {
  // PeakLevels gives a table indexed by the raw peak, and 32768 must be a valid index. At N = 12.5
  // the peak 32768 becomes 4096, which the scale puts on row 104.
  EXPECT_EQ(PeakLevels(LawAt(GetParam().n))[GetParam().peak], GetParam().level);
}

// Rows at or below N = 100 scale in proportion. Above it the curve bends at a knee, so small peaks
// are raised by the full factor while 32768 still maps to 32768 and stays on row 128.
INSTANTIATE_TEST_SUITE_P(
    Laws, PeakLevelsTest,
    testing::Values(LawLevelCase{100, 32768, 128},                    // the "0dB" line
                    LawLevelCase{50, 32768, 120},                     // maps to 16384
                    LawLevelCase{12.5, 32768, 104},                   // maps to 4096
                    LawLevelCase{100, 0, 0}, LawLevelCase{50, 1, 0},  // 0.5 truncates to 0
                    LawLevelCase{3200, 1, 48},                        // maps to 32
                    LawLevelCase{200, 8192, 120},  // the knee, on the straight line
                    LawLevelCase{200, 32768, 128}, LawLevelCase{3200, 32768, 128}));

// ---- The walk.

TEST(LevelScan, WipesTheChartThenShowsAnEmptyDialog) {
  Scanned result;
  ScanBytes(Riff(kFmt + Chunk("data", Steady(1, 1000, 1000))), result);
  EXPECT_EQ(result.outcome, RunOutcome::kCompleted);
  const std::vector<std::string> start(result.host.events.begin(), result.host.events.begin() + 3);
  EXPECT_EQ(start, (std::vector<std::string>{"clear", "status:", "show"}));
  EXPECT_EQ(result.host.events.back(), "close");
  EXPECT_EQ(result.host.statuses,
            (std::vector<std::string>{"", Said(RunStep::kSkipping), Said(RunStep::kConverting)}));
  EXPECT_TRUE(result.host.boxes.empty());
}

// The bar is a whole percentage of the current chunk's blocks, cut down and not rounded. Two
// blocks give 50 and 100; the second chunk has three and starts over with 33, 66 and 100.
TEST(LevelScan, ProgressCountsTheDataBlocks) {
  Scanned result;
  const std::string body = Steady(2 * 37, 100, 100);
  ScanBytes(Riff(kFmt + Chunk("data", body) + Chunk("data", body + Steady(37, 1, 1))), result);
  EXPECT_EQ(result.host.bars, (std::vector<int>{0, 50, 100, 33, 66, 100}));
  EXPECT_EQ(result.host.percents,
            (std::vector<std::string>{"0%", "50%", "100%", "33%", "66%", "100%"}));
}

// When a channel's level equals the previous one, the new segment starts one row lower, so a
// steady tone is not a flat line. The left channel goes 128, 128, 63, 63: window 1 starts at 127
// and window 3 at 62, while window 2 starts at 128 because its level changed. Times are k * 500 /
// 4, giving 0, 125, 250 and 375.
TEST(LevelScan, EqualLevelsStartOnePixelLower) {
  Scanned result;
  // Four windows: loud, as loud, quieter, as quiet; the right channel rises.
  const std::string body =
      Steady(1, 32767, 0) + Steady(1, 32767, 1) + Steady(1, 127, 128) + Steady(1, 127, 32767);
  ScanBytes(Riff(kFmt + Chunk("data", body)), result);
  ASSERT_EQ(result.Windows(), 4u);
  const std::vector<Segment> expected = {
      {LevelChannel::kRight, 0, 0, 0, 0},        {LevelChannel::kLeft, 0, 128, 0, 128},
      {LevelChannel::kRight, 0, 0, 125, 8},      {LevelChannel::kLeft, 0, 127, 125, 128},
      {LevelChannel::kRight, 125, 8, 250, 64},   {LevelChannel::kLeft, 125, 128, 250, 63},
      {LevelChannel::kRight, 250, 64, 375, 128}, {LevelChannel::kLeft, 250, 62, 375, 63},
  };
  EXPECT_EQ(result.segments, expected);
}

// Equal levels at row 0 are not lowered, since that would put the start below the chart. The times
// of three windows are cut down: 500 / 3 gives 166 and 1000 / 3 gives 333.
TEST(LevelScan, SilenceRunsAlongTheBottomEdge) {
  Scanned result;
  ScanBytes(Riff(kFmt + Chunk("data", Steady(3, 0, 0))), result);
  ASSERT_EQ(result.Windows(), 3u);
  for (size_t k = 1; k < 3; ++k) {
    for (LevelChannel channel : {LevelChannel::kRight, LevelChannel::kLeft}) {
      const Segment& s = result.At(k, channel);
      EXPECT_EQ(s.level0, 0) << s;
      EXPECT_EQ(s.level1, 0) << s;
    }
  }
  EXPECT_EQ(result.At(2, LevelChannel::kLeft), (Segment{LevelChannel::kLeft, 166, 0, 333, 0}));
}

// The first window has no predecessor, so its segments start where they end and have no length. A
// chunk of a single 4-byte frame counts as one window just as a full one does.
TEST(LevelScan, SingleWindowChunkDrawsNothing) {
  for (size_t size : {size_t{4}, kWindow}) {
    Scanned result;
    ScanBytes(Riff(kFmt + Chunk("data", Steady(1, -32768, 20000).substr(0, size))), result);
    ASSERT_EQ(result.Windows(), 1u) << size;
    for (const Segment& s : result.segments) {
      EXPECT_EQ(s.t0, s.t1) << s;
      EXPECT_EQ(s.level0, s.level1) << s;
    }
  }
}

// 1000 windows over 500 columns put window k at k / 2 in whole numbers, so windows 2 and 3 both
// end on column 1. The constant tone makes each segment start one row low.
TEST(LevelScan, TenSecondsPutTwoWindowsOnEachColumn) {
  Scanned result;
  ScanBytes(Riff(kFmt + Chunk("data", Steady(1000, 8000, -8000))), result);
  ASSERT_EQ(result.Windows(), 1000u);
  const int level = LevelOf(8000);
  for (size_t k = 1; k < 1000; ++k) {
    const Segment& s = result.At(k, LevelChannel::kLeft);
    ASSERT_EQ(s, (Segment{LevelChannel::kLeft, static_cast<int>(k - 1) / 2, level - 1,
                          static_cast<int>(k) / 2, level}))
        << "window " << k;
  }
}

// 20 MB of silence (a sparse file): start * 500 passes 2^32 on the way.
TEST(LevelScan, PositionsOfALongChunkDoNotOverflow) {
  ScratchDir dir;
  const uint32_t size = 20000000;
  const std::string head = Riff(kFmt + ChunkClaiming("data", size, ""));
  WriteFileBytes(dir.Path("in.wav"), head);
  // Extends the file with zeros to the size its data chunk claims, without writing them.
  ASSERT_EQ(truncate(dir.Path("in.wav").c_str(), static_cast<off_t>(head.size() + size)), 0);
  Scanned result;
  ScanFile(dir.Path("in.wav"), 100, result);
  // Rounded up, because the last partial window of a complete chunk is drawn too: 20000000 / 1764
  // is a little under 11338.
  const size_t windows = (size + kWindow - 1) / kWindow;
  ASSERT_EQ(result.Windows(), windows);
  for (size_t k = 0; k < windows; k += 997) {
    // The product needs 64 bits: it passes 2^32 from about window 4870 on. In 32 bits the
    // positions would jump back to the left.
    const int expected = static_cast<int>(uint64_t{k} * kWindow * 500 / size);
    EXPECT_EQ(result.At(k, LevelChannel::kRight).t1, expected) << "window " << k;
  }
  // A window is placed by its start, so even the last one ends at 499 and column 500 is not
  // reached.
  EXPECT_EQ(result.segments.back().t1, 499);
}

// Neither time nor previous level carries over between data chunks. Window 4 is the first of the
// second chunk and starts at its own level 64, not at the 128 the first chunk ended on. Window 5
// lies halfway, at 250, and repeats level 32, so it starts at 31.
TEST(LevelScan, SecondDataChunkStartsAfreshFromTheLeft) {
  Scanned result;
  const std::string first = Steady(4, 32767, 32767);
  const std::string second = Steady(2, 128, 8);
  ScanBytes(Riff(kFmt + Chunk("data", first) + Chunk("LIST", "xy") + Chunk("data", second)),
            result);
  ASSERT_EQ(result.Windows(), 6u);
  EXPECT_EQ(result.At(4, LevelChannel::kLeft), (Segment{LevelChannel::kLeft, 0, 64, 0, 64}));
  EXPECT_EQ(result.At(5, LevelChannel::kRight), (Segment{LevelChannel::kRight, 0, 31, 250, 32}));
}

TEST(LevelScan, MapsWithTheLawItStartedWith) {
  Scanned result;
  GainLaw law = LawAt(100);
  result.host.onPump = [&law](int) { ReadAmplification(law, "3200"); };
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", Steady(3 * 37, 2, 2))));
  RecordingPlotter plotter(result.host.events);
  ScanLevels(dir.Path("in.wav"), law, result.host, plotter, LevelRules::kWindow);
  EXPECT_EQ(plotter.segments.back().level1, LevelOf(2));
}

// One row per kind of file: how many windows are drawn, what is shown.
struct WalkCase {
  const char* name;
  std::string file;
  size_t windows;
  std::vector<std::string> boxes;
  RunOutcome outcome;
};

std::vector<WalkCase> WalkCases() {
  const std::string pcm = Steady(3, 3000, -3000);
  const std::string list = Chunk("LIST", std::string("INFOISFT\x05\0\0\0tool\0\0", 18));
  return {
      {"StandardFile", Riff(kFmt + list + Chunk("data", pcm)), 3, {}, RunOutcome::kCompleted},
      {"NoDataChunkKeepsTheEmptyGrid", Riff(kFmt + list), 0, {}, RunOutcome::kCompleted},
      {"CapitalDataIsSkipped", Riff(kFmt + Chunk("DATA", pcm)), 0, {}, RunOutcome::kCompleted},
      {"IdDifferingInItsLastByteIsSkipped",
       Riff(kFmt + Chunk("datA", pcm)),
       0,
       {},
       RunOutcome::kCompleted},
      {"EmptySource", "", 0, {Said(Reason::kNotRiff)}, RunOutcome::kFailed},
      {"ElevenBytes", Riff("").substr(0, 11), 0, {Said(Reason::kNotRiff)}, RunOutcome::kFailed},
      {"NoRiffTag",
       "RIFX" + Riff(kFmt + Chunk("data", pcm)).substr(4),
       0,
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"NoWaveTag",
       "RIFF" + Le32(100) + "AVI " + Chunk("data", pcm),
       0,
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"WaveTagDifferingInItsLastByte",
       "RIFF" + Le32(100) + "WAVx" + Chunk("data", pcm),
       0,
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"RiffSizeZero",
       Riff(Chunk("data", pcm), 0),
       0,
       {Said(Reason::kBadHeader)},
       RunOutcome::kFailed},
      {"RiffSizeAllOnesFromStreamingWriters",
       Riff(kFmt + Chunk("data", pcm), 0xFFFFFFFF),
       3,
       {},
       RunOutcome::kCompleted},
      {"RiffSizeNotMatchingTheFile",
       Riff(kFmt + Chunk("data", pcm), 12),
       3,
       {},
       RunOutcome::kCompleted},
      {"PadByteOfAnOddChunkIsPassedOver",
       Riff(kFmt + Chunk("junk", "abcde") + Chunk("data", pcm)),
       3,
       {},
       RunOutcome::kCompleted},
      {"OddDataChunkIsFollowedByItsPad",
       Riff(kFmt + Chunk("data", pcm.substr(0, 2 * kWindow + 1)) + Chunk("data", pcm)),
       6,
       {},
       RunOutcome::kCompleted},
      {"OddChunkAtTheEndWithoutPad",
       Riff(kFmt + Chunk("data", pcm.substr(0, 9), false)),
       1,
       {},
       RunOutcome::kCompleted},
      {"TrailingBytesAfterTheLastChunk",
       Riff(kFmt + Chunk("data", pcm) + "\x01\x02\x03"),
       3,
       {},
       RunOutcome::kCompleted},
      {"CutOffDataDrawsItsWholeWindows",
       Riff(kFmt + ChunkClaiming("data", 1000000, Steady(37 + 2, 9, 9) + "abc")),
       39,
       {},
       RunOutcome::kCompleted},
      {"CutOffFirstBlockDrawsItsWholeWindows",
       Riff(kFmt + ChunkClaiming("data", 100000, pcm.substr(0, 2 * kWindow + 1763))),
       2,
       {},
       RunOutcome::kCompleted},
      {"DataSizeAbove2GiBIsUnsigned",
       Riff(kFmt + ChunkClaiming("data", 0x80000004, pcm)),
       3,
       {},
       RunOutcome::kCompleted},
      {"ChunkSizeAbove2GiBSkipsForward",
       Riff(kFmt + ChunkClaiming("LIST", 0x80000000, "") + Chunk("data", pcm)),
       0,
       {},
       RunOutcome::kCompleted},
      {"ZeroSizedChunks",
       Riff(kFmt + Chunk("data", "") + Chunk("LIST", "") + Chunk("data", pcm)),
       3,
       {},
       RunOutcome::kCompleted},
  };
}

void PrintTo(const WalkCase& row, std::ostream* out) {
  *out << row.name;
}

// Each file as the window scans it and as the terminal does, in larger steps.
class WalkTest : public testing::TestWithParam<std::tuple<WalkCase, bool>> {};

TEST_P(WalkTest, DrawsWhatTheFileHolds) {
  const auto& [walk, stepsFreely] = GetParam();
  Scanned result;
  ScanBytes(walk.file, result, 100, -1, stepsFreely);
  EXPECT_EQ(result.outcome, walk.outcome);
  EXPECT_EQ(result.Windows(), walk.windows);
  EXPECT_EQ(result.host.boxes, walk.boxes);
  // Holds for refused files as well, since the wipe comes before the file is looked at.
  EXPECT_EQ(result.host.events.front(), "clear") << "the previous overview always goes";
}

// Runs each file twice, once per step size, with the same expectations.
INSTANTIATE_TEST_SUITE_P(Files, WalkTest,
                         testing::Combine(testing::ValuesIn(WalkCases()), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  SteppingName(std::get<1>(info.param));
                         });

// Larger steps draw exactly what the window's steps draw: every segment, over
// many blocks, a last partial window, and a body cut off in a block.
TEST(LevelScan, LargeStepsDrawTheSameSegments) {
  // Nine blocks, five windows and 302 bytes, so the chunk ends in a partial block and a partial
  // window.
  const std::string loud = LoudSamples((9 * kBlock + 5 * kWindow + 302) / 2, 5);
  const std::string files[] = {
      Riff(kFmt + Chunk("data", loud) + Chunk("LIST", "INFO") + Chunk("data", loud.substr(9))),
      Riff(kFmt + ChunkClaiming("data", 40 * kBlock, loud.substr(0, 6 * kBlock + 1000))),
  };
  for (const std::string& file : files) {
    for (double n : {100.0, 400.0}) {
      Scanned inStep, large;
      ScanBytes(file, inStep, n);
      ScanBytes(file, large, n, -1, true);
      // Guards against an empty comparison. The cut-off file holds six whole blocks, 222 windows,
      // and its last 1000 bytes are less than a window.
      ASSERT_GE(inStep.Windows(), 6 * 37u);
      EXPECT_EQ(large.outcome, inStep.outcome);
      // Compared as one value, so a mismatch reports N and does not print hundreds of segments.
      EXPECT_TRUE(large.segments == inStep.segments) << "N = " << n;
    }
  }
}

// A long body read in parts at once draws what one pass draws: the later
// parts' windows after the first's, a last partial window and frame,
// the chunks after the body, and a body the file cuts off in any part.
TEST(LevelScan, LongBodyReadInPartsDrawsWhatOnePassDraws) {
  const std::string loud = LoudSamples(((9 << 20) + 5 * kWindow + 301) / 2, 7) + "\x35";
  const std::string files[] = {
      Riff(kFmt + Chunk("data", loud) + Chunk("LIST", "INFO") +
           Chunk("data", loud.substr(0, 9000))),
      Riff(kFmt + ChunkClaiming("data", 2 * loud.size(), loud)),
      Riff(kFmt + ChunkClaiming("data", 4 * loud.size(), loud)),
  };
  for (const std::string& file : files) {
    Scanned onePass, parts;
    ScanBytes(file, onePass, 400);
    ScanBytes(file, parts, 400, -1, true);
    ASSERT_GE(onePass.Windows(), 5000u);
    EXPECT_EQ(parts.outcome, onePass.outcome);
    EXPECT_TRUE(parts.segments == onePass.segments);
    // The bar moves as the parts are read, and ends full once all are.
    EXPECT_TRUE(std::is_sorted(parts.host.bars.begin(), parts.host.bars.end()));
  }
  Scanned whole;
  ScanBytes(files[0], whole, 400, -1, true);
  EXPECT_EQ(whole.host.bars.back(), 100);
}

// Cancel while the first part is read: the later parts are never drawn.
TEST(LevelScan, CancelInTheFirstPartDrawsNoneOfTheLater) {
  const std::string file = Riff(kFmt + Chunk("data", Steady(6000, 900, 900)));
  Scanned result;
  // The steps are blocks of 4 x 37 windows; the format chunk is read
  // within the first.
  ScanBytes(file, result, 100, 4, true);
  EXPECT_EQ(result.outcome, RunOutcome::kCancelled);
  EXPECT_EQ(result.Windows(), 4 * 4 * 37u);
}

// The bytes the chunk does not hold, past a last partial frame, read as 0 and
// not as what an earlier block left in the buffer.
TEST(LevelScan, BytesPastTheDataCountAsZero) {
  // The first chunk fills a whole block with -32768. The second is 6 bytes long, so the right
  // sample of its last frame lies past the data. If old bytes were left there, the right channel
  // would show full scale instead of row 0.
  Scanned result;
  const std::string loud = Steady(37, -32768, -32768);
  // One frame, then only the left sample of a second one.
  const std::string tail = Samples({0, 0, 64});
  ScanBytes(Riff(kFmt + Chunk("data", loud) + Chunk("data", tail)), result);
  ASSERT_EQ(result.Windows(), 38u);
  EXPECT_EQ(result.segments[result.segments.size() - 2],
            (Segment{LevelChannel::kRight, 0, 0, 0, 0}));
  EXPECT_EQ(result.segments.back(), (Segment{LevelChannel::kLeft, 0, LevelOf(64), 0, LevelOf(64)}));
}

TEST(LevelScan, WarningsComeAfterTheDialogClosesAndBeforeTheFileCloses) {
  Scanned result;
  ScratchDir dir;
  ScanFile(dir.Path("missing.wav"), 100, result);
  EXPECT_EQ(result.host.events,
            (std::vector<std::string>{"clear", "status:", "show", "close",
                                      std::string("report:") + Said(Reason::kSourceOpen)}));
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
}

TEST(LevelScan, EmptyNameCannotBeOpened) {
  Scanned result;
  ScanFile("", 100, result);
  EXPECT_EQ(result.host.boxes, std::vector<std::string>{Said(Reason::kSourceOpen)});
}

TEST(LevelScan, CancelAfterBlockKeepsWhatWasDrawn) {
  // The data blocks are the steps; the format chunk is read within the first.
  const std::string file = Riff(kFmt + ChunkClaiming("data", 10 * kBlock, Steady(5 * 37, 50, 50)));
  for (int k : {1, 2, 4}) {
    Scanned result;
    ScanBytes(file, result, 100, k);
    EXPECT_EQ(result.outcome, RunOutcome::kCancelled);
    EXPECT_EQ(result.Windows(), static_cast<size_t>(k * 37)) << "k = " << k;
    EXPECT_EQ(result.host.bars.back(), (k - 1) * 10)
        << "the bar is not advanced for the block the Cancel came after";
    EXPECT_EQ(result.host.pumps, k);
    EXPECT_TRUE(result.host.boxes.empty());
  }
}

class FailingReads {
 public:
  // Reads succeed until `budget` bytes have come, and from `offset` in the
  // file on (whichever handle reads there) they fail with EIO.
  explicit FailingReads(int64_t budget, off_t offset = std::numeric_limits<off_t>::max()) {
    budget_ = budget;
    offset_ = offset;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.read = &Read;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~FailingReads() { platform::ReplaceSystemCalls(previous_); }

 private:
  static ssize_t Read(int fd, void* buf, size_t count) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (budget_ <= 0 || (at >= 0 && at + static_cast<off_t>(count) > offset_)) {
      errno = EIO;
      return -1;
    }
    const size_t allowed = std::min<size_t>(count, static_cast<size_t>(budget_.load()));
    const ssize_t got = ::read(fd, buf, allowed);
    if (got > 0) budget_ -= got;
    return got;
  }
  static inline std::atomic<int64_t> budget_ = 0;
  static inline off_t offset_ = 0;
  platform::SystemCalls previous_;
};

// A read that fails in a later part is reported; what was drawn is the
// start of the picture a whole pass draws.
TEST(LevelScan, FailingReadInALaterPartIsReported) {
  const std::string data = LoudSamples(5 << 20, 3);
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", data)));
  Scanned whole;
  ScanFile(dir.Path("in.wav"), 250, whole);
  for (const bool stepsFreely : {false, true}) {
    Scanned result;
    result.host.stepsFreely = stepsFreely;
    {
      FailingReads broken(std::numeric_limits<int64_t>::max(), 9 << 20);
      ScanFile(dir.Path("in.wav"), 250, result);
    }
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(result.host.boxes, std::vector<std::string>{Said(Reason::kRead)});
    ASSERT_GT(result.Windows(), (5u << 20) / kWindow) << "the parts before are drawn";
    ASSERT_LT(result.segments.size(), whole.segments.size());
    EXPECT_TRUE(std::equal(result.segments.begin(), result.segments.end(), whole.segments.begin()));
  }
}

class ReadErrorTest : public testing::TestWithParam<std::tuple<int64_t, bool>> {};

// A failing source is not a source that ended: the walk says so.
TEST_P(ReadErrorTest, IsReportedAndEverythingIsClosed) {
  const auto [budget, stepsFreely] = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", Steady(200, 7, 7))));
  Scanned result;
  result.host.stepsFreely = stepsFreely;
  {
    FailingReads broken(budget);
    ScanFile(dir.Path("in.wav"), 100, result);
  }
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  EXPECT_EQ(result.host.boxes, std::vector<std::string>{Said(Reason::kRead)});
  const std::vector<std::string> tail(result.host.events.end() - 2, result.host.events.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"close", std::string("report:") + Said(Reason::kRead)}));
}

// In the RIFF header, a chunk header, the first data block, the second, the
// third (inside the first of the larger steps), and inside the second of those.
INSTANTIATE_TEST_SUITE_P(Places, ReadErrorTest,
                         testing::Combine(testing::Values(0, 14, 100, 70000, 140000, 300000),
                                          testing::Bool()));

// A pipe cannot seek: its chunks are passed over by reading, and it draws as
// the same bytes in a regular file do. A failing read while passing over a
// chunk is still reported.
struct PipeCase {
  const char* name;
  int64_t readBudget;  // bytes before reads fail; -1 for none
  RunOutcome outcome;
  std::vector<std::string> boxes;
};

void PrintTo(const PipeCase& row, std::ostream* out) {
  *out << row.name;
}

// Scans the same bytes from a regular file and from a named pipe. The LIST chunk before the data
// has an odd size, so its pad byte must be read past as well.
class PipeSourceTest : public testing::TestWithParam<PipeCase> {};

TEST_P(PipeSourceTest, PassesOverChunksByReading) {
  const std::string file = Riff(kFmt + Chunk("LIST", std::string(3001, 'i')) +
                                Chunk("data", Steady(3, 5, 900)) + Chunk("junk", "abc"));
  Scanned fromFile;
  ScanBytes(file, fromFile);
  ASSERT_EQ(fromFile.outcome, RunOutcome::kCompleted);
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  // Read and write ends at once, so that nothing blocks; the file fits the
  // pipe's buffer.
  int feed = open(dir.Path("in.wav").c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(write(feed, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  Scanned fromPipe;
  // The pipe ends once the format chunk is passed over: no more is coming.
  fromPipe.host.onPump = [&feed](int) {
    if (feed >= 0) close(feed);
    feed = -1;
  };
  {
    std::optional<FailingReads> broken;
    // The replacement is made only when a budget is given, so the whole-file row runs with the
    // real read call.
    if (GetParam().readBudget >= 0) broken.emplace(GetParam().readBudget);
    ScanFile(dir.Path("in.wav"), 100, fromPipe);
  }
  // Needed when the scan ended without reaching a pump, as the callback then did not close the
  // descriptor.
  if (feed >= 0) close(feed);
  EXPECT_EQ(fromPipe.outcome, GetParam().outcome);
  EXPECT_EQ(fromPipe.host.boxes, GetParam().boxes);
  if (GetParam().outcome == RunOutcome::kCompleted) {
    EXPECT_EQ(fromPipe.segments, fromFile.segments);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, PipeSourceTest,
                         testing::Values(PipeCase{"Whole", -1, RunOutcome::kCompleted, {}},
                                         PipeCase{"ReadFailsInsideAPassedChunk",
                                                  1000,
                                                  RunOutcome::kFailed,
                                                  {Said(Reason::kRead)}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell
