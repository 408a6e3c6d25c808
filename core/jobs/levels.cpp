#include "core/jobs/levels.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/jobs/level_trace.h"
#include "core/kernels/peak_forms.h"
#include "core/law/sample_laws.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/run/run_base.h"
#include "core/samples/codec.h"
#include "platform/executor.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace tarnwell {
namespace {

// A block is read to the buffer's address that has the file position's
// alignment, so that the kernel copies whole cache lines.
constexpr int64_t kCacheLine = 64;

struct LevelPair {
  int left;
  int right;
};

// The window's 16-bit stereo frames: 441 to a window (10 ms at 44100 frames
// per second), their peaks by the widest vector form, their levels from a
// table of every peak. Blocks hold whole windows, so that a window lies in
// one read.
class Stereo16Form {
 public:
  using Peaks = WindowPeaks;
  static constexpr bool kPadsLastFrame = true;

  Stereo16Form(const PeakLevels& levels, bool largeSteps) : levels_(levels), large_(largeSteps) {}
  int64_t FrameBytes() const { return 4; }
  int64_t WindowFrames() const { return 441; }
  // 37 windows, the window's step; four times that for a host that steps
  // freely: a quarter of the reads, still within the processor's nearest
  // caches.
  int64_t BlockBytes() const { return (large_ ? 4 : 1) * 37 * 441 * 4; }
  void Take(const unsigned char* frames, int64_t count, Peaks& peaks) const {
    const WindowPeaks more = PeaksOf(frames, static_cast<size_t>(count * 4));
    peaks.left = std::max(peaks.left, more.left);
    peaks.right = std::max(peaks.right, more.right);
  }
  LevelPair Levels(const Peaks& peaks) const { return {levels_[peaks.left], levels_[peaks.right]}; }

 private:
  const PeakLevels& levels_;
  const bool large_;
};

// Every other shape: windows of rate / 100 frames (at least one), the peaks
// of the first two channels in the format's own units, mapped by the law at
// the format's full scale. NaN counts as silence.
class SampleForm {
 public:
  struct Peaks {
    double left = 0;
    double right = 0;
  };
  static constexpr bool kPadsLastFrame = false;

  SampleForm(const SampleFormat& format, const GainLaw& law) : format_(format) {
    if (format_.encoding == SampleEncoding::kFloat) {
      floatLaw_ = std::make_unique<FloatLaw>(law);
    } else {
      integerLaw_ = std::make_unique<IntegerLaw>(law, format_.containerBits);
    }
  }
  int64_t FrameBytes() const { return format_.blockAlign; }
  int64_t WindowFrames() const { return std::max<int64_t>(1, format_.rate / 100); }
  int64_t BlockBytes() const { return 65536 / FrameBytes() * FrameBytes(); }
  void Take(const unsigned char* bytes, int64_t frames, Peaks& peaks) const {
    const int64_t frame = format_.blockAlign;
    const int second = format_.channels > 1 ? format_.BytesPerSample() : 0;
    for (int64_t k = 0; k < frames; ++k) {
      const unsigned char* at = bytes + k * frame;
      peaks.left = std::max(peaks.left, MagnitudeAt(at));
      peaks.right = std::max(peaks.right, MagnitudeAt(at + second));
    }
  }
  LevelPair Levels(const Peaks& peaks) const { return {LevelAt(peaks.left), LevelAt(peaks.right)}; }

 private:
  double MagnitudeAt(const unsigned char* stored) const {
    // A sample of another container's layout is read in WAVE's.
    unsigned char sample[8];
    const unsigned char* p = stored;
    if (!InWaveLayout(format_)) {
      const size_t bytes = static_cast<size_t>(format_.BytesPerSample());
      std::memcpy(sample, stored, bytes);
      SwapLayout(sample, bytes, format_);
      p = sample;
    }
    if (format_.encoding == SampleEncoding::kFloat) {
      const double x = FloatSampleAt(p, format_.containerBits);
      return std::isnan(x) ? 0.0 : std::fabs(x);
    }
    const int64_t s = IntegerSampleAt(p, format_.containerBits);
    return static_cast<double>(s < 0 ? -s : s);
  }
  int LevelAt(double peak) const {
    if (floatLaw_) return LevelOf(floatLaw_->MapMagnitude(peak), 1.0);
    const int64_t mapped = integerLaw_->MapMagnitude(static_cast<int64_t>(peak));
    return LevelOf(static_cast<double>(mapped), static_cast<double>(integerLaw_->FullScale()));
  }

