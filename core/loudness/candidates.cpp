#include "core/loudness/candidates.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/kernels/sample_mappers.h"
#include "core/loudness/block_energies.h"
#include "core/loudness/lane.h"
#include "core/loudness/loudness.h"
#include "core/loudness/meter.h"
#include "platform/executor.h"

namespace tarnwell {
namespace {

// More than the true-peak filter's history, in frames: a stretch primed with
// the frames before it measures as it does inside one pass.
constexpr size_t kPrimingFrames = 1024;
constexpr size_t kFeedBytes = 1 << 20;
// After this much audio the candidates beyond the two on either side of the
// target are retired: half octaves apart, those four span some 6 LU or more,
// further than the loudness of the first seconds mostly lies from that of
// the whole file; where it does, the search measures candidates inside the
// wider bracket left, and the conversion's own measurement still catches it.
constexpr double kRetireAfterSeconds = 10;
constexpr size_t kKeptBesideTarget = 2;

// One candidate: its lane, and where asked true-peak meters for stretches
// of each block, each primed with the frames before its stretch. Its
// K-weighted energies are measured with those of other candidates in one
// engine (a LaneGroup).
class Candidate {
 public:
  Candidate(const SampleFormat& format, const CandidateSpec& wanted, size_t stretches)
      : usable_(MeasurableShape(format.channels, format.rate)),
        lane_(format, wanted.law ? &*wanted.law : nullptr, wanted.dualMono,
              usable_ && wanted.truePeak ? kPrimingFrames : 0) {
    if (!usable_ || !wanted.truePeak) return;
    for (size_t k = 0; k < stretches; ++k) {
      if (!wanted.boundOnly) peaks_.push_back(std::make_unique<PeakMeter>(format.rate, Channels()));
      bounds_.push_back(std::make_unique<PeakBoundMeter>(Channels()));
    }
  }
  Candidate(const Candidate&) = delete;
  Candidate& operator=(const Candidate&) = delete;

  bool retired = false;

  const std::vector<double>& Weights() const { return lane_.Weights(); }

  bool Usable() const { return usable_; }
  size_t Stretches() const { return bounds_.size(); }

  void Decode(const unsigned char* bytes, size_t frames) { lane_.Decode(bytes, frames); }
  const float* Block() const { return lane_.Block(); }

  // Stretch `k` of the block's true peaks.
  void Peaks(size_t k) {
    const size_t frames = lane_.Frames();
    const size_t from = frames * k / bounds_.size();
    const size_t to = frames * (k + 1) / bounds_.size();
    const float* start = Block() + from * Channels();
    if (!peaks_.empty()) {
      peaks_[k]->PrimeInterleaved(start - kPrimingFrames * Channels(), kPrimingFrames);
      peaks_[k]->AddInterleaved(start, to - from);
    }
    bounds_[k]->PrimeInterleaved(start - kPrimingFrames * Channels(), kPrimingFrames);
    bounds_[k]->AddInterleaved(start, to - from);
  }

  // After every task of the block.
  void KeepPriming() { lane_.KeepPriming(); }

  CandidateFigures Figures() const {
    CandidateFigures figures;
    if (retired) return figures;
    double truePeak = 0;
    for (const auto& meter : peaks_) {
      for (size_t channel = 0; channel < Channels(); ++channel) {
        truePeak = std::max(truePeak, meter->TruePeak(channel));
      }
    }
    if (bounds_.empty()) return figures;
    if (!peaks_.empty()) figures.truePeakDbtp = Decibels(truePeak);
    // The stretches' points, and the decay after the last frame kept.
    PeakBoundMeter end(Channels());
    end.PrimeInterleaved(lane_.Primed(), kPrimingFrames);
    double bound = 0;
    for (size_t channel = 0; channel < Channels(); ++channel) {
      bound = std::max(bound, end.EndedBound(channel));
      for (const auto& meter : bounds_) bound = std::max(bound, meter->Bound(channel));
    }
    figures.truePeakBoundDbtp = Decibels(bound);
    return figures;
  }

 private:
  size_t Channels() const { return lane_.Channels(); }

  const bool usable_;
  Lane lane_;
  std::vector<std::unique_ptr<PeakMeter>> peaks_;
  std::vector<std::unique_ptr<PeakBoundMeter>> bounds_;
};

class KWeightedCandidateMeter : public CandidateMeter {
 public:
  KWeightedCandidateMeter(const SampleFormat& format, const std::vector<CandidateSpec>& specs)
      : hands_(std::min(platform::UsableCores(), TasksOf(specs))) {
    // A block of a lane's true peaks in as many stretches as there are hands.
    const size_t stretches = hands_;
    for (const CandidateSpec& wanted : specs) {
      lanes_.push_back(std::make_unique<Candidate>(format, wanted, stretches));
    }
    if (Usable()) FormGroups(format.rate);
  }

