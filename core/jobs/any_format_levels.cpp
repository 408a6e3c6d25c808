/*
 * Plots the levels a WAVE file would have after the gain law, for the first two channels over
 * time. The scan walks the source's chunks in order: a format chunk fixes the sample layout and
 * builds the matching law, and a data chunk, refused unless a format came first, is cut into
 * windows of about 10 ms. Each window is reduced to two peaks, and only these go through the law
 * and onto the logarithmic scale. A step that returns nonzero ends the walk, and the state kept by
 * the run's base then decides the outcome.
 */
#include "core/jobs/any_format_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/jobs/conversion.h"
#include "core/jobs/level_trace.h"
#include "core/law/sample_laws.h"
#include "core/messages.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/run/run_base.h"
#include "core/samples/codec.h"
#include "platform/files.h"

namespace tarnwell {
namespace {

constexpr int64_t kBufferBytes = 65536;
constexpr uint64_t kLargestFormat = 256;

// Peaks of the first two channels, in the format's own units.
struct Peaks {
  double left = 0;
  double right = 0;
};

// One sample's magnitude; NaN counts as silence.
double MagnitudeAt(const SampleFormat& format, const unsigned char* p) {
  if (format.encoding == SampleEncoding::kFloat) {
    const double x = FloatSampleAt(p, format.containerBits);
    return std::isnan(x) ? 0.0 : std::fabs(x);
  }
  // Widened to 64 bits before the sign is dropped: the lowest 32-bit sample, -2147483648, has no
  // positive counterpart in 32 bits.
  const int64_t s = IntegerSampleAt(p, format.containerBits);
  return static_cast<double>(s < 0 ? -s : s);
}

class AnyFormatScan : RunBase {
 public:
  AnyFormatScan(const GainLaw& law, RunHost& host, LevelPlotter& plotter)
      : RunBase(host), law_(law), plotter_(plotter) {}
  Outcome Run(const std::string& source);

 private:
  void WalkChunks();
  int ReadFormatChunk(const ChunkHeader& chunk);
  int SkipChunk(uint64_t size);
  int ScanDataChunk(uint64_t size);
  void TakeFrames(const unsigned char* bytes, int64_t frames, Peaks& peaks) const;
  void PlotWindow(LevelTrace& trace, uint64_t start, uint64_t size, const Peaks& peaks);
  int LevelOf(double peak) const;
  Outcome Finish();

  // A copy, so one scan uses the same law throughout, whatever happens to the caller's.
  const GainLaw law_;
  LevelPlotter& plotter_;
  RiffForm form_ = RiffForm::kRiff;
  ChunkWalker walker_;
  std::optional<SampleFormat> format_;
  std::unique_ptr<IntegerLaw> integerLaw_;
  std::unique_ptr<FloatLaw> floatLaw_;
};

Outcome AnyFormatScan::Run(const std::string& source) {
  host_.ClearCancel();
  // Cleared before the source is opened, so a file that cannot be opened leaves an empty chart
  // rather than the previous picture.
  plotter_.ClearChart();
  StartScanProgress();
  if (!OpenSource(source)) return outcome_;
  const std::optional<RiffForm> form = ReadRiffForm();
  if (!form) return outcome_;
  form_ = *form;
  WalkChunks();
  return Finish();
}

void AnyFormatScan::WalkChunks() {
  // In RF64 the sizes stand in "ds64", so it is read into the walker before the walker is asked
  // for any other chunk.
  if (form_ == RiffForm::kRf64 && ReadDs64(walker_, [](const ChunkHeader&) {}) != 0) return;
  for (;;) {
    unsigned char header[kChunkHeaderBytes];
    if (!ReadAll(header, sizeof header)) return;
    const ChunkHeader chunk = walker_.Next(header);
    int result;
    if (chunk.Is("fmt ")) {
      result = ReadFormatChunk(chunk);
    } else if (chunk.Is("data")) {
      result = ScanDataChunk(chunk.size);
    } else {
      result = SkipChunk(chunk.size);
    }
    if (result != 0) return;
    // A body of odd size is followed by a pad byte that belongs to its chunk.
    if (chunk.Padded() && Pass(1) != 0) return;
  }
}

int AnyFormatScan::ReadFormatChunk(const ChunkHeader& chunk) {
  // Checked before the read, since the body goes into a fixed buffer of 256 bytes.
  if (chunk.size > kLargestFormat) {
    return Refuse("a format chunk of " + std::to_string(chunk.size) + " bytes",
                  "format chunks of more than 256 bytes are not read");
  }
  unsigned char body[kLargestFormat];
  if (!ReadAll(body, static_cast<int64_t>(chunk.size))) return -1;
  // Qualified because the member of the same name hides the free function that parses the body.
  FormatReading reading = tarnwell::ReadFormatChunk(body, chunk.size);
  if (!reading.format) return Refuse(std::move(reading.what), std::move(reading.why));
  format_ = reading.format;
  if (format_->encoding == SampleEncoding::kFloat) {
    floatLaw_ = std::make_unique<FloatLaw>(law_);
  } else {
    integerLaw_ = std::make_unique<IntegerLaw>(law_, format_->containerBits);
  }
  return 0;
}

int AnyFormatScan::SkipChunk(uint64_t size) {
  ShowStatus(text::kStatusSkipping);
  if (Pass(size) != 0) return -1;
  return AfterStep();
}

// Reads whole frames, a block at a time; a window may span several blocks.
int AnyFormatScan::ScanDataChunk(uint64_t size) {
  if (!format_) return Refuse("a data chunk before any format chunk", "its samples are unknown");
  ShowStatus(text::kStatusConverting);
  const int64_t frame = format_->blockAlign;
  // At 44100 Hz a window is 441 frames; a rate below 100 would divide to 0 and the frame loop
  // would never advance, hence at least 1.
  const int64_t windowFrames = std::max<int64_t>(1, format_->rate / 100);
  // Rounded down to whole frames so that no frame straddles two reads: with 6-byte frames a block
  // is 10922 * 6 = 65532 bytes.
  const int64_t blockBytes = kBufferBytes / frame * frame;
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockBytes]);
  LevelTrace trace;
  Peaks peaks;
  int64_t framesInWindow = 0;
  uint64_t windowStart = 0;
  for (uint64_t remaining = size; remaining > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(remaining, blockBytes));
    const uint64_t blockStart = size - remaining;
    remaining -= length;
    const int64_t got = Read(block.get(), length);
    const bool cutShort = got < length;
    const int64_t frames = std::max<int64_t>(got, 0) / frame;
    for (int64_t done = 0; done < frames;) {
      // Takes up to the end of the block or of the window, whichever is nearer; peaks and the
      // frame count carry an unfinished window into the next block.
      const int64_t take = std::min(frames - done, windowFrames - framesInWindow);
      TakeFrames(block.get() + done * frame, take, peaks);
      done += take;
      framesInWindow += take;
      if (framesInWindow == windowFrames) {
        PlotWindow(trace, windowStart, size, peaks);
        windowStart = blockStart + static_cast<uint64_t>(done * frame);
        peaks = {};
        framesInWindow = 0;
      }
    }
    // The file ends inside the body: only its whole windows are drawn.
    if (cutShort) return -1;
    // The last window is usually shorter than the rest and is drawn from the frames it has.
    if (remaining == 0 && framesInWindow > 0) PlotWindow(trace, windowStart, size, peaks);
    if (AfterStep() != 0) return -1;
    ShowDataProgress(size, remaining);
  }
  return 0;
}

