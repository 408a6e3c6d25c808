#include "core/loudness/candidates.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/law/sample_laws.h"
#include "core/loudness/block_energies.h"
#include "core/loudness/loudness.h"
#include "core/loudness/meter.h"

namespace tarnwell {
namespace {

// More than the true-peak filter's history, in frames: a stretch primed with
// the frames before it measures as it does inside one pass.
constexpr size_t kPrimingFrames = 1024;
constexpr size_t kFeedBytes = 1 << 20;
constexpr size_t kFeedDepth = 4;  // blocks waiting for the meter at most
// After this much audio the candidates beyond the two on either side of the
// target are retired: half octaves apart, those four span some 6 LU or more,
// further than the loudness of a minute seldom lies from that of the whole
// file; where it does, the conversion's own measurement still catches it.
constexpr double kRetireAfterSeconds = 60;
constexpr size_t kKeptBesideTarget = 2;

// Threads that run the tasks of one step together, the caller's among them,
// and return when every task is done: candidates are independent, so a step
// is one block for every candidate.
class Crew {
 public:
  explicit Crew(size_t helpers) {
    for (size_t k = 0; k < helpers; ++k) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // fewer hands, then
      }
    }
  }
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  size_t Hands() const { return threads_.size() + 1; }

  void Run(size_t tasks, const std::function<void(size_t)>& task) {
    {
      std::lock_guard lock(mutex_);
      task_ = &task;
      tasks_ = tasks;
      next_ = 0;
      left_ = tasks;
      ++step_;
    }
    wake_.notify_all();
    Work(task, tasks);
    // No helper may still hold this step's task when the next one begins.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return left_ == 0 && busy_ == 0; });
    task_ = nullptr;
  }