  bool Usable() const override {
    return std::all_of(lanes_.begin(), lanes_.end(),
                       [](const auto& lane) { return lane->Usable(); });
  }

  void Take(const unsigned char* frames, size_t count) override {
    if (count == 0) return;
    std::vector<Candidate*> live;
    for (const auto& lane : lanes_) {
      if (!lane->retired) live.push_back(lane.get());
    }
    if (regroup_) Regroup();
    Step(live.size(), [&](size_t k) { live[k]->Decode(frames, count); });
    // The loudness first: it is the longest task, and one state takes each
    // group.
    std::vector<std::pair<Candidate*, size_t>> tasks;
    for (size_t g = 0; g < groups_.size(); ++g) tasks.push_back({nullptr, g});
    for (Candidate* lane : live) {
      for (size_t k = 0; k < lane->Stretches(); ++k) tasks.push_back({lane, k});
    }
    Step(tasks.size(), [&](size_t k) {
      const auto [lane, index] = tasks[k];
      lane ? lane->Peaks(index) : Weigh(groups_[index], count);
    });
    for (Candidate* lane : live) lane->KeepPriming();
  }

  std::vector<std::optional<double>> LoudnessSoFar() override {
    std::vector<std::optional<double>> loudness;
    for (size_t k = 0; k < lanes_.size(); ++k) loudness.push_back(LoudnessOf(k));
    return loudness;
  }

  void Retire(size_t k) override {
    lanes_.at(k)->retired = true;
    regroup_ = true;
  }

  std::vector<CandidateFigures> Figures() override {
    std::vector<CandidateFigures> figures;
    for (size_t k = 0; k < lanes_.size(); ++k) {
      figures.push_back(lanes_[k]->Figures());
      if (!lanes_[k]->retired) figures.back().integratedLufs = LoudnessOf(k);
    }
    return figures;
  }

  std::vector<LoudnessBlocks> Blocks() override {
    std::vector<LoudnessBlocks> blocks(lanes_.size());
    for (size_t k = 0; k < lanes_.size(); ++k) {
      if (lanes_[k]->retired || groups_.empty()) continue;
      const auto [g, s] = place_[k];
      const BlockEnergies& energies = *groups_[g].energies;
      const double frames = static_cast<double>(energies.StepFrames());
      for (const double energy : energies.StepEnergies(s))
        blocks[k].stepMeans.push_back(energy / frames);
    }
    return blocks;
  }

 private:
  // Tasks independent of each other, on up to `hands_` threads.
  void Step(size_t tasks, const std::function<void(size_t)>& task) {
    platform::Executor::Shared().ForEach(tasks, hands_, task);
  }

  // A true peak costs about three times a loudness, and is cut into
  // stretches short enough to keep pace with the loudness beside it.
  static size_t TasksOf(const std::vector<CandidateSpec>& specs) {
    size_t tasks = 0;
    for (const CandidateSpec& wanted : specs) tasks += wanted.truePeak ? 8 : 1;
    return std::max<size_t>(tasks, 1);
  }

  // Candidates whose K-weighted energies one engine measures side by side,
  // in one vector where the processor has it wide enough: the filter waits
  // on its own last output, so lanes side by side cost little more than one.
  // As many groups as there are hands, or candidates if fewer.
  struct LaneGroup {
    std::vector<size_t> lanes;
    std::optional<BlockEnergies> energies;
  };

  void FormGroups(uint32_t rate) {
    rate_ = rate;
    const size_t count = std::min(hands_, lanes_.size());
    groups_.assign(count, {});
    place_.assign(lanes_.size(), {});
    for (size_t k = 0; k < lanes_.size(); ++k) {
      LaneGroup& group = groups_[k % count];
      place_[k] = {k % count, group.lanes.size()};
      group.lanes.push_back(k);
    }
    for (LaneGroup& group : groups_) {
      std::vector<LaneRole> roles;
      for (size_t s = 0; s < group.lanes.size(); ++s) {
        for (const double weight : lanes_[group.lanes[s]]->Weights()) roles.push_back({s, weight});
      }
      group.energies.emplace(rate, std::move(roles));
    }
  }

  // The candidates still measured, gathered into as many groups as suit them.
  void Regroup() {
    regroup_ = false;
    std::vector<size_t> live;
    for (size_t k = 0; k < lanes_.size(); ++k) {
      if (!lanes_[k]->retired) live.push_back(k);
    }
    const size_t count = std::min(hands_, live.size());
    std::vector<LaneGroup> regrouped(count);
    std::vector<std::vector<BlockEnergies::StreamOf>> gathered(count);
    std::vector<std::pair<size_t, size_t>> place(lanes_.size());
    for (size_t n = 0; n < live.size(); ++n) {
      const size_t k = live[n];
      const auto [g, s] = place_[k];
      place[k] = {n % count, regrouped[n % count].lanes.size()};
      regrouped[n % count].lanes.push_back(k);
      gathered[n % count].push_back({&*groups_[g].energies, s});
    }
    for (size_t g = 0; g < count; ++g) {
      regrouped[g].energies.emplace(BlockEnergies::Gather(rate_, gathered[g]));
    }
    groups_ = std::move(regrouped);
    place_ = std::move(place);
  }

