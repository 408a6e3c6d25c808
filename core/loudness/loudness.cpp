#include "core/loudness/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>

#include "core/law/sample_laws.h"
#include "core/messages.h"
#include "core/riff/chunk_walker.h"
#include "core/run/run_base.h"
#include "core/samples/codec.h"
#include "platform/files.h"

namespace tarnwell {

namespace {

std::optional<double> Decibels(double linear) {
  if (!(linear > 0) || !std::isfinite(linear)) return std::nullopt;
  return 20 * std::log10(linear);
}

std::optional<double> Loudest(const std::vector<std::optional<double>>& byChannel) {
  std::optional<double> loudest;
  for (const std::optional<double>& value : byChannel) {
    if (value && (!loudest || *value > *loudest)) loudest = value;
  }
  return loudest;
}

}  // namespace

struct LoudnessMeter::State {
  ebur128_state* library;
};

namespace {

int ModeOf(MeterParts parts) {
  switch (parts) {
    case MeterParts::kLoudness:
      return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;
    case MeterParts::kTruePeaks:
      return EBUR128_MODE_TRUE_PEAK;
    default:
      return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
  }
}

}  // namespace

LoudnessMeter::LoudnessMeter(int channels, uint32_t rate, MeterParts parts)
    : state_(new State{ebur128_init(static_cast<unsigned>(channels), rate, ModeOf(parts))}),
      channels_(channels),
      truePeaks_(static_cast<size_t>(channels)),
      samplePeaks_(static_cast<size_t>(channels)) {}

LoudnessMeter::~LoudnessMeter() {
  if (state_->library) ebur128_destroy(&state_->library);
}

bool LoudnessMeter::Usable() const {
  return state_->library != nullptr;
}

void LoudnessMeter::Add(const float* interleaved, size_t frames, bool countPeaks) {
  if (!state_->library || frames == 0) return;
  ebur128_add_frames_float(state_->library, interleaved, frames);
  if (!countPeaks) return;
  for (int channel = 0; channel < channels_; ++channel) {
    double truePeak = 0, samplePeak = 0;
    ebur128_prev_true_peak(state_->library, static_cast<unsigned>(channel), &truePeak);
    ebur128_prev_sample_peak(state_->library, static_cast<unsigned>(channel), &samplePeak);
    truePeaks_[channel] = std::max(truePeaks_[channel], truePeak);
    samplePeaks_[channel] = std::max(samplePeaks_[channel], samplePeak);
  }
}

LoudnessFigures LoudnessMeter::Figures(
    const std::vector<const LoudnessMeter*>& truePeaksBeside) const {
  LoudnessFigures figures;
  ebur128_state* state = state_->library;
  if (!state) return figures;
  double integrated = 0;
  if (ebur128_loudness_global(state, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated)) {
    figures.integratedLufs = integrated;
    double range = 0;
    if (ebur128_loudness_range(state, &range) == EBUR128_SUCCESS && std::isfinite(range)) {
      figures.loudnessRangeLu = range;
    }
  }
  for (int channel = 0; channel < channels_; ++channel) {
    double truePeak = truePeaks_[channel];
    for (const LoudnessMeter* meter : truePeaksBeside) {
      truePeak = std::max(truePeak, meter->truePeaks_[channel]);
    }
    figures.truePeakDbtpByChannel.push_back(Decibels(truePeak));
    figures.samplePeakDbfsByChannel.push_back(Decibels(samplePeaks_[channel]));
  }
  figures.truePeakDbtp = Loudest(figures.truePeakDbtpByChannel);
  figures.samplePeakDbfs = Loudest(figures.samplePeakDbfsByChannel);
  return figures;
}

bool BextHasLoudness(const unsigned char* body, size_t size) {
  // Version at 346; LoudnessValue, LoudnessRange, MaxTruePeakLevel,
  // MaxMomentaryLoudness and MaxShortTermLoudness as five 16-bit words at 412.
  constexpr size_t kVersionAt = 346;
  constexpr size_t kLoudnessAt = 412;
  constexpr size_t kLoudnessWords = 5;
  if (size < kLoudnessAt + 2 * kLoudnessWords) return false;
  const int version = body[kVersionAt] | body[kVersionAt + 1] << 8;
  if (version < 2) return false;
  // Writers leave the fields all zero or all 0x7FFF when they did not measure.
  bool allZero = true, allUnset = true;
  for (size_t k = 0; k < kLoudnessWords; ++k) {
    const int word = body[kLoudnessAt + 2 * k] | body[kLoudnessAt + 2 * k + 1] << 8;
    allZero = allZero && word == 0;
    allUnset = allUnset && word == 0x7FFF;
  }
  return !allZero && !allUnset;
}

namespace {

using platform::FileClose;
using platform::FileRead;

constexpr int64_t kBlockBytes = 1 << 20;
constexpr uint64_t kLargestFormat = 256;
constexpr size_t kBextPrefix = 422;
// Bodies from this size on are measured on two cores; the first core, which
// also measures the loudness, takes the true peaks of this share (in %).
constexpr uint64_t kSplitFrom = 4 * kBlockBytes;
constexpr uint64_t kHeadShare = 45;
// More than the true-peak filter's history, in frames.
constexpr uint64_t kPrimingFrames = 1024;

// Samples to floats at full scale 1.0; what is not a finite number counts as
// silence, so that one bad sample does not void the whole file's figures.
template <int Bits>
void DecodeIntegers(const unsigned char* p, size_t samples, float* out) {
  constexpr float kScale = 1.0f / static_cast<float>(int64_t{1} << (Bits - 1));
  for (size_t k = 0; k < samples; ++k) {
    out[k] = static_cast<float>(IntegerSampleAt<Bits>(p + Bits / 8 * k)) * kScale;
  }
}

void Decode(const SampleFormat& format, const unsigned char* p, size_t samples, float* out) {
  if (format.encoding == SampleEncoding::kFloat) {
    const int bytes = format.containerBits / 8;
    for (size_t k = 0; k < samples; ++k) {
      const double x = FloatSampleAt(p + bytes * k, format.containerBits);
      out[k] = std::isfinite(x) ? static_cast<float>(x) : 0.0f;
    }
    return;
  }
  switch (format.containerBits) {
    case 8:
      return DecodeIntegers<8>(p, samples, out);
    case 16:
      return DecodeIntegers<16>(p, samples, out);
    case 24:
      return DecodeIntegers<24>(p, samples, out);
    default:
      return DecodeIntegers<32>(p, samples, out);
  }
}

// Which source samples the curve maps, by the knees the mappers use: for
// B-bit integers a positive sample above the positive knee and a negative one
// above 2F minus the negative knee in magnitude; for float samples a finite
// magnitude above the knee x0 at F = 1.
class KneeCounter {
 public:
  KneeCounter(const SampleFormat& format, double ampPercent) : format_(format) {
    curved_ = ampPercent > 100;
    if (!curved_) return;
    const double fullScale =
        format.encoding == SampleEncoding::kFloat ? 1.0 : std::ldexp(1.0, format.containerBits - 1);
    floatKnee_ = KneeOf(fullScale, ampPercent);
    const Knees knees = KneesAt(fullScale, ampPercent);
    positiveKnee_ = knees.positive;
    negativeKnee_ = static_cast<int64_t>(2 * fullScale) - knees.negative;
  }