  const SampleFormat format_;
  std::unique_ptr<IntegerLaw> integerLaw_;
  std::unique_ptr<FloatLaw> floatLaw_;
};

template <typename Form>
class LaterPart;

class LevelScan : RunBase, ChunkVisitor {
 public:
  LevelScan(const GainLaw& law, RunHost& host, LevelPlotter& plotter, LevelRules rules)
      : RunBase(host), law_(law), plotter_(plotter), rules_(rules) {}
  Outcome Run(const std::string& source);

 private:
  // The walk's visits; result codes of the pieces: 0 to go on, -1 to end the
  // walk (end_ says why).
  int OnFormat(const ChunkHeader& chunk) override;
  int OnData(const ChunkHeader& chunk) override { return ScanDataChunk(chunk.size); }
  int OnOther(const ChunkHeader& chunk) override { return SkipChunk(chunk.size); }
  int SkipChunk(uint64_t size);
  int Skip(uint64_t size);
  int CheckWindowFormat(uint64_t size);
  int ReadFormat(uint64_t size);
  int ScanDataChunk(uint64_t size);
  template <typename Form>
  int ScanBody(uint64_t size, const Form& form);
  void NoteCut(uint64_t bodyStart, uint64_t size);
  template <typename Form, typename ReadElsewhere>
  int AwaitLaterPart(LaterPart<Form>& part, uint64_t later, const ReadElsewhere& readElsewhere);
  void PlotWindow(LevelTrace& trace, uint64_t start, uint64_t size, LevelPair levels);
  Outcome Finish();

  const GainLaw law_;  // a copy: the scan maps with the law it started with
  LevelPlotter& plotter_;
  const LevelRules rules_;
  bool formatSeen_ = false;
  // Read where every shape is taken; the samples are the window's 16-bit
  // stereo frames otherwise, and wherever `stereo16_` says so.
  std::optional<SampleFormat> format_;
  bool stereo16_ = true;
  std::unique_ptr<PeakLevels> levels_;
};

// Only every shape's walk reads RF64 and BW64. The walk runs to the end of the
// file whatever the RIFF size says (FF FF FF FF too, as streaming writers
// leave it).
Outcome LevelScan::Run(const std::string& source) {
  host_.ClearCancel();
  plotter_.ClearChart();
  StartScanProgress();
  if (!OpenSource(source)) return outcome_;
  const bool everyShape = rules_ == LevelRules::kEveryShape;
  if (!StartWalk({.formats = everyShape ? kEveryShapeFormats : kWindowFormats})) return outcome_;
  WalkChunks(*this);
  return Finish();
}

// The first format chunk rules; a later one is passed over, as the
// conversion copies it unread.
int LevelScan::OnFormat(const ChunkHeader& chunk) {
  if (formatSeen_) return SkipChunk(chunk.size);
  formatSeen_ = true;
  ShowStep(RunStep::kSkipping);
  if (Formats().RefusalOfSize(chunk.size)) return RefuseFormat(nullptr, chunk.size, 0);
  return Formats().Window() ? CheckWindowFormat(chunk.size) : ReadFormat(chunk.size);
}

int LevelScan::SkipChunk(uint64_t size) {
  ShowStep(RunStep::kSkipping);
  if (Skip(size) != 0) return -1;
  return AfterStep();
}

// Sizes are unsigned: only forward. A source that cannot seek (a pipe) is
// passed over by reading; a read error ends the walk (end_ says so), the end
// of the file does not: the next header read finds it.
int LevelScan::Skip(uint64_t size) {
  if (SeekForward(size) || ReadPast(size)) return 0;
  return end_ == WalkEnd::kReadError ? -1 : 0;
}

// Read, not passed over: at most 256 bytes, judged as the window's conversion
// judges them. A file that ends inside the chunk ends the walk without a word.
int LevelScan::CheckWindowFormat(uint64_t size) {
  unsigned char body[kLargestFormat] = {};
  const int64_t got = Read(body, static_cast<int64_t>(size));
  if (!Formats().TakesSoFar(body, size, got)) return RefuseFormat(body, size, got);
  return got < static_cast<int64_t>(size) ? -1 : 0;
}

// The window's own shape in a RIFF file keeps the fast form; every other
// shape is read through its format.
int LevelScan::ReadFormat(uint64_t size) {
  unsigned char body[kLargestFormat];
  if (!ReadAll(body, static_cast<int64_t>(size))) return -1;
  FormatReading reading = JudgeFormat(body, size);
  if (!reading.format) return Refuse(std::move(reading.refusal));
  format_ = reading.format;
  stereo16_ =
      WalkForm() == RiffForm::kRiff && TakenByWindowRules(body, size, static_cast<int64_t>(size));
  return 0;
}

int LevelScan::ScanDataChunk(uint64_t size) {
  // Its samples' format is unknown.
  if (rules_ == LevelRules::kWindow && !formatSeen_) return Refuse(ShapeProblem::kDataBeforeFormat);
  if (rules_ == LevelRules::kEveryShape && !format_) {
    return Refuse(ShapeProblem::kDataBeforeFormat);
  }
  ShowStep(RunStep::kConverting);
  if (!stereo16_) return ScanBody(size, SampleForm(*format_, law_));
  if (!levels_) levels_ = std::make_unique<PeakLevels>(law_);
  // A pipe is read a block at a time as it comes: its blocks stay small.
  const bool large = host_.StepsFreely() && platform::FileIsRegular(src_);
  return ScanBody(size, Stereo16Form(*levels_, large));
}

// The windows of a stretch of a body, cut from its blocks as they come: a
// window may span blocks.
template <typename Form>
class WindowCutter {
 public:
  WindowCutter(const Form& form, uint64_t start) : form_(form), windowStart_(start) {}

