#include "core/loudness/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/kernels/loudness_forms.h"
#include "core/kernels/sample_mappers.h"
#include "core/loudness/block_energies.h"
#include "core/loudness/lane.h"
#include "core/riff/chunk_walker.h"
#include "core/run/run_base.h"
#include "core/samples/codec.h"
#include "platform/executor.h"
#include "platform/files.h"

namespace tarnwell {

bool BextHasLoudness(const unsigned char* body, size_t size) {
  // Version at 346; LoudnessValue, LoudnessRange, MaxTruePeakLevel,
  // MaxMomentaryLoudness and MaxShortTermLoudness as five 16-bit words at 412.
  constexpr size_t kVersionAt = 346;
  constexpr size_t kLoudnessAt = 412;
  constexpr size_t kLoudnessWords = 5;
  if (size < kLoudnessAt + 2 * kLoudnessWords) return false;
  const int version = Word16At(body + kVersionAt, ByteOrder::kLittle);
  if (version < 2) return false;
  // Writers leave the fields all zero or all 0x7FFF when they did not measure.
  bool allZero = true, allUnset = true;
  for (size_t k = 0; k < kLoudnessWords; ++k) {
    const int word = Word16At(body + kLoudnessAt + 2 * k, ByteOrder::kLittle);
    allZero = allZero && word == 0;
    allUnset = allUnset && word == 0x7FFF;
  }
  return !allZero && !allUnset;
}

namespace {

using platform::FileClose;
using platform::FileRead;

constexpr int64_t kBlockBytes = 1 << 20;
// PEAK and ID3 chunks up to this are read whole to tell what they say.
constexpr uint64_t kLargestReadNoted = 1 << 20;
// Frames mapped, decoded and measured at a time, so that they stay in the
// cache between the steps.
constexpr size_t kSliceFrames = 4096;

// Samples to floats at full scale 1.0; what is not a finite number counts as
// silence, so that one bad sample does not void the whole file's figures.
// Every sample fits 32 bits, whose conversion to float rounds as that of
// the 64-bit value would, and vectorises; 24-bit samples in the widest
// form the processor has.
template <int Bits>
void DecodeIntegers(const unsigned char* p, size_t samples, float* out) {
  if constexpr (Bits == 24) {
    WidestDecode24()(p, samples, out);
  } else {
    constexpr float kScale = 1.0f / static_cast<float>(int64_t{1} << (Bits - 1));
    for (size_t k = 0; k < samples; ++k) {
      const int32_t value = static_cast<int32_t>(IntegerSampleAt<Bits>(p + Bits / 8 * k));
      out[k] = static_cast<float>(value) * kScale;
    }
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

// One thing measured and its meter: the knees counted where a law maps.
class MeteredLane {
 public:
  MeteredLane(const SampleFormat& format, const GainLaw* law, bool dualMono, bool peaks = true)
      : lane_(format, law, dualMono),
        knees_(format, law ? law->ampPercent : 100),
        ampPercent_(law ? law->ampPercent : 100),
        meter_(format.channels, format.rate, lane_.Weights()) {
    if (!peaks) meter_.SkipPeaks();
  }

  bool Usable() const { return meter_.Usable(); }

  // The stream's frames in order.
  void Take(const unsigned char* bytes, size_t frames) {
    const size_t frameBytes = static_cast<size_t>(lane_.Format().blockAlign);
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(frames - done, kSliceFrames);
      const unsigned char* slice = bytes + done * frameBytes;
      const size_t samples = n * lane_.Channels();
      if (lane_.Maps()) above_ += knees_.Count(slice, samples);
      meter_.Add(lane_.Decode(slice, n), n);
      samples_ += samples;
      done += n;
    }
  }

  LawFigures Result(bool withBlocks) const {
    LawFigures result;
    result.ampPercent = ampPercent_;
    result.figures = meter_.Figures();
    if (withBlocks) result.blocks = meter_.Blocks();
    if (samples_ > 0) result.aboveKneePercent = 100.0 * static_cast<double>(above_) / samples_;
    return result;
  }

 private:
  Lane lane_;
  KneeCounter knees_;
  double ampPercent_;
  LoudnessMeter meter_;
  uint64_t above_ = 0;
  uint64_t samples_ = 0;
};

// Every lane takes the block, side by side on the process's threads.
void FeedLanes(std::vector<std::unique_ptr<MeteredLane>>& lanes, const unsigned char* bytes,
               size_t frames) {
  platform::Executor::Shared().ForEach(lanes.size(), lanes.size(),
                                       [&](size_t k) { lanes[k]->Take(bytes, frames); });
}

class MeasureWalk : RunBase, ChunkVisitor {
 public:
  MeasureWalk(const MeasureRequest& request, RunHost& host, Measurement& result)
      : RunBase(host), request_(request), result_(result) {}
  Outcome Run(const std::string& path);

 private:
  void OnHeader(const ChunkHeader& chunk, uint64_t offset) override;
  int OnFormat(const ChunkHeader& chunk) override { return ReadFormat(chunk); }
  int OnData(const ChunkHeader& chunk) override { return MeasureData(chunk.size); }
  int OnOther(const ChunkHeader& chunk) override;
  int ReadFormat(const ChunkHeader& chunk);
  int StartLanes(const SampleFormat& format);
  int ReadNoted(const ChunkHeader& chunk);
  int MeasureData(uint64_t size);
  int MeasureStretch(uint64_t size);
  void Finalise();
  Outcome Finish();

  const MeasureRequest& request_;
  Measurement& result_;
  bool haveFormat_ = false;
  std::vector<std::unique_ptr<MeteredLane>> lanes_;
  std::vector<size_t> slots_;  // the lane of the source (if asked) and of each law
  // Each kind once, however many chunks of it the file holds.
  void Note(const std::string& id) {
    if (std::find(noted_.begin(), noted_.end(), id) == noted_.end()) noted_.push_back(id);
  }
  std::vector<std::string> noted_;  // chunks with figures of their own
};

Outcome MeasureWalk::Run(const std::string& path) {
  result_ = Measurement{};
  host_.ClearCancel();
  host_.SetBarPosition(0);
  host_.SetPercentText("0%");
  host_.ShowStep(RunStep::kMeasuring);
  host_.ShowProgress();
  if (!OpenSource(path)) return outcome_;
  if (!StartWalk({.formats = PolicyOf(request_.rules)})) return outcome_;
  WalkChunks(*this);
  if (end_ == WalkEnd::kEndOfSource && !haveFormat_) {
    Refuse(ShapeProblem::kNoFormatChunk);
  }
  return Finish();
}

void MeasureWalk::OnHeader(const ChunkHeader& chunk, uint64_t offset) {
  if (result_.chunks.size() < kListedChunks) {
    result_.chunks.push_back({std::string(chunk.id, 4), offset, chunk.size});
  } else {
    ++result_.chunksNotListed;
  }
}

int MeasureWalk::OnOther(const ChunkHeader& chunk) {
  return MayStoreFigures(chunk) ? ReadNoted(chunk) : Pass(chunk.size);
}

// The first format chunk decides how the samples are read.
int MeasureWalk::ReadFormat(const ChunkHeader& chunk) {
  if (haveFormat_) return Pass(chunk.size);
  if (const std::optional<ShapeRefusal> refusal = Formats().RefusalOfSize(chunk.size)) {
    return Refuse(*refusal);
  }
  unsigned char body[kLargestFormat];
  if (!ReadAll(body, static_cast<int64_t>(chunk.size))) return -1;
  FormatReading reading = JudgeFormat(body, chunk.size);
  if (!reading.format) return Refuse(std::move(reading.refusal));
  return StartLanes(*reading.format);
}

// One lane per distinct stream: a law that leaves the samples as they are
// shares the source's lane.
int MeasureWalk::StartLanes(const SampleFormat& format) {
  haveFormat_ = true;
  result_.format = format;
  if (request_.observer) request_.observer->Begin(format);
  const auto shared = [&](const GainLaw& law) {
    return request_.source && LeavesSamplesAsTheyAre(format, law);
  };
  if (request_.source) {
    lanes_.push_back(std::make_unique<MeteredLane>(format, nullptr, request_.dualMono));
    slots_.push_back(0);
  }
  for (const GainLaw& law : request_.laws) {
    if (shared(law)) {
      slots_.push_back(0);
      continue;
    }
    slots_.push_back(lanes_.size());
    lanes_.push_back(
        std::make_unique<MeteredLane>(format, &law, request_.dualMono, request_.lawPeaks));
  }
  for (const std::unique_ptr<MeteredLane>& lane : lanes_) {
    if (!lane->Usable()) {
      ShapeRefusal refusal;
      refusal.problem = ShapeProblem::kLoudnessRate;
      refusal.format = format;
      return Refuse(refusal);
    }
  }
  return 0;
}

// Chunks that carry figures of the samples: read far enough to tell what
// they say (the whole of a small one), the rest passed over.
int MeasureWalk::ReadNoted(const ChunkHeader& chunk) {
  const uint64_t limit = chunk.Is("bext")   ? kBextLoudnessEnd
                         : chunk.Is("levl") ? kLevlHeaderBytes
                                            : kLargestReadNoted;
  const uint64_t prefix = std::min<uint64_t>(chunk.size, limit);
  std::vector<unsigned char> body(static_cast<size_t>(prefix));
  const uint64_t offset = position_;
  if (!ReadAll(body.data(), static_cast<int64_t>(prefix))) return -1;
  StoredChunk stored;
  stored.id = std::string(chunk.id, 4);
  stored.offset = offset;
  if (chunk.Is("bext")) {
    if (!BextHasLoudness(body.data(), body.size())) return Pass(chunk.size - prefix);
    stored.bext = ReadBextLoudness(body.data(), body.size());
  } else if (chunk.Is("PEAK")) {
    stored.peaks = ReadPeakChunk(body.data(), body.size(), result_.format.channels);
  } else if (!chunk.Is("levl")) {
    stored.tags = ReplayGainTags(body.data(), body.size());
    if (stored.tags.empty()) return Pass(chunk.size - prefix);
  }
  Note(stored.id);
  // Listed up to the bound the chunks are listed to, so that a file of
  // millions of them costs no memory for each.
  if (result_.stored.size() < kListedChunks) result_.stored.push_back(std::move(stored));
  return Pass(chunk.size - prefix);
}

int MeasureWalk::MeasureData(uint64_t size) {
  if (!haveFormat_) {
    return Refuse(ShapeProblem::kDataBeforeFormat);
  }
  return MeasureStretch(size);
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
    // The lanes and the observer read samples in WAVE's layout.
    SwapLayout(block.get(), static_cast<size_t>(frames * frame), result_.format);
    FeedLanes(lanes_, block.get(), static_cast<size_t>(frames));
    if (request_.observer)
      request_.observer->Take(block.get(), static_cast<size_t>(frames * frame));
    result_.frames += static_cast<uint64_t>(frames);
    if (got < length) {
      if (got >= 0) NoteMissing(size, remaining + static_cast<uint64_t>(length - got));
      return -1;
    }
    if (AfterStep() != 0) return -1;
    ShowDataProgress(size, remaining);
  }
  return 0;
}

void MeasureWalk::Finalise() {
  result_.durationSeconds = static_cast<double>(result_.frames) / result_.format.rate;
  size_t slot = 0;
  if (request_.source) {
    LawFigures source = lanes_[slots_[slot++]]->Result(request_.keepBlocks);
    result_.source = std::move(source.figures);
    result_.sourceBlocks = std::move(source.blocks);
  }
  for (const GainLaw& law : request_.laws) {
    LawFigures figures = lanes_[slots_[slot++]]->Result(request_.keepBlocks);
    figures.ampPercent = law.ampPercent;
    result_.after.push_back(std::move(figures));
  }
  const bool changes = std::any_of(request_.laws.begin(), request_.laws.end(),
                                   [](const GainLaw& law) { return law.ampPercent != 100; });
  if (changes) result_.staleChunks = noted_;
}

Outcome MeasureWalk::Finish() {
  NoteScanEnd();
  if (!CloseAfterScan() || end_ == WalkEnd::kRefused) return outcome_;
  if (end_ == WalkEnd::kCancelled) return Ended(RunOutcome::kCancelled);
  Finalise();
  return Ended(RunOutcome::kCompleted);
}

}  // namespace

void DecodeSamples(const SampleFormat& format, const unsigned char* bytes, size_t samples,
                   float* out) {
  Decode(format, bytes, samples, out);
}

Outcome MeasureFile(const std::string& path, const MeasureRequest& request, RunHost& host,
                    Measurement& result) {
  MeasureWalk walk(request, host, result);
  return walk.Run(path);
}

}  // namespace tarnwell
