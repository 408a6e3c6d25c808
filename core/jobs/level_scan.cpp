#include "core/jobs/level_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/jobs/level_trace.h"
#include "core/messages.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/run/run_base.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace tarnwell {
namespace {

constexpr int64_t kWindowBytes = 1764;  // 441 frames: 10 ms at 44100 frames per second
// Whole windows only, so that no window straddles two reads.
constexpr int64_t kBlockBytes = 37 * kWindowBytes;
constexpr size_t kBufferBytes = 65536;
// A block is read to the buffer's address that has the file position's
// alignment, so that the kernel copies whole cache lines.
constexpr int64_t kCacheLine = 64;
// Room for the block at any alignment and for the 3 bytes a last partial
// frame reads past it.
static_assert(kCacheLine - 1 + kBlockBytes + 3 <= static_cast<int64_t>(kBufferBytes));

// The peaks of the windows of `count` bytes of frames, the last window
// possibly short. Up to 3 bytes past `count` are written: a last frame that
// reaches past the data reads them as 0.
void FindPeaks(unsigned char* frames, int64_t count, WindowPeaks* peaks) {
  std::memset(frames + count, 0, 3);
  for (int64_t offset = 0; offset < count; offset += kWindowBytes) {
    *peaks++ =
        PeaksOf(frames + offset, static_cast<size_t>(std::min(kWindowBytes, count - offset)));
  }
}

class LevelScan : RunBase {
 public:
  LevelScan(const GainLaw& law, RunHost& host, LevelPlotter& plotter, FormatCheck check)
      : RunBase(host), law_(law), plotter_(plotter), check_(check) {}
  Outcome Run(const std::string& source);

 private:
  void WalkChunks();
  Outcome Finish();

  // Result codes of the pieces: 0 to go on, -1 to end the walk (end_ says why).
  int64_t ReadRiffHeader();
  int SkipChunk(uint32_t size);
  int CheckFormatChunk(uint32_t size);
  int ScanDataChunk(uint32_t size);
  int ScanInStep(uint32_t size);
  int ScanInLargeSteps(uint32_t size);
  int ScanBlocks(uint32_t size, unsigned char* buffer, int64_t blockBytes);
  void PlotWindows(const WindowPeaks* peaks, int64_t count, int64_t start, uint32_t size,
                   LevelTrace& trace);
  int Seek(uint64_t offset);

