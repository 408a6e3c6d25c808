#include "core/loudness/target.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/law/amp_text.h"
#include "platform/numbers.h"

namespace tarnwell {
namespace {

// Half octaves from 12.5 (2^-3 of 100) to 3200 (2^5).
constexpr int kHalfOctaves = 16;
constexpr int kSourceCandidate = 6;  // N = 100
// Where the ceiling is aimed at: inside its tolerance, off its edge.
constexpr double kCeilingAim = kTargetTolerance / 2;
// A bracket wider than this (in dB of gain) lost the candidates between: the
// first seconds showed them far from the target, and the file then changed.
constexpr double kWidestBracket = 1.5 * 3.0103;
// Candidates measured inside such a bracket, before any conversion.
constexpr int kGapCandidates = 8;

// A figure (a loudness, or the overs of the true peak) at a gain.
struct Point {
  double gain = 0;
  double value = 0;
};

// Sorted by gain; a point at a gain already there replaces the one there
// (a result measured at a candidate's N).
void AddPoint(std::vector<Point>& points, double gain, double value) {
  for (Point& point : points) {
    if (point.gain == gain) {
      point.value = value;
      return;
    }
  }
  points.push_back({gain, value});
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.gain < b.gain; });
}

// The loudness of the result against the gain, through measured points: a
// monotone cubic between them (it never overshoots, so the root between two
// points that bracket the target is the only one), one decibel for one
// beyond the quietest, where the law is linear.
class LoudnessCurve {
 public:
  void Add(double gain, double lufs) { AddPoint(points_, gain, lufs); }

  // The first two neighbouring points, from the quietest gain up, whose
  // loudness lies on either side of `lufs`: the loudness need not grow with
  // N everywhere (a DC offset under a tone rises, then falls).
  std::optional<size_t> Crossing(double lufs) const {
    for (size_t k = 0; k + 1 < points_.size(); ++k) {
      const double a = points_[k].value - lufs, b = points_[k + 1].value - lufs;
      if ((a <= 0 && b >= 0) || (a >= 0 && b <= 0)) return k;
    }
    return std::nullopt;
  }

  // The gains of the two points that bracket `lufs`; nothing beyond them.
  std::optional<std::pair<double, double>> Bracket(double lufs) const {
    const std::optional<size_t> k = Crossing(lufs);
    if (!k) return std::nullopt;
    return std::pair(points_[*k].gain, points_[*k + 1].gain);
  }

  // The point whose loudness is nearest `lufs`.
  const Point& Nearest(double lufs) const {
    return *std::min_element(points_.begin(), points_.end(),
                             [lufs](const Point& a, const Point& b) {
                               return std::fabs(a.value - lufs) < std::fabs(b.value - lufs);
                             });
  }

  // The gain whose loudness is `lufs`, within [lowest, highest]: between the
  // points of the first crossing, one decibel for one below the quietest
  // point where the curve rises from it, or the nearest point's gain.
  double GainFor(double lufs, double lowest, double highest) const {
    const size_t n = points_.size();
    if (const std::optional<size_t> crossing = Crossing(lufs)) {
      const size_t k = *crossing;
      const bool rising = points_[k + 1].value >= points_[k].value;
      double low = points_[k].gain, high = points_[k + 1].gain;
      for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        ((At(k, middle) < lufs) == rising ? low : high) = middle;
      }
      return (low + high) / 2;
    }
    const bool risesFromTheBottom = n < 2 || points_[1].value >= points_[0].value;
    if (lufs < points_[0].value && risesFromTheBottom)
      return std::max(lowest, points_[0].gain - (points_[0].value - lufs));
    if (lufs > points_[n - 1].value && Nearest(lufs).gain == points_[n - 1].gain) return highest;
    return Nearest(lufs).gain;
  }

  bool Empty() const { return points_.empty(); }

 private:
  double Secant(size_t k) const {
    return (points_[k + 1].value - points_[k].value) / (points_[k + 1].gain - points_[k].gain);
  }
  // Fritsch and Carlson's slopes: no overshoot between monotone points.
  double Slope(size_t k) const {
    const size_t n = points_.size();
    if (n < 2) return 1;
    if (k == 0) return Secant(0);
    if (k == n - 1) return Secant(n - 2);
    const double before = Secant(k - 1), after = Secant(k);
    if (before * after <= 0) return 0;
    const double h0 = points_[k].gain - points_[k - 1].gain;
    const double h1 = points_[k + 1].gain - points_[k].gain;
    const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
    return (w0 + w1) / (w0 / before + w1 / after);
  }
  double At(size_t k, double gain) const {
    const Point& a = points_[k];
    const Point& b = points_[k + 1];
    const double h = b.gain - a.gain;
    const double t = (gain - a.gain) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a.value + (t3 - 2 * t2 + t) * h * Slope(k) +
           (-2 * t3 + 3 * t2) * b.value + (t3 - t2) * h * Slope(k + 1);
  }

  std::vector<Point> points_;
};