 private:
  void Serve() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(size_t)>* task;
      size_t tasks;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || (step_ != seen && task_); });
        if (closing_) return;
        seen = step_;
        task = task_;
        tasks = tasks_;
        ++busy_;
      }
      Work(*task, tasks);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    }
  }

  void Work(const std::function<void(size_t)>& task, size_t tasks) {
    for (size_t k = next_++; k < tasks; k = next_++) {
      task(k);
      std::lock_guard lock(mutex_);
      if (--left_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t tasks_ = 0;
  std::atomic<size_t> next_{0};
  size_t left_ = 0;
  size_t busy_ = 0;  // helpers inside Work
  uint64_t step_ = 0;
  bool closing_ = false;
};

size_t Cores() {
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// One candidate: its mapper, the K-weighted energies of its result, and
// where asked true-peak meters for stretches of each block, each primed with
// the frames before its stretch.
class Lane {
 public:
  Lane(const SampleFormat& format, const CandidateSpec& wanted, size_t stretches)
      : format_(format),
        mapper_(wanted.law ? MakeSampleMapper(format, *wanted.law) : nullptr),
        usable_(MeasurableShape(format.channels, format.rate)) {
    if (!usable_) return;
    energies_.emplace(format.rate, BlockEnergies::Streams(format.channels, 1));
    if (!wanted.truePeak) return;
    for (size_t k = 0; k < stretches; ++k) {
      peaks_.push_back(std::make_unique<PeakMeter>(format.rate, Channels()));
    }
    // Silence before the first frame, as a fresh meter has.
    floats_.assign(kPrimingFrames * Channels(), 0.0f);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  bool retired = false;

  std::optional<double> LoudnessSoFar() const {
    return energies_ ? energies_->IntegratedLufs(0) : std::nullopt;
  }

  bool Usable() const { return usable_; }
  size_t Stretches() const { return peaks_.size(); }

  // The block mapped and decoded, after the priming frames kept from the last.
  void Decode(const unsigned char* bytes, size_t frames) {
    const size_t samples = frames * Channels();
    const unsigned char* data = bytes;
    if (mapper_) {
      scratch_.assign(bytes, bytes + frames * static_cast<size_t>(format_.blockAlign));
      mapper_->MapInPlace(scratch_.data(), scratch_.size());
      data = scratch_.data();
    }
    const size_t kept = peaks_.empty() ? 0 : kPrimingFrames * Channels();
    floats_.resize(kept + samples);
    DecodeSamples(format_, data, samples, floats_.data() + kept);
    frames_ = frames;
  }

  void Weigh() {
    if (energies_) energies_->AddInterleaved(Block(), frames_);
  }

  // Stretch `k` of the block's true peaks.
  void Peaks(size_t k) {
    const size_t from = frames_ * k / peaks_.size();
    const size_t to = frames_ * (k + 1) / peaks_.size();
    const float* start = Block() + from * Channels();
    peaks_[k]->PrimeInterleaved(start - kPrimingFrames * Channels(), kPrimingFrames);
    peaks_[k]->AddInterleaved(start, to - from);
  }

  // After every task of the block: its last frames prime the next one.
  void KeepPriming() {
    if (peaks_.empty()) return;
    const size_t kept = kPrimingFrames * Channels();
    std::copy(floats_.end() - kept, floats_.end(), floats_.begin());
    floats_.resize(kept);
  }

  CandidateFigures Figures() const {
    CandidateFigures figures;
    if (retired) return figures;
    figures.integratedLufs = LoudnessSoFar();
    double truePeak = 0;
    for (const auto& meter : peaks_) {
      for (size_t channel = 0; channel < Channels(); ++channel) {
        truePeak = std::max(truePeak, meter->TruePeak(channel));
      }
    }
    if (!peaks_.empty()) figures.truePeakDbtp = Decibels(truePeak);
    return figures;
  }

 private:
  size_t Channels() const { return static_cast<size_t>(format_.channels); }
  const float* Block() const {
    return floats_.data() + (peaks_.empty() ? 0 : kPrimingFrames * Channels());
  }

  SampleFormat format_;
  std::unique_ptr<SampleMapper> mapper_;
  const bool usable_;
  std::optional<BlockEnergies> energies_;
  std::vector<std::unique_ptr<PeakMeter>> peaks_;
  std::vector<unsigned char> scratch_;
  std::vector<float> floats_;
  size_t frames_ = 0;
};

class KWeightedCandidateMeter : public CandidateMeter {
 public:
  KWeightedCandidateMeter(const SampleFormat& format, const std::vector<CandidateSpec>& specs)
      : crew_(std::min(Cores(), TasksOf(specs)) - 1) {
    // A block of a lane's true peaks in as many stretches as there are hands.
    const size_t stretches = crew_.Hands();
    for (const CandidateSpec& wanted : specs) {
      lanes_.push_back(std::make_unique<Lane>(format, wanted, stretches));
    }
  }

  bool Usable() const override {
    return std::all_of(lanes_.begin(), lanes_.end(),
                       [](const auto& lane) { return lane->Usable(); });
  }

  void Take(const unsigned char* frames, size_t count) override {
    if (count == 0) return;
    std::vector<Lane*> live;
    for (const auto& lane : lanes_) {
      if (!lane->retired) live.push_back(lane.get());
    }
    crew_.Run(live.size(), [&](size_t k) { live[k]->Decode(frames, count); });
    // The loudness first: it is the longest task, and one state takes it.
    std::vector<std::pair<Lane*, size_t>> tasks;
    for (Lane* lane : live) tasks.push_back({lane, SIZE_MAX});
    for (Lane* lane : live) {
      for (size_t k = 0; k < lane->Stretches(); ++k) tasks.push_back({lane, k});
    }
    crew_.Run(tasks.size(), [&](size_t k) {
      const auto [lane, stretch] = tasks[k];
      stretch == SIZE_MAX ? lane->Weigh() : lane->Peaks(stretch);
    });
    for (Lane* lane : live) lane->KeepPriming();
  }

  std::vector<std::optional<double>> LoudnessSoFar() override {
    std::vector<std::optional<double>> loudness;
    for (const auto& lane : lanes_) {
      loudness.push_back(lane->retired ? std::nullopt : lane->LoudnessSoFar());
    }
    return loudness;
  }

  void Retire(size_t k) override { lanes_.at(k)->retired = true; }

  std::vector<CandidateFigures> Figures() override {
    std::vector<CandidateFigures> figures;
    for (const auto& lane : lanes_) figures.push_back(lane->Figures());
    return figures;
  }

 private:
  // A true peak costs about three times a loudness, and is cut into
  // stretches short enough to keep pace with the loudness beside it.
  static size_t TasksOf(const std::vector<CandidateSpec>& specs) {
    size_t tasks = 0;
    for (const CandidateSpec& wanted : specs) tasks += wanted.truePeak ? 8 : 1;
    return std::max<size_t>(tasks, 1);
  }

  Crew crew_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

// Whole frames to the engine; a frame split between two blocks waits for
// its rest.
class FrameFeed {
 public:
  FrameFeed(CandidateMeter& meter, int blockAlign)
      : meter_(meter), frame_(static_cast<size_t>(blockAlign)) {}
  void Take(const unsigned char* bytes, size_t size) {
    if (!carry_.empty()) {
      const size_t wanted = std::min(size, frame_ - carry_.size());
      carry_.insert(carry_.end(), bytes, bytes + wanted);
      bytes += wanted;
      size -= wanted;
      if (carry_.size() < frame_) return;
      meter_.Take(carry_.data(), 1);
      carry_.clear();
    }
    const size_t whole = size / frame_;
    meter_.Take(bytes, whole);
    carry_.assign(bytes + whole * frame_, bytes + size);
  }

 private:
  CandidateMeter& meter_;
  size_t frame_;
  std::vector<unsigned char> carry_;
};

// The reading of MeasureCandidates: the engine fed as the walk reads.
class CandidateWalk : public SampleObserver {
 public:
  CandidateWalk(const std::vector<CandidateSpec>& specs, const CandidateMeterMaker& maker,
                CandidateReading& reading, std::optional<double> target)
      : specs_(specs), maker_(maker), reading_(reading), target_(target) {}

  void Begin(const SampleFormat& format) override {
    reading_.format = format;
    meter_ = maker_(format, specs_);
    feed_ = std::make_unique<FrameFeed>(*meter_, format.blockAlign);
  }
  void Take(const unsigned char* bytes, size_t size) override {
    reading_.NotePeaks(bytes, size / static_cast<size_t>(reading_.format.BytesPerSample()));
    feed_->Take(bytes, size);
    frames_ += size / static_cast<size_t>(reading_.format.blockAlign);
    if (target_ && !retired_ && frames_ >= kRetireAfterSeconds * reading_.format.rate) {
      RetireFarOnes();
    }
  }
  bool Usable() const { return !meter_ || meter_->Usable(); }
  bool Began() const { return meter_ != nullptr; }
  std::vector<CandidateFigures> Figures() { return meter_->Figures(); }

 private:
  // The candidates grow louder in order: all but the kept ones and the two
  // on either side of the target are retired.
  void RetireFarOnes() {
    retired_ = true;
    const std::vector<std::optional<double>> loudness = meter_->LoudnessSoFar();
    size_t below = 0;  // candidates quieter than the target so far
    for (const std::optional<double>& lufs : loudness) below += !lufs || *lufs < *target_;
    for (size_t k = 0; k < loudness.size(); ++k) {
      const bool near = k + kKeptBesideTarget >= below && k < below + kKeptBesideTarget;
      if (!specs_[k].kept && !near) meter_->Retire(k);
    }
  }

  const std::vector<CandidateSpec>& specs_;
  const CandidateMeterMaker& maker_;
  CandidateReading& reading_;
  std::optional<double> target_;
  std::unique_ptr<CandidateMeter> meter_;
  std::unique_ptr<FrameFeed> feed_;
  uint64_t frames_ = 0;
  bool retired_ = false;
};

}  // namespace

std::unique_ptr<CandidateMeter> MakeCandidateMeter(const SampleFormat& format,
                                                   const std::vector<CandidateSpec>& specs) {
  return std::make_unique<KWeightedCandidateMeter>(format, specs);
}

void CandidateReading::NotePeaks(const unsigned char* bytes, size_t samples) {
  std::vector<float> floats(samples);
  DecodeSamples(format, bytes, samples, floats.data());
  const size_t width = static_cast<size_t>(format.BytesPerSample());
  for (size_t k = 0; k < samples; ++k) {
    if (floats[k] > high_) {
      high_ = floats[k];
      highest_.assign(bytes + k * width, bytes + (k + 1) * width);
    } else if (floats[k] < low_) {
      low_ = floats[k];
      lowest_.assign(bytes + k * width, bytes + (k + 1) * width);
    }
  }
}

std::optional<double> CandidateReading::SamplePeakAt(const GainLaw& law) const {
  std::vector<unsigned char> peaks = highest_;
  peaks.insert(peaks.end(), lowest_.begin(), lowest_.end());
  if (peaks.empty()) return std::nullopt;
  MakeSampleMapper(format, law)->MapInPlace(peaks.data(), peaks.size());
  const size_t samples = peaks.size() / static_cast<size_t>(format.BytesPerSample());
  float mapped[2] = {};
  DecodeSamples(format, peaks.data(), samples, mapped);
  return Decibels(std::max(std::fabs(mapped[0]), std::fabs(mapped[1])));
}

Outcome MeasureCandidates(const std::string& path, ShapeRules rules,
                          const std::vector<CandidateSpec>& specs, RunHost& host,
                          CandidateReading& reading, std::optional<double> target,
                          const CandidateMeterMaker& maker) {
  reading = CandidateReading{};
  CandidateWalk walk(specs, maker, reading, target);
  MeasureRequest request;
  request.source = false;
  request.rules = rules;
  request.observer = &walk;
  Measurement measured;
  Outcome outcome = MeasureFile(path, request, host, measured);
  if (outcome != RunOutcome::kCompleted) return outcome;
  if (!walk.Usable()) {
    outcome = Outcome::Failed(Reason::kShape);
    outcome.shape.problem = ShapeProblem::kLoudnessRate;
    outcome.shape.format = reading.format;
    host.Report(outcome);
    return outcome;
  }
  if (walk.Began()) reading.figures = walk.Figures();
  if (reading.figures.size() != specs.size()) reading.figures.assign(specs.size(), {});
  return outcome;
}

// The written samples on their way to the engine, on a thread of its own.
class ResultMeter::Feed {
 public:
  Feed(std::unique_ptr<CandidateMeter> meter, int blockAlign)
      : meter_(std::move(meter)), frames_(*meter_, blockAlign) {
    try {
      thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
      // Measured in turn, then.
    }
  }
  ~Feed() { Close(); }

  void Take(const unsigned char* bytes, size_t size) {
    gathering_.insert(gathering_.end(), bytes, bytes + size);
    if (gathering_.size() >= kFeedBytes) Send();
  }

  std::vector<CandidateFigures> Figures() {
    Send();
    Close();
    return meter_->Figures();
  }

 private:
  void Send() {
    if (gathering_.empty()) return;
    if (!thread_.joinable()) {
      frames_.Take(gathering_.data(), gathering_.size());
      gathering_.clear();
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kFeedDepth; });
    waiting_.push_back(std::move(gathering_));
    gathering_ = {};
    ready_.notify_one();
  }

  void Serve() {
    for (;;) {
      std::vector<unsigned char> block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_one();
      }
      frames_.Take(block.data(), block.size());
    }
  }

  void Close() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  std::unique_ptr<CandidateMeter> meter_;
  FrameFeed frames_;
  std::vector<unsigned char> gathering_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<unsigned char>> waiting_;
  bool closing_ = false;
};

ResultMeter::ResultMeter(Keeps keeps, CandidateMeterMaker maker)
    : keeps_(std::move(keeps)), maker_(std::move(maker)) {}

ResultMeter::~ResultMeter() = default;

void ResultMeter::Begin(const SampleFormat& format) {
  feed_ = std::make_unique<Feed>(maker_(format, {CandidateSpec{std::nullopt, true}}),
                                 format.blockAlign);
}

void ResultMeter::Take(const unsigned char* bytes, size_t size) {
  if (feed_) feed_->Take(bytes, size);
}

bool ResultMeter::KeepsResult() {
  figures_ = feed_ ? feed_->Figures().at(0) : CandidateFigures{};
  feed_.reset();
  return keeps_(*figures_);
}

}  // namespace tarnwell