  uint64_t Count(const unsigned char* p, size_t samples) const {
    if (!curved_) return 0;
    uint64_t above = 0;
    if (format_.encoding == SampleEncoding::kFloat) {
      for (size_t k = 0; k < samples; ++k) above += std::fabs(FloatAt(p, k)) > floatKnee_;
      return above;
    }
    for (size_t k = 0; k < samples; ++k) {
      const int64_t s = IntegerAt(p, k);
      above += s >= 0 ? s > positiveKnee_ : -s > negativeKnee_;
    }
    return above;
  }

 private:
  double FloatAt(const unsigned char* p, size_t k) const {
    return FloatSampleAt(p + format_.BytesPerSample() * k, format_.containerBits);
  }
  int64_t IntegerAt(const unsigned char* p, size_t k) const {
    return IntegerSampleAt(p + format_.BytesPerSample() * k, format_.containerBits);
  }

  SampleFormat format_;
  bool curved_ = false;
  double floatKnee_ = 0;
  int64_t positiveKnee_ = 0;
  int64_t negativeKnee_ = 0;
};

// At N = 100 the law gives every sample back unchanged (N * 0.01 rounds to
// no less than 1, and integers and 32-bit floats hold no bits that one more
// rounding could move), so its result is the source; 64-bit floats are mapped.
bool LeavesSamplesAsTheyAre(const SampleFormat& format, const GainLaw& law) {
  return law.ampPercent == 100 &&
         !(format.encoding == SampleEncoding::kFloat && format.containerBits == 64);
}

// One thing measured: the source as it stands, or one law's result. Its true
// peaks from a frame on may be left to a second core, which reads that stretch
// of the file through a handle of its own: the true-peak filter costs the
// most, and loudness gating needs the frames in one stream.
class Lane {
 public:
  Lane(const SampleFormat& format, const GainLaw* law)
      : format_(format),
        mapper_(law && !LeavesSamplesAsTheyAre(format, *law) ? MakeSampleMapper(format, *law)
                                                             : nullptr),
        knees_(format, law ? law->ampPercent : 100),
        ampPercent_(law ? law->ampPercent : 100),
        meter_(std::make_unique<LoudnessMeter>(format.channels, format.rate)) {}