class Search {
 public:
  Search(const TargetRequest& request, const CandidatePass& candidates, const ResultPass& result)
      : request_(request), candidates_(candidates), result_(result) {}

  TargetResult Run() {
    const std::vector<Candidate> first = FirstCandidates(request_);
    ++found_.passes;
    const std::optional<CandidatesRead> read = candidates_(first);
    if (!read || read->figures.size() != first.size()) return Ended(TargetVerdict::kStopped);
    samplePeakAt_ = read->samplePeakAt;
    if (!read->figures[kSourceCandidate].integratedLufs) {
      return Ended(read->tooShort ? TargetVerdict::kTooShort : TargetVerdict::kSilent);
    }
    Learn(first, read->figures);
    NoteOver(first[kSourceCandidate].amp, read->figures[kSourceCandidate]);
    if (const std::optional<TargetVerdict> refused = OutOfReach()) {
      return Ended(*refused);
    }
    std::string amp = Choose();
    if (const std::optional<std::vector<Candidate>> gap = GapAround(amp)) {
      // One more pass over candidates, so that the conversion lands on target.
      ++found_.passes;
      const std::optional<CandidatesRead> inside = candidates_(*gap);
      if (!inside || inside->figures.size() != gap->size()) return Ended(TargetVerdict::kStopped);
      Learn(*gap, inside->figures);
      amp = Choose();
    }
    for (int allowed = kMaxSearchPasses; found_.passes < allowed;) {
      if (found_.passes + 1 == allowed) TakeTheLastResort(amp);
      const std::optional<CandidateFigures> figures = Convert(amp);
      if (!figures) return Ended(TargetVerdict::kStopped);
      if (found_.written) return Found(amp, *figures);
      if (lastResort_) break;
      if (CeilingBinds(*figures)) allowed = kMaxCeilingPasses;
      if (!Learn(amp, *figures)) break;
      std::string next = Choose();
      // No closer N to be had: the largest under the ceiling, if any.
      if (next == amp && !TakeTheLastResort(next)) break;
      amp = next;
    }
    return Unsettled();
  }

 private:
  // Where the ceiling holds N, the last read converts the largest N known
  // under it, which then stays.
  bool TakeTheLastResort(std::string& amp) {
    const std::optional<std::string> under = LargestUnderTheCeiling();
    if (!under) return false;
    amp = *under;
    lastResort_ = true;
    return true;
  }

  // The result is kept where it meets the target; a pass that writes
  // nothing (a dry run) is judged the same.
  std::optional<CandidateFigures> Convert(const std::string& amp) {
    ++found_.passes;
    const ResultVerdict keeps = [this](const CandidateFigures& figures) {
      return Accepted(figures);
    };
    std::optional<CandidateFigures> figures = result_(amp, keeps);
    if (!figures) return figures;
    results_.push_back({amp, *figures});
    found_.written = Accepted(*figures);
    return figures;
  }