  // `frames` frames at `bytes`, which lie `at` bytes into the body;
  // `plot(start, levels)` for each window they complete.
  template <typename Plot>
  void Take(const unsigned char* bytes, int64_t frames, uint64_t at, Plot& plot) {
    const int64_t frame = form_.FrameBytes();
    const int64_t windowFrames = form_.WindowFrames();
    for (int64_t done = 0; done < frames;) {
      const int64_t take = std::min(frames - done, windowFrames - framesInWindow_);
      form_.Take(bytes + done * frame, take, peaks_);
      done += take;
      framesInWindow_ += take;
      if (framesInWindow_ == windowFrames) {
        plot(windowStart_, form_.Levels(peaks_));
        windowStart_ = at + static_cast<uint64_t>(done * frame);
        peaks_ = {};
        framesInWindow_ = 0;
      }
    }
  }

  // The body ends inside its last window: that window is drawn too.
  template <typename Plot>
  void EndBody(Plot& plot) {
    if (framesInWindow_ > 0) plot(windowStart_, form_.Levels(peaks_));
  }

 private:
  const Form& form_;
  uint64_t windowStart_;
  typename Form::Peaks peaks_{};
  int64_t framesInWindow_ = 0;
};

enum class StretchEnd { kWhole, kCutShort, kStopped };

// Reads the bytes [from, end) of a body of `size` bytes through
// `read(buffer, length)` a block at a time, each block at the buffer address
// with the alignment of its file position (`filePosition` at `from`), and
// cuts them into windows; `afterBlock(at)`, with `at` where the next block
// starts in the body, is false to stop. A
// stretch the file cuts short draws only its whole windows; at the body's
// end a last window is drawn as it stands, and in the fast form a last frame
// cut short is read with zeros for its missing bytes.
template <typename Form, typename Read, typename Plot, typename AfterBlock>
StretchEnd CutStretch(const Form& form, uint64_t from, uint64_t end, uint64_t size,
                      uint64_t filePosition, Read read, Plot plot, AfterBlock afterBlock) {
  const int64_t frame = form.FrameBytes();
  const int64_t blockBytes = form.BlockBytes();
  const platform::Buffer buffer =
      platform::AllocateBuffer(static_cast<size_t>(blockBytes + kCacheLine + frame));
  WindowCutter<Form> cutter(form, from);
  for (uint64_t at = from; at < end;) {
    unsigned char* block = buffer.get() + (filePosition + (at - from)) % kCacheLine;
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(end - at, blockBytes));
    const int64_t got = read(block, length);
    const bool cutShort = got < length;
    const bool last = !cutShort && at + static_cast<uint64_t>(length) == size;
    int64_t frames = std::max<int64_t>(got, 0) / frame;
    if (Form::kPadsLastFrame && last && got % frame != 0) {
      std::memset(block + got, 0, static_cast<size_t>(frame - got % frame));
      ++frames;
    }
    cutter.Take(block, frames, at, plot);
    if (cutShort) return StretchEnd::kCutShort;
    at += static_cast<uint64_t>(length);
    if (last) cutter.EndBody(plot);
    if (!afterBlock(at)) return StretchEnd::kStopped;
  }
  return StretchEnd::kWhole;
}