void AnyFormatScan::TakeFrames(const unsigned char* bytes, int64_t frames, Peaks& peaks) const {
  const int64_t frame = format_->blockAlign;
  // A mono file has offset 0 here, so both traces show its one channel; channels past the second
  // are not looked at.
  const int second = format_->channels > 1 ? format_->BytesPerSample() : 0;
  for (int64_t k = 0; k < frames; ++k) {
    const unsigned char* at = bytes + k * frame;
    peaks.left = std::max(peaks.left, MagnitudeAt(*format_, at));
    peaks.right = std::max(peaks.right, MagnitudeAt(*format_, at + second));
  }
}

// `start` is the offset of the window's first byte within the data body.
void AnyFormatScan::PlotWindow(LevelTrace& trace, uint64_t start, uint64_t size,
                               const Peaks& peaks) {
  // The product is taken in 128 bits because a 64-bit offset times the step count could overflow.
  // A plotted window holds at least one frame, so start is below size, size is not 0 and t stays
  // below kLevelTimeSteps.
  const int t = static_cast<int>(static_cast<unsigned __int128>(start) * kLevelTimeSteps / size);
  trace.PlotTo(plotter_, t, LevelOf(peaks.left), LevelOf(peaks.right));
}

int AnyFormatScan::LevelOf(double peak) const {
  if (floatLaw_) return LevelOnScale(floatLaw_->MapMagnitude(peak), 1.0);
  // Integer peaks are at most 2^31, which a double holds exactly, so the cast back loses nothing.
  const double mapped = static_cast<double>(integerLaw_->MapMagnitude(static_cast<int64_t>(peak)));
  return LevelOnScale(mapped, static_cast<double>(integerLaw_->FullScale()));
}

Outcome AnyFormatScan::Finish() {
  if (!CloseAfterScan() || end_ == WalkEnd::kRefused) return outcome_;
  return Ended(end_ == WalkEnd::kCancelled ? RunOutcome::kCancelled : RunOutcome::kCompleted);
}

}  // namespace

int LevelOnScale(double mapped, double fullScale) {
  // Written as a negation so that NaN gives 0 as well, and the logarithm never sees zero or less.
  if (!(mapped > 0)) return 0;
  // Brings the value to 16-bit units, then decibels, with 96.32 dB spread over 128 steps. Half of
  // full scale gives 2 * 16384 = 32768, about 90.31 dB, so level 120; one 16-bit unit gives 6.02
  // dB, so level 8. Anything fainter than half a unit turns negative and is clamped to 0.
  const double level = 20 * std::log10(2.0 * mapped * (32768.0 / fullScale)) / 96.32 * 128;
  return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(kLevelTop)));
}

Outcome ScanLevelsAnyFormat(const std::string& source, const GainLaw& law, RunHost& host,
                            LevelPlotter& plotter) {
  // The window's own shape has a scan of its own, several times as fast, that
  // draws the same picture. Only a regular file is looked at twice: a pipe
  // gives its bytes once.
  if (platform::NamesRegularFile(source) && WindowRulesTake(source)) {
    return ScanLevels(source, law, host, plotter, FormatCheck::kAsConversion);
  }
  AnyFormatScan scan(law, host, plotter);
  return scan.Run(source);
}

}  // namespace tarnwell