  bool Usable() const { return meter_->Usable(); }

  // Before the first frame: the true peaks of frames from `from` on are
  // measured by TakeTail.
  void LeaveTruePeaksFrom(uint64_t from) {
    const auto meter = [this](MeterParts parts) {
      return std::make_unique<LoudnessMeter>(format_.channels, format_.rate, parts);
    };
    meter_ = meter(MeterParts::kLoudness);
    headPeaks_ = meter(MeterParts::kTruePeaks);
    tailPeaks_ = meter(MeterParts::kTruePeaks);
    tailFrom_ = from;
  }

  // The stream's frames in order, on the walk's thread.
  void Take(const unsigned char* bytes, size_t frames) {
    const size_t samples = frames * static_cast<size_t>(format_.channels);
    if (mapper_) above_ += knees_.Count(bytes, samples);
    const float* floats = Decoded(bytes, frames, head_);
    meter_->Add(floats, frames);
    if (headPeaks_ && taken_ < tailFrom_) {
      const size_t before = static_cast<size_t>(std::min<uint64_t>(frames, tailFrom_ - taken_));
      headPeaks_->Add(floats, before);
    }
    taken_ += frames;
    samples_ += samples;
  }

  // Frames from the tail's start on, on the second core; `priming` frames
  // (the ones just before it) only fill the filter.
  void TakeTail(const unsigned char* bytes, size_t frames, bool priming) {
    tailPeaks_->Add(Decoded(bytes, frames, tail_), frames, !priming);
    if (!priming) tailFrames_ += frames;
  }

  uint64_t TailFrames() const { return tailFrames_; }

  LawFigures Result() const {
    LawFigures result;
    result.ampPercent = ampPercent_;
    result.figures =
        headPeaks_ ? meter_->Figures({headPeaks_.get(), tailPeaks_.get()}) : meter_->Figures();
    if (samples_ > 0) result.aboveKneePercent = 100.0 * static_cast<double>(above_) / samples_;
    return result;
  }

 private:
  // What one thread decodes into.
  struct Buffers {
    std::vector<unsigned char> scratch;
    std::vector<float> floats;
  };

  const float* Decoded(const unsigned char* bytes, size_t frames, Buffers& into) const {
    const size_t samples = frames * static_cast<size_t>(format_.channels);
    const unsigned char* data = bytes;
    if (mapper_) {
      into.scratch.assign(bytes, bytes + frames * static_cast<size_t>(format_.blockAlign));
      mapper_->MapInPlace(into.scratch.data(), into.scratch.size());
      data = into.scratch.data();
    }
    into.floats.resize(samples);
    Decode(format_, data, samples, into.floats.data());
    return into.floats.data();
  }