// A long body of a regular file is read in parts at once, each after the
// first through a handle of its own on another core: page-cached files are
// read several times as fast so. The later parts' windows are drawn after
// those of the first part, in order, so the picture is the one a single pass
// draws. A part is left undrawn after Cancel, or an end in a part before it.
template <typename Form>
class LaterPart {
 public:
  // The parts after the first, none when the body is read in one pass: too
  // short to gain, or no handle or thread to be had.
  static std::vector<std::unique_ptr<LaterPart>> StartAll(const Form& form, int source,
                                                          uint64_t bodyPosition, uint64_t size) {
    std::vector<std::unique_ptr<LaterPart>> parts;
    const uint64_t windowBytes = static_cast<uint64_t>(form.FrameBytes() * form.WindowFrames());
    const uint64_t count = std::min<uint64_t>(PartsAtOnce(), size / kLeastPart);
    if (size < kPartsFrom || count < 2 || bodyPosition + size > static_cast<uint64_t>(INT64_MAX)) {
      return parts;
    }
    for (uint64_t k = 1; k < count; ++k) {
      const uint64_t from = size / windowBytes * k / count * windowBytes;
      const uint64_t to =
          k + 1 == count ? size : size / windowBytes * (k + 1) / count * windowBytes;
      std::unique_ptr<LaterPart> part = Start(form, source, bodyPosition, from, to, size);
      if (!part) return {};
      parts.push_back(std::move(part));
    }
    return parts;
  }
  ~LaterPart() {
    Stop();
    platform::FileClose(handle_);
  }
  LaterPart(const LaterPart&) = delete;
  LaterPart& operator=(const LaterPart&) = delete;

  uint64_t From() const { return from_; }
  uint64_t To() const { return to_; }
  uint64_t Size() const { return size_; }
  uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
  // Waits up to `wait` for the reading to end; true once it has.
  bool Ended(std::chrono::milliseconds wait) { return reader_.WaitFor(wait); }
  void Stop() {
    stop_ = true;
    reader_.Wait();
  }
  // Once ended: its windows' levels in order, and how it ended.
  template <typename Plot>
  void Draw(Plot& plot) const {
    uint64_t start = from_;
    for (const auto& [left, right] : windows_) {
      plot(start, LevelPair{left, right});
      start += windowBytes_;
    }
  }
  // Where its whole windows end: its end once it was read to it. A part cut
  // short by a failed read or by the file's end is read on from there by the
  // walk itself, which so meets the failure or the end as one pass does.
  uint64_t DrawnTo() const {
    return end_ == StretchEnd::kWhole ? to_ : from_ + windows_.size() * windowBytes_;
  }

 private:
  // Shorter bodies are read before other threads are under way.
  static constexpr uint64_t kPartsFrom = uint64_t{8} << 20;
  static constexpr uint64_t kLeastPart = uint64_t{2} << 20;

  // Four parts read a page-cached file about as fast as memory goes. Two
  // cores keep four parts busy too (while one part waits on its reads
  // another draws), measured 1.4 times as fast as two parts there.
  static uint64_t PartsAtOnce() { return std::clamp<uint64_t>(2 * platform::UsableCores(), 2, 4); }

