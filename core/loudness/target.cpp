/*
 * Looks for the root of one signed number, the excess of a measured result over its target or
 * ceiling, along an axis of gain in decibels. SearchAmplification builds a Search for one call;
 * its Run measures N = 100 and the top of the range, then loops: accept a point, give up at an end
 * of the range, or measure candidates drawn from the points so far. Points gather in points_, and
 * the ways out fill result_ and return it through Ended. Candidates are named, compared and
 * measured as the rounded text of AmpText.
 */
#include "core/loudness/target.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/numbers.h"

namespace tarnwell {
namespace {

// On the decibel axis the range runs from about -18.06 to +30.10.
constexpr double kLowestAmp = 12.5;
constexpr double kHighestAmp = 3200;

// Gains in decibels against N = 100: the axis on which the loudness of the
// result is nearly a straight line.
double GainOf(double ampPercent) {
  return 20 * std::log10(ampPercent / 100);
}
double AmpOf(double gainDb) {
  return 100 * std::pow(10.0, gainDb / 20);
}

struct Point {
  std::string amp;
  double gain = 0;
  CandidateFigures figures;
  double excess = 0;  // above the target or the ceiling, whichever is further
  bool keepsCeiling = true;
};

// Good for a single Run: points_ and result_ start empty and are not reset. Both constructor
// arguments are held by reference and must outlive the object.
class Search {
 public:
  Search(const TargetRequest& request, const MeasurePass& measure)
      : request_(request), measure_(measure) {}

  TargetResult Run() {
    // The texts sort as "100", "3200", so points_[0] is N = 100 and points_[1] is the top of the
    // range; the indexes below rely on that order.
    if (!Measure({AmpText(100), AmpText(kHighestAmp)})) return Ended(TargetVerdict::kStopped);
    if (!points_[0].figures.integratedLufs) return Ended(TargetVerdict::kSilent);
    for (;;) {
      if (const Point* found = Accepted()) return Found(*found);
      const Point& top = points_[1];
      // Past this check the top has an excess above zero, so Above() has a point to give
      // NextCandidates.
      if (top.excess < 0) {
        result_.reachLufs = top.figures.integratedLufs;
        return Ended(TargetVerdict::kOutOfReach);
      }
      if (const Point* bottom = LowestMeasured(); bottom && bottom->gain <= GainOf(kLowestAmp)) {
        if (bottom->excess > 0) return RefusedAtBottom(*bottom);
      }
      if (result_.passes >= kMaxSearchPasses) return Closest();
      const size_t known = points_.size();
      if (!Measure(NextCandidates())) return Ended(TargetVerdict::kStopped);
      // Candidates already measured: the bracket is as narrow as N's text allows.
      if (points_.size() == known) return Closest();
    }
  }

 private:
  // Duplicates and texts already measured are dropped first, and if none remain the call succeeds
  // without using up a pass. A result of the wrong length counts as a stopped pass.
  bool Measure(std::vector<std::string> amps) {
    std::sort(amps.begin(), amps.end());
    amps.erase(std::unique(amps.begin(), amps.end()), amps.end());
    std::erase_if(amps, [this](const std::string& amp) { return Known(amp); });
    if (amps.empty()) return true;
    ++result_.passes;
    const std::optional<std::vector<CandidateFigures>> figures = measure_(amps);
    if (!figures || figures->size() != amps.size()) return false;
    for (size_t k = 0; k < amps.size(); ++k) points_.push_back(Evaluate(amps[k], (*figures)[k]));
    return true;
  }

  bool Known(const std::string& amp) const {
    return std::any_of(points_.begin(), points_.end(),
                       [&amp](const Point& point) { return point.amp == amp; });
  }

  // The gain comes from the rounded text, since that is the N measured. With a target of -23 and a
  // ceiling of -1, a result at -23.5 LUFS and -0.8 dBTP is 0.5 under and 0.2 over, so its excess
  // is 0.2 and it breaks the ceiling. Silence gives minus infinity unless a peak raises it.
  Point Evaluate(const std::string& amp, const CandidateFigures& figures) const {
    Point point{amp, GainOf(*platform::StrToFloat(amp)), figures, 0, true};
    const double loudness = figures.integratedLufs.value_or(-HUGE_VAL);
    point.excess = loudness - request_.targetLufs;
    if (request_.maxTruePeakDbtp && figures.truePeakDbtp) {
      const double over = *figures.truePeakDbtp - *request_.maxTruePeakDbtp;
      point.keepsCeiling = over <= 0;
      point.excess = std::max(point.excess, over);
    }
    return point;
  }

  const Point* Accepted() const {
    const Point* best = nullptr;
    for (const Point& point : points_) {
      // The tolerance applies below the ceiling only: a peak 0.03 over it is refused although its
      // excess is within 0.05.
      if (!point.keepsCeiling || std::fabs(point.excess) > kTargetTolerance) continue;
      if (!best || std::fabs(point.excess) < std::fabs(best->excess)) best = &point;
    }
    return best;
  }

  const Point* LowestMeasured() const {
    const Point* lowest = nullptr;
    for (const Point& point : points_) {
      if (!lowest || point.gain < lowest->gain) lowest = &point;
    }
    return lowest;
  }

  // The highest gain below the root and the lowest above it.
  const Point* Below() const {
    const Point* below = nullptr;
    for (const Point& point : points_) {
      if (point.excess < 0 && (!below || point.gain > below->gain)) below = &point;
    }
    return below;
  }
  const Point* Above() const {
    const Point* above = nullptr;
    for (const Point& point : points_) {
      if (point.excess > 0 && (!above || point.gain < above->gain)) above = &point;
    }
    return above;
  }