  SampleFormat format_;
  std::unique_ptr<SampleMapper> mapper_;
  KneeCounter knees_;
  double ampPercent_;
  std::unique_ptr<LoudnessMeter> meter_;
  std::unique_ptr<LoudnessMeter> headPeaks_;  // true peaks before the tail, when split
  std::unique_ptr<LoudnessMeter> tailPeaks_;
  uint64_t tailFrom_ = UINT64_MAX;
  Buffers head_, tail_;
  uint64_t above_ = 0;
  uint64_t samples_ = 0;
  uint64_t taken_ = 0;  // frames
  uint64_t tailFrames_ = 0;
};

// Runs `work` on a thread of its own, or in turn when none can be had.
std::future<void> Beside(std::function<void()> work) {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

// Every lane takes the block; all but the first on threads of their own.
void FeedLanes(std::vector<std::unique_ptr<Lane>>& lanes, const unsigned char* bytes,
               size_t frames) {
  std::vector<std::future<void>> others;
  for (size_t k = 1; k < lanes.size(); ++k) {
    Lane& lane = *lanes[k];
    others.push_back(Beside([&lane, bytes, frames] { lane.Take(bytes, frames); }));
  }
  if (!lanes.empty()) lanes[0]->Take(bytes, frames);
  for (std::future<void>& other : others) {
    if (other.valid()) other.get();
  }
}

class MeasureWalk : RunBase {
 public:
  MeasureWalk(const MeasureRequest& request, RunHost& host, Measurement& result)
      : RunBase(host), request_(request), result_(result) {}
  Outcome Run(const std::string& path);

 private:
  bool CheckRiffHeader();
  void WalkChunks();
  int ReadFormat(const ChunkHeader& chunk);
  int StartLanes(const SampleFormat& format);
  int ReadNoted(const ChunkHeader& chunk);
  int MeasureData(uint64_t size);
  int MeasureOnTwoCores(uint64_t size);
  int MeasureTail(int handle, uint64_t frames, uint64_t primingFrames);
  int MeasureStretch(uint64_t size);
  void Finalise();
  Outcome Finish();

  const MeasureRequest& request_;
  Measurement& result_;
  RiffForm form_ = RiffForm::kRiff;
  ChunkWalker walker_;
  bool haveFormat_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<size_t> slots_;       // the lane of the source (if asked) and of each law
  std::vector<std::string> noted_;  // chunks with figures of their own
  bool split_ = false;              // a body was measured on two cores
  std::atomic<bool> stopTail_{false};
};

Outcome MeasureWalk::Run(const std::string& path) {
  result_ = Measurement{};
  host_.ClearCancel();
  host_.SetBarPosition(0);
  host_.SetPercentText("0%");
  host_.SetStatusText(text::kStatusMeasuring);
  host_.ShowProgress();
  if (!OpenSource(path)) return outcome_;
  if (!CheckRiffHeader()) return outcome_;
  WalkChunks();
  if (end_ == WalkEnd::kEndOfSource && !haveFormat_) {
    Refuse("a WAVE file without a format chunk", "its samples are unknown");
  }
  return Finish();
}

bool MeasureWalk::CheckRiffHeader() {
  const std::optional<RiffForm> form = ReadRiffForm();
  if (!form) return false;
  form_ = *form;
  if (form_ == RiffForm::kRf64 && !request_.anyFormat) {
    Abort(Reason::kBadHeader);
    return false;
  }
  return true;
}

void MeasureWalk::WalkChunks() {
  if (form_ == RiffForm::kRf64 &&
      ReadDs64(walker_, [this](const ChunkHeader& chunk) {
        result_.chunks.push_back({std::string(chunk.id, 4), kRiffHeaderBytes, chunk.size});
      }) != 0) {
    return;
  }
  for (;;) {
    const uint64_t offset = position_;
    unsigned char header[kChunkHeaderBytes];
    if (!ReadAll(header, sizeof header)) return;
    const ChunkHeader chunk = walker_.Next(header);
    result_.chunks.push_back({std::string(chunk.id, 4), offset, chunk.size});
    int status;
    if (chunk.Is("fmt ")) {
      status = ReadFormat(chunk);
    } else if (chunk.Is("data")) {
      status = MeasureData(chunk.size);
    } else if (chunk.Is("bext") || chunk.Is("PEAK") || chunk.Is("levl")) {
      status = ReadNoted(chunk);
    } else {
      status = Pass(chunk.size);
    }
    if (status != 0) return;
    // A body of odd size is followed by a pad byte that belongs to its chunk.
    if (chunk.Padded() && Pass(1) != 0) return;
  }
}

// The first format chunk decides how the samples are read.
int MeasureWalk::ReadFormat(const ChunkHeader& chunk) {
  if (haveFormat_) return Pass(chunk.size);
  if (chunk.size > kLargestFormat || (!request_.anyFormat && chunk.size < 8)) {
    return Refuse("a format chunk of " + std::to_string(chunk.size) + " bytes",
                  "format chunks of 8 to 256 bytes are read");
  }
  unsigned char body[kLargestFormat];
  if (!ReadAll(body, static_cast<int64_t>(chunk.size))) return -1;
  if (!request_.anyFormat && TakenByWindowRules(body, chunk.size, static_cast<int64_t>(chunk.size)))
    return StartLanes(SampleFormat{});
  FormatReading reading = ReadFormatChunk(body, chunk.size);
  if (!reading.format) {
    return Refuse(std::move(reading.what), std::move(reading.why));
  }
  if (!request_.anyFormat) {
    return Refuse(std::move(reading.what), "");
  }
  return StartLanes(*reading.format);
}

// One lane per distinct stream: a law that leaves the samples as they are
// shares the source's lane.
int MeasureWalk::StartLanes(const SampleFormat& format) {
  haveFormat_ = true;
  result_.format = format;
  const auto shared = [&](const GainLaw& law) {
    return request_.source && LeavesSamplesAsTheyAre(format, law);
  };
  if (request_.source) {
    lanes_.push_back(std::make_unique<Lane>(format, nullptr));
    slots_.push_back(0);
  }
  for (const GainLaw& law : request_.laws) {
    if (shared(law)) {
      slots_.push_back(0);
      continue;
    }
    slots_.push_back(lanes_.size());
    lanes_.push_back(std::make_unique<Lane>(format, &law));
  }
  for (const std::unique_ptr<Lane>& lane : lanes_) {
    if (!lane->Usable()) {
      return Refuse(format.Describe(), "its loudness cannot be measured at this rate");
    }
  }
  return 0;
}

// Chunks that carry figures of the samples: noted, and bext read far enough
// to see whether it holds loudness figures.
int MeasureWalk::ReadNoted(const ChunkHeader& chunk) {
  if (!chunk.Is("bext")) {
    noted_.push_back(std::string(chunk.id, 4));
    return Pass(chunk.size);
  }
  const uint64_t prefix = std::min<uint64_t>(chunk.size, kBextPrefix);
  unsigned char body[kBextPrefix];
  if (!ReadAll(body, static_cast<int64_t>(prefix))) return -1;
  if (BextHasLoudness(body, prefix)) noted_.push_back("bext");
  return Pass(chunk.size - prefix);
}

int MeasureWalk::MeasureData(uint64_t size) {
  if (!haveFormat_) {
    return Refuse("a data chunk before any format chunk", "its samples are unknown");
  }
  if (request_.secondCore && lanes_.size() == 1 && !split_ && size >= kSplitFrom) {
    return MeasureOnTwoCores(size);
  }
  return MeasureStretch(size);
}

// This thread measures the whole body's loudness and the true peaks of its
// first part; another thread reads the rest again and measures its true
// peaks, after priming the filter with the frames just before it (longer than
// the filter), so that every figure is the one a single pass gives.
int MeasureWalk::MeasureOnTwoCores(uint64_t size) {
  const int64_t at = platform::FileSeek(src_, 0, platform::kSeekCurrent);
  const int other = at < 0 ? -1 : platform::FileOpenAgain(src_);
  if (other < 0) return MeasureStretch(size);
  const uint64_t frame = result_.format.blockAlign;
  const uint64_t frames = size / frame;
  const uint64_t tailFrom = frames * kHeadShare / 100;
  const uint64_t priming = std::min<uint64_t>(kPrimingFrames, tailFrom);
  const int64_t tailAt = at + static_cast<int64_t>((tailFrom - priming) * frame);
  if (platform::FileSeek(other, tailAt, platform::kSeekBegin) != tailAt) {
    FileClose(other);
    return MeasureStretch(size);
  }
  split_ = true;
  Lane& lane = *lanes_[0];
  lane.LeaveTruePeaksFrom(tailFrom);
  std::atomic<int> tailStatus{0};
  std::future<void> tail =
      Beside([&] { tailStatus = MeasureTail(other, frames - tailFrom + priming, priming); });
  const int status = MeasureStretch(size);
  // Only Cancel or a failure stops the tail; a body that ends early ends
  // it as well, at the same frame.
  if (end_ != WalkEnd::kEndOfSource) stopTail_ = true;
  if (tail.valid()) tail.get();
  FileClose(other);
  result_.framesOnSecondCore = lane.TailFrames();
  if (status == 0 && tailStatus != 0) {
    EndWithFailure(WalkEnd::kReadError);
    return -1;
  }
  return status;
}

// `frames` frames through `handle`, the first `primingFrames` only priming;
// -1 on a failed read.
int MeasureWalk::MeasureTail(int handle, uint64_t frames, uint64_t primingFrames) {
  const int64_t frame = result_.format.blockAlign;
  const int64_t blockBytes = kBlockBytes / frame * frame;
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockBytes]);
  Lane& lane = *lanes_[0];
  bool priming = primingFrames > 0;
  for (uint64_t remaining = frames * frame; remaining > 0 && !stopTail_.load();) {
    const uint64_t wanted = priming ? primingFrames * frame : static_cast<uint64_t>(blockBytes);
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(remaining, wanted));
    remaining -= static_cast<uint64_t>(length);
    const int64_t got = FileRead(handle, block.get(), length);
    if (got < 0) return -1;
    lane.TakeTail(block.get(), static_cast<size_t>(got / frame), priming);
    priming = false;
    if (got < length) return 0;
  }
  return 0;
}