  static std::unique_ptr<LaterPart> Start(const Form& form, int source, uint64_t bodyPosition,
                                          uint64_t from, uint64_t to, uint64_t size) {
    const int handle = platform::FileOpenAgain(source);
    if (handle < 0) return nullptr;
    auto part = std::unique_ptr<LaterPart>(new LaterPart(form, handle, from, to, size));
    const int64_t at = static_cast<int64_t>(bodyPosition + from);
    if (platform::FileSeek(handle, at, platform::kSeekBegin) != at) return nullptr;
    // Only a worker that can begin now: a part read by this thread would
    // hold input back until its end.
    std::optional<platform::Executor::Pending> reader = platform::Executor::Shared().BesideIfFree(
        [&part = *part, at] { part.Read(static_cast<uint64_t>(at)); });
    if (!reader) return nullptr;
    part->reader_ = std::move(*reader);
    return part;
  }

  LaterPart(const Form& form, int handle, uint64_t from, uint64_t to, uint64_t size)
      : form_(form),
        handle_(handle),
        from_(from),
        to_(to),
        size_(size),
        windowBytes_(static_cast<uint64_t>(form.FrameBytes() * form.WindowFrames())) {}

  // As many as the file can hold, which may be fewer than its size says.
  size_t WindowsIn(uint64_t filePosition) const {
    const int64_t fileSize = platform::FileSeek(handle_, 0, platform::kSeekEnd);
    if (platform::FileSeek(handle_, static_cast<int64_t>(filePosition), platform::kSeekBegin) < 0) {
      return 0;
    }
    const uint64_t held = fileSize > static_cast<int64_t>(filePosition)
                              ? static_cast<uint64_t>(fileSize) - filePosition
                              : 0;
    return static_cast<size_t>(std::min(to_ - from_, held) / windowBytes_ + 1);
  }

  void Read(uint64_t filePosition) {
    auto read = [this](unsigned char* buffer, int64_t length) {
      return platform::FileRead(handle_, buffer, length);
    };
    // Every window of the part but a last partial one is whole, so its start
    // follows from its place.
    windows_.reserve(WindowsIn(filePosition));
    auto keep = [this](uint64_t, LevelPair levels) {
      windows_.push_back({static_cast<uint8_t>(levels.left), static_cast<uint8_t>(levels.right)});
    };
    end_ = CutStretch(form_, from_, to_, size_, filePosition, read, keep, [this](uint64_t at) {
      bytesRead_.store(at - from_, std::memory_order_relaxed);
      return !stop_.load();
    });
  }

  const Form& form_;
  const int handle_;
  const uint64_t from_;
  const uint64_t to_;
  const uint64_t size_;
  const uint64_t windowBytes_;
  platform::Executor::Pending reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytesRead_{0};
  std::vector<std::pair<uint8_t, uint8_t>> windows_;
  StretchEnd end_ = StretchEnd::kWhole;
};