  void Learn(const std::vector<Candidate>& candidates, const std::vector<CandidateFigures>& read) {
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (read[k].integratedLufs)
        curve_.Add(GainOfAmp(Amp(candidates[k].amp)), *read[k].integratedLufs);
    }
  }

  // Candidates spread inside the bracket of the target where it is too wide
  // to interpolate across, and `amp` lies in it; nothing otherwise. All of
  // them are measured to the end.
  std::optional<std::vector<Candidate>> GapAround(const std::string& amp) const {
    const std::optional<std::pair<double, double>> bracket = curve_.Bracket(request_.targetLufs);
    if (!bracket || bracket->second - bracket->first <= kWidestBracket) return std::nullopt;
    const double gain = GainOfAmp(Amp(amp));
    if (gain <= bracket->first || gain >= bracket->second) return std::nullopt;
    std::vector<Candidate> candidates;
    for (int k = 1; k <= kGapCandidates; ++k) {
      const double step = (bracket->second - bracket->first) / (kGapCandidates + 1);
      candidates.push_back({AmpTextWithin(bracket->first + k * step), false, true});
    }
    return candidates;
  }
  // A measured result joins the curve, and its true peak sets the overs.
  bool Learn(const std::string& amp, const CandidateFigures& figures) {
    if (!figures.integratedLufs) return false;
    curve_.Add(GainOfAmp(Amp(amp)), *figures.integratedLufs);
    NoteOver(amp, figures);
    return true;
  }

  // How far the true peak rises above the sample peak at N: measured at the
  // source and at each result, and drawn as a line between them.
  void NoteOver(const std::string& amp, const CandidateFigures& figures) {
    const std::optional<double> peak = SamplePeakAt(amp);
    if (!figures.truePeakBoundDbtp || !peak) return;
    AddPoint(overs_, GainOfAmp(Amp(amp)), *figures.truePeakBoundDbtp - *peak);
  }
  double OverAt(double gain) const {
    if (overs_.empty()) return 0;
    if (gain <= overs_.front().gain) return overs_.front().value;
    if (gain >= overs_.back().gain) return overs_.back().value;
    size_t k = 0;
    while (overs_[k + 1].gain < gain) ++k;
    const Point& a = overs_[k];
    const Point& b = overs_[k + 1];
    return a.value + (b.value - a.value) * (gain - a.gain) / (b.gain - a.gain);
  }

  // No two candidates bracket the target and none is near it: the nearest
  // loudness is named.
  std::optional<TargetVerdict> OutOfReach() {
    if (curve_.Empty() || curve_.Bracket(request_.targetLufs)) return std::nullopt;
    const double nearest = curve_.Nearest(request_.targetLufs).value;
    if (std::fabs(nearest - request_.targetLufs) <= kTargetTolerance) return std::nullopt;
    found_.reachLufs = nearest;
    return TargetVerdict::kOutOfReach;
  }

  // The N the curve gives the target, or the one the ceiling allows where
  // that is smaller.
  std::string Choose() const {
    const double lowest = GainOfAmp(kLowestAmp), highest = GainOfAmp(kHighestAmp);
    double gain = curve_.GainFor(request_.targetLufs, lowest, highest);
    if (request_.maxTruePeakDbtp) gain = std::min(gain, CeilingGain(lowest, highest));
    return AmpTextWithin(gain);
  }

  // The results nearest the ceiling on either side of it: the largest gain
  // kept under it and the smallest above that gain that went over.
  struct CeilingSides {
    std::optional<Point> under, over;  // gain, and the peak bound
  };
  CeilingSides SidesOfTheCeiling() const {
    CeilingSides sides;
    for (const auto& [amp, figures] : results_) {
      if (!figures.truePeakBoundDbtp) continue;
      const Point point{GainOfAmp(Amp(amp)), *figures.truePeakBoundDbtp};
      if (KeepsCeiling(figures) && (!sides.under || point.gain > sides.under->gain))
        sides.under = point;
    }
    for (const auto& [amp, figures] : results_) {
      if (!figures.truePeakBoundDbtp || KeepsCeiling(figures)) continue;
      const Point point{GainOfAmp(Amp(amp)), *figures.truePeakBoundDbtp};
      if (sides.under && point.gain <= sides.under->gain) continue;
      if (!sides.over || point.gain < sides.over->gain) sides.over = point;
    }
    return sides;
  }

  // The largest gain whose estimated peak bound stays just inside the
  // ceiling: between two results on either side of it, by the line through
  // them (kept off their ends); otherwise by the overs.
  double CeilingGain(double lowest, double highest) const {
    const CeilingSides sides = SidesOfTheCeiling();
    if (sides.under && sides.over) {
      const double aim = *request_.maxTruePeakDbtp - kCeilingAim;
      const Point& a = *sides.under;
      const Point& b = *sides.over;
      const double t = b.value > a.value ? (aim - a.value) / (b.value - a.value) : 0.5;
      return a.gain + std::clamp(t, 0.1, 0.9) * (b.gain - a.gain);
    }
    return EstimatedCeilingGain(lowest, highest);
  }

  double EstimatedCeilingGain(double lowest, double highest) const {
    const double aim = *request_.maxTruePeakDbtp - kCeilingAim;
    const auto truePeak = [this](double gain) {
      return SamplePeakAt(AmpTextWithin(gain)).value_or(-HUGE_VAL) + OverAt(gain);
    };
    if (truePeak(highest) <= aim) return highest;
    if (truePeak(lowest) > aim) return lowest;
    double low = lowest, high = highest;
    for (int step = 0; step < 50; ++step) {
      const double middle = (low + high) / 2;
      (truePeak(middle) <= aim ? low : high) = middle;
    }
    return low;
  }

  std::optional<double> SamplePeakAt(const std::string& amp) const {
    return samplePeakAt_ ? samplePeakAt_(amp) : std::nullopt;
  }

  // Above the target or the ceiling, whichever is further.
  double Excess(const CandidateFigures& figures) const {
    double excess = figures.integratedLufs.value_or(-HUGE_VAL) - request_.targetLufs;
    if (request_.maxTruePeakDbtp && figures.truePeakBoundDbtp) {
      excess = std::max(excess, *figures.truePeakBoundDbtp - *request_.maxTruePeakDbtp);
    }
    return excess;
  }
  bool KeepsCeiling(const CandidateFigures& figures) const {
    return !request_.maxTruePeakDbtp || !figures.truePeakBoundDbtp ||
           *figures.truePeakBoundDbtp <= *request_.maxTruePeakDbtp;
  }
  bool Accepted(const CandidateFigures& figures) const {
    if (!KeepsCeiling(figures)) return false;
    if (std::fabs(Excess(figures)) <= kTargetTolerance) return true;
    // The largest N known under the ceiling, once the reads run short.
    return lastResort_ &&
           figures.integratedLufs.value_or(HUGE_VAL) < request_.targetLufs + kTargetTolerance;
  }

  // Where the ceiling holds N below the target, the largest N measured under
  // it, with a larger one measured over it: what the last read converts.
  std::optional<std::string> LargestUnderTheCeiling() const {
    if (!request_.maxTruePeakDbtp) return std::nullopt;
    const CeilingSides sides = SidesOfTheCeiling();
    if (!sides.under || !sides.over) return std::nullopt;
    for (const auto& [amp, figures] : results_) {
      if (GainOfAmp(Amp(amp)) == sides.under->gain &&
          figures.integratedLufs.value_or(HUGE_VAL) < request_.targetLufs)
        return amp;
    }
    return std::nullopt;
  }

  // The result is nearer the ceiling than the target, or above it by more.
  bool CeilingBinds(const CandidateFigures& figures) const {
    return request_.maxTruePeakDbtp && figures.truePeakBoundDbtp &&
           *figures.truePeakBoundDbtp - *request_.maxTruePeakDbtp >=
               figures.integratedLufs.value_or(-HUGE_VAL) - request_.targetLufs;
  }

  TargetResult Found(const std::string& amp, const CandidateFigures& figures) {
    found_.amp = amp;
    found_.figures = figures;
    found_.ceilingBinds = CeilingBinds(figures);
    return Ended(TargetVerdict::kFound);
  }

  // No result came close enough: the lowest N that still breaks the
  // ceiling refuses the file; otherwise the closest N below is suggested.
  TargetResult Unsettled() {
    const std::string lowest = AmpText(kLowestAmp);
    for (const auto& [amp, figures] : results_) {
      if (amp == lowest && !KeepsCeiling(figures)) {
        found_.figures = figures;
        return Ended(TargetVerdict::kCeilingBelow);
      }
    }
    double best = -HUGE_VAL;
    for (const auto& [amp, figures] : results_) {
      const double gain = GainOfAmp(Amp(amp));
      if (KeepsCeiling(figures) && Excess(figures) < 0 && gain > best) {
        best = gain;
        found_.amp = amp;
        found_.figures = figures;
      }
    }
    return Ended(TargetVerdict::kNotSettled);
  }

  TargetResult Ended(TargetVerdict verdict) {
    found_.verdict = verdict;
    return found_;
  }

  static double Amp(const std::string& text) { return *platform::StrToFloat(text); }

  const TargetRequest& request_;
  const CandidatePass& candidates_;
  const ResultPass& result_;
  std::function<std::optional<double>(const std::string&)> samplePeakAt_;
  LoudnessCurve curve_;
  std::vector<Point> overs_;  // gain, and the true peak above the sample peak (dB)
  std::vector<std::pair<std::string, CandidateFigures>> results_;
  TargetResult found_;
  bool lastResort_ = false;  // the read under way converts the largest N under the ceiling
};

}  // namespace

TargetResult SearchAmplification(const TargetRequest& request, const CandidatePass& candidates,
                                 const ResultPass& result) {
  Search search(request, candidates, result);
  return search.Run();
}

std::vector<Candidate> FirstCandidates(const TargetRequest& request) {
  std::vector<Candidate> candidates;
  for (int k = 0; k <= kHalfOctaves; ++k) {
    const double amp = kLowestAmp * std::pow(2.0, k / 2.0);
    const bool source = k == kSourceCandidate;
    candidates.push_back({AmpText(amp), source && request.maxTruePeakDbtp.has_value(),
                          source || k == 0 || k == kHalfOctaves});
  }
  return candidates;
}

double GainForLoudness(const std::vector<std::pair<double, double>>& points, double lufs) {
  LoudnessCurve curve;
  for (const auto& [gain, loudness] : points) curve.Add(gain, loudness);
  const double lowest = GainOfAmp(kLowestAmp), highest = GainOfAmp(kHighestAmp);
  if (curve.Empty()) return 0;
  return std::clamp(curve.GainFor(lufs, lowest, highest), lowest, highest);
}

}  // namespace tarnwell