// Whole frames, a block at a time; a body the file cuts short is measured as
// far as its whole frames go. Progress runs over `size`.
int MeasureWalk::MeasureStretch(uint64_t size) {
  const int64_t frame = result_.format.blockAlign;
  const int64_t blockBytes = kBlockBytes / frame * frame;
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockBytes]);
  for (uint64_t remaining = size; remaining > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(remaining, blockBytes));
    remaining -= length;
    const int64_t got = Read(block.get(), length);
    const int64_t frames = std::max<int64_t>(got, 0) / frame;
    FeedLanes(lanes_, block.get(), static_cast<size_t>(frames));
    result_.frames += static_cast<uint64_t>(frames);
    if (got < length) return -1;
    if (AfterStep() != 0) return -1;
    ShowDataProgress(size, remaining);
  }
  return 0;
}

void MeasureWalk::Finalise() {
  result_.durationSeconds = static_cast<double>(result_.frames) / result_.format.rate;
  size_t slot = 0;
  if (request_.source) result_.source = lanes_[slots_[slot++]]->Result().figures;
  for (const GainLaw& law : request_.laws) {
    LawFigures figures = lanes_[slots_[slot++]]->Result();
    figures.ampPercent = law.ampPercent;
    result_.after.push_back(std::move(figures));
  }
  const bool changes = std::any_of(request_.laws.begin(), request_.laws.end(),
                                   [](const GainLaw& law) { return law.ampPercent != 100; });
  if (changes) result_.staleChunks = noted_;
}

Outcome MeasureWalk::Finish() {
  if (!CloseAfterScan() || end_ == WalkEnd::kRefused) return outcome_;
  if (end_ == WalkEnd::kCancelled) return Ended(RunOutcome::kCancelled);
  Finalise();
  return Ended(RunOutcome::kCompleted);
}

}  // namespace

Outcome MeasureFile(const std::string& path, const MeasureRequest& request, RunHost& host,
                    Measurement& result) {
  MeasureWalk walk(request, host, result);
  return walk.Run(path);
}

}  // namespace tarnwell