template <typename Form>
int LevelScan::ScanBody(uint64_t size, const Form& form) {
  const uint64_t bodyStart = position_;
  const auto noteIfCut = [&](StretchEnd end) {
    if (end == StretchEnd::kCutShort && end_ == WalkEnd::kEndOfSource) NoteCut(bodyStart, size);
    return end;
  };
  LevelTrace trace;
  auto plot = [&](uint64_t start, LevelPair levels) { PlotWindow(trace, start, size, levels); };
  std::vector<std::unique_ptr<LaterPart<Form>>> parts;
  if (host_.StepsFreely() && platform::FileIsRegular(src_)) {
    parts = LaterPart<Form>::StartAll(form, src_, position_, size);
  }
  const uint64_t firstEnd = parts.empty() ? size : parts.front()->From();
  const auto readElsewhere = [&parts] {
    uint64_t bytes = 0;
    for (const auto& part : parts) bytes += part->BytesRead();
    return bytes;
  };
  auto read = [this](unsigned char* buffer, int64_t length) { return Read(buffer, length); };
  auto afterBlock = [&](uint64_t at) {
    if (AfterStep() != 0) return false;
    ShowDataProgress(size, size - at - readElsewhere());
    return true;
  };
  if (noteIfCut(CutStretch(form, 0, firstEnd, size, position_, read, plot, afterBlock)) !=
      StretchEnd::kWhole) {
    return -1;
  }
  uint64_t drawnTo = firstEnd;
  for (const auto& part : parts) {
    if (AwaitLaterPart(*part, size - firstEnd, readElsewhere) != 0) return -1;
    part->Draw(plot);
    drawnTo = part->DrawnTo();
    if (drawnTo != part->To()) break;
  }
  if (parts.empty()) return 0;
  parts.clear();
  // This handle passes over what the parts read, and reads on where one of
  // them stopped short.
  if (Skip(drawnTo - firstEnd) != 0) return -1;
  if (drawnTo == size) {
    if (AfterStep() != 0) return -1;
    ShowDataProgress(size, 0);
    return 0;
  }
  auto afterRest = [&](uint64_t at) {
    if (AfterStep() != 0) return false;
    ShowDataProgress(size, size - at);
    return true;
  };
  return noteIfCut(CutStretch(form, drawnTo, size, size, position_, read, plot, afterRest)) ==
                 StretchEnd::kWhole
             ? 0
             : -1;
}

// A body the file ends inside: what it lacks, from the file's size (the
// later parts read beyond this handle's position) or, from a pipe, from what
// came.
void LevelScan::NoteCut(uint64_t bodyStart, uint64_t size) {
  struct stat st;
  const bool sized = platform::FileIsRegular(src_) && ::fstat(src_, &st) == 0;
  const uint64_t end = sized ? static_cast<uint64_t>(st.st_size) : position_;
  const uint64_t held = end > bodyStart ? end - bodyStart : 0;
  if (held < size) NoteMissing(size, size - held);
}

// Lets input through while the part is read; Cancel leaves it undrawn.
// `later` is the bytes of the body after the first part.
template <typename Form, typename ReadElsewhere>
int LevelScan::AwaitLaterPart(LaterPart<Form>& part, uint64_t later,
                              const ReadElsewhere& readElsewhere) {
  while (!part.Ended(std::chrono::milliseconds(20))) {
    if (AfterStep() != 0) return -1;
    ShowDataProgress(part.Size(), later - readElsewhere());
  }
  return 0;
}

// `start` is the offset of the window's first byte within the data body. In
// 128 bits only where 64 would not hold start * 500: ds64 sizes may reach
// 2^64, and the wide division costs more than the window's peaks.
void LevelScan::PlotWindow(LevelTrace& trace, uint64_t start, uint64_t size, LevelPair levels) {
  const uint64_t t =
      start <= UINT64_MAX / kLevelTimeSteps
          ? start * kLevelTimeSteps / size
          : static_cast<uint64_t>(static_cast<unsigned __int128>(start) * kLevelTimeSteps / size);
  trace.PlotTo(plotter_, static_cast<int>(t), levels.left, levels.right);
}

Outcome LevelScan::Finish() {
  NoteScanEnd();
  if (!CloseAfterScan() || end_ == WalkEnd::kRefused) return outcome_;
  return Ended(end_ == WalkEnd::kCancelled ? RunOutcome::kCancelled : RunOutcome::kCompleted);
}

}  // namespace

Outcome ScanLevels(const std::string& source, const GainLaw& law, RunHost& host,
                   LevelPlotter& plotter, LevelRules rules) {
  LevelScan scan(law, host, plotter, rules);
  return scan.Run(source);
}

int LevelOf(double mapped, double fullScale) {
  if (!(mapped > 0)) return 0;
  const double level = 20 * std::log10(2.0 * mapped * (32768.0 / fullScale)) / 96.32 * 128;
  return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(kLevelTop)));
}

PeakLevels::PeakLevels(const GainLaw& law) {
  const int knee = law.ampPercent > 100 ? ComputeKnees(law).positive : 0;
  for (int p = 0; p <= 32768; ++p) {
    table_[p] = static_cast<uint8_t>(LevelOf(MapMagnitude(law, knee, p)));
  }
}

}  // namespace tarnwell