  // The two measured points nearest the target, by their excess.
  std::pair<const Point*, const Point*> Nearest() const {
    const Point* first = nullptr;
    const Point* second = nullptr;
    for (const Point& point : points_) {
      // An infinite excess would spoil the slope of the secant.
      if (!std::isfinite(point.excess)) continue;
      if (!first || std::fabs(point.excess) < std::fabs(first->excess)) {
        second = first;
        first = &point;
      } else if (!second || std::fabs(point.excess) < std::fabs(second->excess)) {
        second = &point;
      }
    }
    return {first, second};
  }

  // Where the line through the two points nearest the target crosses it (a
  // secant step, which closes in fast on a smooth curve), kept inside the
  // bracket; below every measured point the law is linear, one decibel of
  // gain to one of loudness and of peak. A second candidate on each side of
  // the guess, so that one pass usually brackets the target closely.
  std::vector<std::string> NextCandidates() const {
    const Point* above = Above();
    const Point* below = Below();
    const double lowest = GainOf(kLowestAmp);
    const double low = below && std::isfinite(below->excess) ? below->gain : lowest;
    // Fallback when no usable slope exists: 6 dB too loud means 6 dB less gain.
    double guess = above->gain - above->excess;
    const auto [first, second] = Nearest();
    // Excess -7 at 0 dB and +15 at 30.1 dB give a slope of 0.731 and a guess of 9.58 dB, so the
    // pass tries N near 300.5 and 301.9.
    if (first && second && second->gain != first->gain) {
      const double slope = (second->excess - first->excess) / (second->gain - first->gain);
      if (slope > 0) guess = first->gain - first->excess / slope;
    }
    // A curve that bends can throw the secant out of the bracket; halving it still makes progress.
    if (below && std::isfinite(below->excess) && !(guess > low && guess < above->gain)) {
      guess = (low + above->gain) / 2;
    }
    // A quarter of the bracket at most, so that the pair stays apart from the ends as the bracket
    // narrows.
    const double spread = std::min(0.02, (above->gain - low) / 4);
    std::vector<std::string> amps;
    for (const double gain : {guess - spread, guess + spread}) {
      // With no finite point below, a guess under the range puts both candidates on 12.5; they
      // merge into one, and Run then judges the bottom.
      const double bounded = std::clamp(gain, low, GainOf(kHighestAmp));
      amps.push_back(AmpText(std::clamp(AmpOf(bounded), kLowestAmp, kHighestAmp)));
    }
    return amps;
  }

  TargetResult RefusedAtBottom(const Point& bottom) {
    const double loudness = bottom.figures.integratedLufs.value_or(-HUGE_VAL);
    // Too loud even at the bottom is a missed target; otherwise only the peak stands in the way.
    if (loudness - request_.targetLufs > kTargetTolerance) {
      result_.reachLufs = bottom.figures.integratedLufs;
      return Ended(TargetVerdict::kOutOfReach);
    }
    result_.figures = bottom.figures;
    return Ended(TargetVerdict::kCeilingBelow);
  }

  TargetResult Found(const Point& point) {
    result_.amp = point.amp;
    result_.figures = point.figures;
    // The limit with less room left is the one that binds, and a tie goes to the ceiling: 0.02 dB
    // under the ceiling against 0.4 LU under the target gives true.
    result_.ceilingBinds =
        request_.maxTruePeakDbtp && point.figures.truePeakDbtp &&
        *point.figures.truePeakDbtp - *request_.maxTruePeakDbtp >=
            point.figures.integratedLufs.value_or(-HUGE_VAL) - request_.targetLufs;
    return Ended(TargetVerdict::kFound);
  }

  TargetResult Closest() {
    // A negative excess means neither limit is passed, so this N keeps the ceiling too. Without
    // such a point amp stays empty.
    if (const Point* below = Below()) {
      result_.amp = below->amp;
      result_.figures = below->figures;
    }
    return Ended(TargetVerdict::kNotSettled);
  }

  TargetResult Ended(TargetVerdict verdict) {
    result_.verdict = verdict;
    return result_;
  }

  const TargetRequest& request_;
  const MeasurePass& measure_;
  // Growth may move the points, so a pointer into the vector holds only until the next Measure.
  std::vector<Point> points_;
  TargetResult result_;
};

}  // namespace

TargetResult SearchAmplification(const TargetRequest& request, const MeasurePass& measure) {
  Search search(request, measure);
  return search.Run();
}

std::string AmpText(double ampPercent) {
  const int64_t tenThousandths = std::llround(ampPercent * 10000);
  std::string text = std::to_string(tenThousandths / 10000);
  int64_t fraction = tenThousandths % 10000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // Restores leading zeros lost in the number: 100.0625 leaves 625, which must read "0625", not
  // "625".
  digits.insert(0, 4 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

std::string AmpFromGainDb(double gainDb) {
  // Within 200 dB, N is at most 1e12 and its ten-thousandths fit an int64_t. Beyond that the text
  // is one too large for a double, or zero, which is also what NaN gives.
  if (!std::isfinite(gainDb) || std::fabs(gainDb) > 200) return gainDb > 0 ? "1e400" : "0";
  return AmpText(AmpOf(gainDb));
}

}  // namespace tarnwell