  void Weigh(LaneGroup& group, size_t count) {
    std::vector<const float*> streams;
    for (const size_t k : group.lanes) streams.push_back(lanes_[k]->Block());
    group.energies->AddStreams(streams.data(), count);
  }

  std::optional<double> LoudnessOf(size_t k) const {
    if (lanes_[k]->retired || groups_.empty()) return std::nullopt;
    const auto [g, s] = place_[k];
    return groups_[g].energies->IntegratedLufs(s);
  }

  const size_t hands_;
  std::vector<std::unique_ptr<Candidate>> lanes_;
  uint32_t rate_ = 0;
  std::vector<LaneGroup> groups_;
  std::vector<std::pair<size_t, size_t>> place_;  // per lane: its group and its stream there
  bool regroup_ = false;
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
    reading_.frames = frames_;
    if (target_ && !retired_ && frames_ >= kRetireAfterSeconds * reading_.format.rate) {
      RetireFarOnes();
    }
  }
  bool Usable() const { return !meter_ || meter_->Usable(); }
  bool Began() const { return meter_ != nullptr; }
  std::vector<CandidateFigures> Figures() { return meter_->Figures(); }
  std::vector<LoudnessBlocks> Blocks() { return meter_->Blocks(); }

 private:
  // All but the kept ones and the two on either side of every place where
  // the loudness so far crosses the target (it need not grow with N
  // everywhere), or of the candidate nearest it where none does, are retired.
  void RetireFarOnes() {
    retired_ = true;
    const std::vector<std::optional<double>> loudness = meter_->LoudnessSoFar();
    const size_t count = loudness.size();
    std::vector<double> above(count);  // the loudness so far above the target
    for (size_t k = 0; k < count; ++k) above[k] = loudness[k].value_or(-HUGE_VAL) - *target_;
    std::vector<bool> near(count, false);
    const auto keepAround = [&](size_t low, size_t high) {
      const size_t from = low >= kKeptBesideTarget - 1 ? low + 1 - kKeptBesideTarget : 0;
      for (size_t k = from; k < std::min(count, high + kKeptBesideTarget); ++k) near[k] = true;
    };
    bool crossed = false;
    for (size_t k = 0; k + 1 < count; ++k) {
      if ((above[k] <= 0) != (above[k + 1] <= 0)) {
        keepAround(k, k + 1);
        crossed = true;
      }
    }
    if (!crossed && count > 0) {
      size_t nearest = 0;
      for (size_t k = 1; k < count; ++k) {
        if (std::fabs(above[k]) < std::fabs(above[nearest])) nearest = k;
      }
      keepAround(nearest, nearest);
    }
    for (size_t k = 0; k < count; ++k) {
      if (!specs_[k].kept && !near[k]) meter_->Retire(k);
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
  if (walk.Began()) {
    reading.figures = walk.Figures();
    reading.blocks = walk.Blocks();
  }
  if (reading.figures.size() != specs.size()) reading.figures.assign(specs.size(), {});
  return outcome;
}

// The written samples on their way to the engine: each block measured on
// one of the process's threads while the next one is gathered.
class ResultMeter::Feed {
 public:
  Feed(std::unique_ptr<CandidateMeter> meter, int blockAlign)
      : meter_(std::move(meter)), frames_(*meter_, blockAlign) {}
  ~Feed() { measuring_.Wait(); }

  void Take(const unsigned char* bytes, size_t size) {
    gathering_.insert(gathering_.end(), bytes, bytes + size);
    if (gathering_.size() >= kFeedBytes) Send();
  }

  std::vector<CandidateFigures> Figures() {
    Send();
    measuring_.Wait();
    return meter_->Figures();
  }

 private:
  void Send() {
    if (gathering_.empty()) return;
    measuring_.Wait();  // the engine takes the blocks in order
    sent_.swap(gathering_);
    gathering_.clear();
    measuring_ =
        platform::Executor::Shared().Beside([this] { frames_.Take(sent_.data(), sent_.size()); });
  }

  std::unique_ptr<CandidateMeter> meter_;
  FrameFeed frames_;
  std::vector<unsigned char> gathering_;
  std::vector<unsigned char> sent_;  // the block being measured
  platform::Executor::Pending measuring_;
};

ResultMeter::ResultMeter(Keeps keeps, CandidateMeterMaker maker, bool dualMono)
    : keeps_(std::move(keeps)), maker_(std::move(maker)), dualMono_(dualMono) {}

ResultMeter::~ResultMeter() = default;

void ResultMeter::Begin(const SampleFormat& format) {
  feed_ = std::make_unique<Feed>(
      maker_(format, {CandidateSpec{std::nullopt, true, false, dualMono_}}), format.blockAlign);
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