  const GainLaw law_;  // a copy: the scan maps with the law it started with
  LevelPlotter& plotter_;
  std::unique_ptr<PeakLevels> levels_;
  ChunkWalker walker_;
  const FormatCheck check_;
  bool formatSeen_ = false;
};

Outcome LevelScan::Run(const std::string& source) {
  host_.ClearCancel();
  plotter_.ClearChart();
  StartScanProgress();
  if (!OpenSource(source)) return outcome_;
  if (!CheckRiffSize(ReadRiffHeader())) return outcome_;
  WalkChunks();
  return Finish();
}

// -1 for fewer than 12 bytes, 0 for wrong tags or a size of 0, otherwise the
// RIFF size (FF FF FF FF too, as streaming writers leave it). The walk runs
// to the end of the file whatever the size says.
int64_t LevelScan::ReadRiffHeader() {
  unsigned char header[12];
  if (Read(header, sizeof header) < 12) return -1;
  const RiffHeader riff = ParseRiffHeader(header);
  return riff.form == RiffForm::kRiff ? riff.size : 0;
}

void LevelScan::WalkChunks() {
  for (;;) {
    unsigned char header[8];
    if (Read(header, sizeof header) < 8) return;
    // A RIFF walk: every size is the header's own 32-bit one.
    const ChunkHeader chunk = walker_.Next(header);
    const uint32_t size = chunk.sizeField;
    const bool checked = check_ == FormatCheck::kAsConversion && !formatSeen_;
    int result;
    if (chunk.Is("data")) {
      result = ScanDataChunk(size);
    } else if (checked && chunk.Is("fmt ")) {
      result = CheckFormatChunk(size);
    } else {
      result = SkipChunk(size);
    }
    if (result != 0) return;
    // A body of odd size is followed by a pad byte that belongs to its chunk.
    if (chunk.Padded() && Seek(1) != 0) return;
  }
}

int LevelScan::SkipChunk(uint32_t size) {
  ShowStatus(text::kStatusSkipping);
  if (Seek(size) != 0) return -1;
  return AfterStep();
}

// Read, not passed over: at most 256 bytes, judged as the conversion judges
// them. A file that ends inside the chunk ends the walk without a word.
int LevelScan::CheckFormatChunk(uint32_t size) {
  formatSeen_ = true;
  ShowStatus(text::kStatusSkipping);
  unsigned char body[256] = {};  // judged on its size before any byte is read
  if (!TakenByWindowRules(body, size, 0)) return Refuse({}, {});
  const int64_t got = Read(body, size);
  if (!TakenByWindowRules(body, size, got)) return Refuse({}, {});
  return got < size ? -1 : 0;
}

int LevelScan::ScanDataChunk(uint32_t size) {
  // Its samples' format is unknown.
  if (check_ == FormatCheck::kAsConversion && !formatSeen_) return Refuse({}, {});
  if (!levels_) levels_ = std::make_unique<PeakLevels>(law_);
  ShowStatus(text::kStatusConverting);
  // A pipe is read a block at a time as it comes: its blocks stay small.
  const bool large = host_.StepsFreely() && platform::FileIsRegular(src_);
  return large ? ScanInLargeSteps(size) : ScanInStep(size);
}

int LevelScan::ScanInStep(uint32_t size) {
  alignas(kCacheLine) unsigned char buffer[kBufferBytes];
  return ScanBlocks(size, buffer, kBlockBytes);
}

// Four times the window's blocks: a quarter of the reads, still within the
// processor's nearest caches.
int LevelScan::ScanInLargeSteps(uint32_t size) {
  const int64_t blockBytes = 4 * kBlockBytes;
  const platform::Buffer buffer = platform::AllocateBuffer(blockBytes + kCacheLine + 3);
  return ScanBlocks(size, buffer.get(), blockBytes);
}

// `buffer` holds a block at any alignment and 3 bytes more.
int LevelScan::ScanBlocks(uint32_t size, unsigned char* buffer, int64_t blockBytes) {
  LevelTrace trace;
  std::vector<WindowPeaks> peaks(static_cast<size_t>(blockBytes / kWindowBytes));
  for (int64_t remaining = size; remaining > 0;) {
    unsigned char* block = buffer + position_ % kCacheLine;
    const int64_t length = std::min(remaining, blockBytes);
    const int64_t start = size - remaining;
    remaining -= length;
    const int64_t got = Read(block, length);
    if (got < length) {
      // The file ends inside this block: its whole windows are still drawn.
      const int64_t whole = got - got % kWindowBytes;
      if (whole > 0) {
        FindPeaks(block, whole, peaks.data());
        PlotWindows(peaks.data(), whole, start, size, trace);
      }
      return -1;
    }
    FindPeaks(block, length, peaks.data());
    PlotWindows(peaks.data(), length, start, size, trace);
    if (AfterStep() != 0) return -1;
    ShowDataProgress(size, remaining);
  }
  return 0;
}

// `peaks` are those of the windows of `count` bytes of frames, the block at
// `start` within the data body.
void LevelScan::PlotWindows(const WindowPeaks* peaks, int64_t count, int64_t start, uint32_t size,
                            LevelTrace& trace) {
  for (int64_t offset = 0; offset < count; offset += kWindowBytes, ++peaks) {
    // In 64 bits: start * 500 passes 2^31 within the first 5 MB of a body.
    const int t = static_cast<int>(static_cast<uint64_t>(start + offset) * kLevelTimeSteps / size);
    trace.PlotTo(plotter_, t, (*levels_)[peaks->left], (*levels_)[peaks->right]);
  }
}

// Sizes are unsigned: only forward. A source that cannot seek (a pipe) is
// passed over by reading; a read error ends the walk (end_ says so), the end
// of the file does not: the next header read finds it.
int LevelScan::Seek(uint64_t offset) {
  if (SeekForward(offset) || ReadPast(offset)) return 0;
  return end_ == WalkEnd::kReadError ? -1 : 0;
}

Outcome LevelScan::Finish() {
  if (!CloseAfterScan() || end_ == WalkEnd::kRefused) return outcome_;
  return Ended(end_ == WalkEnd::kCancelled ? RunOutcome::kCancelled : RunOutcome::kCompleted);
}

}  // namespace

Outcome ScanLevels(const std::string& source, const GainLaw& law, RunHost& host,
                   LevelPlotter& plotter, FormatCheck check) {
  LevelScan scan(law, host, plotter, check);
  return scan.Run(source);
}

int LevelOf(int mappedValue) {
  if (mappedValue == 0) return 0;
  return static_cast<int>(20 * std::log10(2.0 * mappedValue) / 96.32 * 128);
}

PeakLevels::PeakLevels(const GainLaw& law) {
  const int knee = law.ampPercent > 100 ? ComputeKnees(law).positive : 0;
  for (int p = 0; p <= 32768; ++p) {
    table_[p] = static_cast<uint8_t>(LevelOf(MapMagnitude(law, knee, p)));
  }
}

}  // namespace tarnwell
