#include "cli/album_target.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/json_lines.h"
#include "cli/language.h"
#include "cli/outcome_words.h"
#include "cli/terminal_host.h"
#include "core/law/amp_text.h"
#include "core/law/gain_law.h"
#include "core/loudness/candidates.h"
#include "core/loudness/loudness.h"
#include "core/loudness/target.h"
#include "platform/executor.h"
#include "platform/files.h"

namespace tarnwell::cli {
namespace {

using nlohmann::json;

// Where the ceiling binds, the N found is within this of it.
constexpr double kCeilingTolerance = 0.05;
// Where the ceiling is aimed at: inside its tolerance, off its edge.
constexpr double kCeilingAim = kCeilingTolerance / 2;
// Files whose estimated ceiling lies this far (dB of gain) above the N the
// target gives cannot reach it: their peaks are measured only where every
// file's are. The estimate follows the sample peak through the law, with
// the overs between the samples that the file shows as it stands.
constexpr double kNearCeiling = 1.0;
// The second pass, in dB of gain around the N the first gave the target:
// steps whose tolerances meet, so that a curve that missed by up to 0.2 dB
// still lands.
constexpr double kLoudnessSpread[] = {0, -0.08, 0.08, -0.16, 0.16};
// Around the N at which the first pass puts the ceiling of the file nearest
// it, measured with the bounds of the files that can reach it: below the
// knee the estimate is that file's own ceiling; above it the overs change
// with N (mostly they shrink as the curve flattens the crests, so the N
// kept lies above more often than below).
constexpr double kCeilingSpread[] = {-0.2, -0.05, 0, 0.025, 0.05, 0.08, 0.12, 0.2, 0.35, 0.6};
// Where the file nearest its ceiling meets it below the knee, the estimate
// is that ceiling, to the rounding of the samples: a few close steps, and
// no N above them, which would all break it.
constexpr double kExactCeilingSpread[] = {-0.03, 0, 0.02, 0.05};
// Those this close to the estimate are measured with BS.1770's true peak
// too, for the album's figures.
constexpr double kTruePeakSpread = 0.05;
// A file's bound is measured no further above its own estimated ceiling.
constexpr double kAboveOwnCeiling = 0.75;
const double kHalfOctave = 10 * std::log10(2.0);  // dB of gain between the first candidates

// What a pass measures of a candidate in one file.
enum class Peaks { kNone, kBound, kBoth };

// One N measured over every file: the album's figures there.
struct AlbumPoint {
  double ampPercent = 100;
  std::optional<double> lufs;      // the results as one programme
  std::optional<double> bound;     // the highest true peak bound of any result measured
  std::optional<double> truePeak;  // the same of BS.1770's true peak
  bool boundsKnown = false;        // of every file that can reach the ceiling
  bool truePeaksKnown = false;     // the same of their true peaks
  bool peaksOfEvery = false;       // every file's peaks measured
};

// Each file of the album is measured before any is converted: its
// refusals say so.
TerminalOptions MeasuringOptions(const Arguments& args, bool progress) {
  TerminalOptions options{false, progress};
  options.windowTexts = args.windowRules;
  options.doing = Doing::kMeasure;
  return options;
}

// N as --amp takes it, at a gain, within 12.5..3200.
double AmpAt(double gainDb) {
  return std::stod(AmpTextWithin(gainDb));
}

GainLaw LawOf(double ampPercent) {
  GainLaw law;
  ReadAmplification(law, AmpText(ampPercent));
  return law;
}

class AlbumSearch {
 public:
  AlbumSearch(const Arguments& args, ConvertReport& report)
      : args_(args), report_(report), host_(MeasuringOptions(args, !args.quiet)) {}

  std::optional<Arguments> Run() {
    std::vector<double> first;
    for (const Candidate& candidate : FirstCandidates({*args_.targetLufs, args_.maxTruePeak})) {
      if (std::stod(candidate.amp) == 100) source_ = first.size();
      first.push_back(std::stod(candidate.amp));
    }
    // The loudness of every candidate, and where a ceiling is asked, the
    // bound of each file as it stands: what its ceiling is estimated from.
    const auto firstPeaks = [&](size_t, double amp) {
      return args_.maxTruePeak && amp == 100 ? Peaks::kBound : Peaks::kNone;
    };
    // Below N = 100 the law is the gain alone: those candidates are the
    // source's blocks scaled, to the rounding of the samples, and need no
    // lane of their own. The N chosen is measured as it is.
    const std::vector<double> below(first.begin(), first.begin() + source_);
    first.erase(first.begin(), first.begin() + source_);
    source_ = 0;
    std::vector<AlbumPoint> points;
    if (!MeasureAt(first, firstPeaks, points, &sources_)) return std::nullopt;
    for (size_t k = below.size(); k-- > 0;) points.insert(points.begin(), Scaled(below[k]));
    below_ = below.size();
    const std::optional<double> amp = Search(points);
    if (!amp) return std::nullopt;
    return Chosen(*amp);
  }

 private:
  using PeaksOf = std::function<Peaks(size_t file, double ampPercent)>;

  // Every file read once, measured at each N of `amps`; false, with every
  // file's object in the report, when one could not be. With `readings`,
  // what each file's reading gave is kept there.
  bool MeasureAt(const std::vector<double>& amps, const PeaksOf& peaks,
                 std::vector<AlbumPoint>& points,
                 std::vector<CandidateReading>* readings = nullptr) {
    ++passes_;
    const size_t count = args_.files.size();
    std::vector<CandidateReading> files(count);
    std::vector<RunOutcome> outcomes(count, RunOutcome::kFailed);
    std::vector<std::vector<Peaks>> asked(count);
    std::vector<std::unique_ptr<TerminalHost>> hosts(count);
    const auto measure = [&](size_t k, TerminalHost& host) {
      std::vector<CandidateSpec> specs;
      for (const double amp : amps) {
        asked[k].push_back(peaks(k, amp));
        const Peaks p = asked[k].back();
        specs.push_back({LawOf(amp), p != Peaks::kNone, true, args_.dualMono, p == Peaks::kBound});
      }
      platform::ClearLastFailure();
      host.SetFiles({args_.files[k], ""});
      outcomes[k] = MeasureCandidates(args_.files[k], RulesOf(args_), specs, host, files[k]);
    };
    // With -j, each file on a thread and a host of its own.
    if (args_.jobs <= 1 || count <= 1) {
      for (size_t k = 0; k < count; ++k) {
        measure(k, host_);
        if (outcomes[k] != RunOutcome::kCompleted) return Unmeasured(k, host_);
      }
    } else {
      std::atomic<size_t> next{0};
      const auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
          hosts[k] = std::make_unique<TerminalHost>(MeasuringOptions(args_, false));
          measure(k, *hosts[k]);
        }
      };
      const size_t hands = std::min<size_t>(static_cast<size_t>(args_.jobs), count);
      platform::Executor::Shared().ForEach(hands, hands, [&](size_t) { work(); });
      for (size_t k = 0; k < count; ++k) {
        if (outcomes[k] != RunOutcome::kCompleted) return Unmeasured(k, *hosts[k]);
      }
    }
    for (size_t j = 0; j < amps.size(); ++j) points.push_back(Pooled(amps[j], j, files, asked));
    if (readings) *readings = std::move(files);
    return true;
  }

  // Candidate `j` of every file's reading as one programme.
  AlbumPoint Pooled(double amp, size_t j, const std::vector<CandidateReading>& files,
                    const std::vector<std::vector<Peaks>>& asked) const {
    std::vector<LoudnessFigures> peaks(files.size());
    std::vector<const LoudnessFigures*> figures;
    std::vector<const LoudnessBlocks*> blocks;
    const LoudnessBlocks none;
    AlbumPoint point;
    point.ampPercent = amp;
    point.boundsKnown = point.truePeaksKnown = point.peaksOfEvery = true;
    for (size_t k = 0; k < files.size(); ++k) {
      const CandidateReading& file = files[k];
      if (j < file.figures.size()) {
        peaks[k].truePeakDbtp = file.figures[j].truePeakDbtp;
        peaks[k].truePeakBoundDbtp = file.figures[j].truePeakBoundDbtp;
      }
      figures.push_back(&peaks[k]);
      blocks.push_back(j < file.blocks.size() ? &file.blocks[j] : &none);
      const bool both = asked[k][j] == Peaks::kBoth;
      point.peaksOfEvery = point.peaksOfEvery && both;
      point.boundsKnown = point.boundsKnown && (asked[k][j] != Peaks::kNone || !Near(k));
      point.truePeaksKnown = point.truePeaksKnown && (both || !Near(k));
    }
    const LoudnessFigures pooled = PooledFigures(figures, blocks);
    point.lufs = pooled.integratedLufs;
    point.bound = pooled.truePeakBoundDbtp;
    point.truePeak = pooled.truePeakDbtp;
    return point;
  }

  // The album at N <= 100 from every file's blocks at N = 100.
  AlbumPoint Scaled(double amp) const {
    const double energy = (amp / 100) * (amp / 100);
    std::vector<LoudnessBlocks> scaled(sources_.size());
    std::vector<LoudnessFigures> none(sources_.size());
    std::vector<const LoudnessFigures*> figures;
    std::vector<const LoudnessBlocks*> blocks;
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (source_ < sources_[k].blocks.size()) {
        for (const double mean : sources_[k].blocks[source_].stepMeans)
          scaled[k].stepMeans.push_back(mean * energy);
      }
      figures.push_back(&none[k]);
      blocks.push_back(&scaled[k]);
    }
    AlbumPoint point;
    point.ampPercent = amp;
    point.lufs = PooledFigures(figures, blocks).integratedLufs;
    return point;
  }

  bool Near(size_t file) const { return near_.empty() || near_[file]; }

  // The law at `gain` leaves every sample of file `k` below its knee: the
  // result is the source scaled, its peaks and overs with it.
  bool Linear(size_t k, double gain) const {
    const std::optional<double> at = sources_[k].SamplePeakAt(LawOf(AmpAt(gain)));
    const std::optional<double> source = sources_[k].SamplePeakAt(LawOf(100));
    return at && source && std::fabs(*at - (*source + GainOfAmp(AmpAt(gain)))) < 0.01;
  }

  // Where the ceiling would hold file `k` by its first reading: its sample
  // peak through the law, and the overs its bound showed at N = 100.
  double EstimatedCeilingGain(size_t k) const {
    const CandidateReading& reading = sources_[k];
    const double lowest = GainOfAmp(kLowestAmp), highest = GainOfAmp(kHighestAmp);
    const std::optional<double> bound = reading.figures.at(source_).truePeakBoundDbtp;
    const std::optional<double> peak = reading.SamplePeakAt(LawOf(100));
    if (!bound || !peak) return highest;
    const double over = *bound - *peak;
    const double aim = *args_.maxTruePeak - kCeilingAim;
    const auto truePeak = [&](double gain) {
      return reading.SamplePeakAt(LawOf(AmpAt(gain))).value_or(-HUGE_VAL) + over;
    };
    if (truePeak(highest) <= aim) return highest;
    if (truePeak(lowest) > aim) return lowest;
    double low = lowest, high = highest;
    for (int step = 0; step < 40; ++step) {
      const double middle = (low + high) / 2;
      (truePeak(middle) <= aim ? low : high) = middle;
    }
    return low;
  }

  std::optional<double> Search(const std::vector<AlbumPoint>& candidates) {
    const double target = *args_.targetLufs;
    if (!Reached(candidates))
      return Refuse(Format(Tr(N_("no N from 12.5 to 3200 gives the album %s")), {Lufs(target)}));
    const Plan plan = SecondPass(candidates);
    std::vector<AlbumPoint> measured;
    if (!MeasureAt(plan.amps, plan.Asked(*this), measured)) return std::nullopt;
    if (const std::optional<AlbumPoint> chosen = Choose(measured)) return Settle(*chosen);
    return Again(candidates, measured);
  }

  // Two neighbouring candidates bracket the target, or one meets it.
  bool Reached(const std::vector<AlbumPoint>& candidates) const {
    const double target = *args_.targetLufs;
    for (size_t k = 0; k < candidates.size(); ++k) {
      const auto& a = candidates[k].lufs;
      if (!a) continue;
      if (std::fabs(*a - target) <= kTargetTolerance) return true;
      const auto& b = k + 1 < candidates.size() ? candidates[k + 1].lufs : std::nullopt;
      if (b && (*a - target) * (*b - target) <= 0) return true;
    }
    return false;
  }

  // What the second pass measures: the N it expects to keep with every
  // file's peaks, and around the ceiling those of the files near it.
  struct Plan {
    std::vector<double> amps;
    double everyFile = 100;
    std::vector<double> ceilings;  // each file's estimated, in dB of gain
    double lowest = HUGE_VAL;      // the lowest of them
    bool exact = false;            // the nearest file meets it below its knee

    PeaksOf Asked(const AlbumSearch& search) const {
      return [this, &search](size_t file, double amp) {
        if (amp == everyFile) return Peaks::kBoth;
        const double gain = GainOfAmp(amp);
        if (!search.args_.maxTruePeak || !search.Near(file) ||
            gain > ceilings[file] + kAboveOwnCeiling)
          return Peaks::kNone;
        return exact || std::fabs(gain - lowest) <= kTruePeakSpread ? Peaks::kBoth : Peaks::kBound;
      };
    }
  };

  Plan SecondPass(const std::vector<AlbumPoint>& candidates) {
    Plan plan;
    const double aimed = Aimed(candidates);
    const bool straight = EveryFileStraightTo(aimed);
    for (const double step : kLoudnessSpread) {
      if (!straight || step == 0) plan.amps.push_back(AmpAt(aimed + step));
    }
    // Where the curve compresses a file at the target's N, the curve through
    // the candidates may land a step beside it, whose peaks are then those
    // of the files near the ceiling alone (or none): they cost the most.
    double expected = aimed;
    plan.ceilings.assign(args_.files.size(), HUGE_VAL);
    if (args_.maxTruePeak) {
      for (size_t k = 0; k < args_.files.size(); ++k) plan.ceilings[k] = EstimatedCeilingGain(k);
      plan.lowest = *std::min_element(plan.ceilings.begin(), plan.ceilings.end());
      for (const double gain : plan.ceilings) near_.push_back(gain <= aimed + kNearCeiling);
      if (plan.lowest <= aimed + kNearCeiling) AroundTheCeiling(aimed, plan);
      expected = std::min(aimed, plan.lowest);
    }
    plan.everyFile = AmpAt(expected);
    plan.amps.push_back(plan.everyFile);
    Sorted(plan.amps);
    return plan;
  }

  // The N the candidates' curve gives the target. Where the law leaves
  // every file below its knee up to the candidate above, the album's
  // loudness is the sources' plus the gain there.
  double Aimed(const std::vector<AlbumPoint>& candidates) const {
    std::vector<std::pair<double, double>> curve;
    for (const AlbumPoint& point : candidates) {
      if (point.lufs) curve.push_back({GainOfAmp(point.ampPercent), *point.lufs});
    }
    const double target = *args_.targetLufs;
    const double aimed = GainForLoudness(curve, target);
    const std::optional<double> source = candidates[below_].lufs;
    if (!EveryFileStraightTo(aimed) || !source) return aimed;
    return std::clamp(target - *source, GainOfAmp(kLowestAmp), CandidateAbove(aimed));
  }

  static double CandidateAbove(double gain) {
    return std::ceil(gain / kHalfOctave + 1e-9) * kHalfOctave;
  }
  bool EveryFileStraightTo(double gain) const {
    for (size_t k = 0; k < args_.files.size(); ++k)
      if (!Linear(k, CandidateAbove(gain))) return false;
    return true;
  }

  void AroundTheCeiling(double aimed, Plan& plan) const {
    const size_t nearest =
        std::min_element(plan.ceilings.begin(), plan.ceilings.end()) - plan.ceilings.begin();
    const double highestStep = kExactCeilingSpread[std::size(kExactCeilingSpread) - 1];
    plan.exact = Linear(nearest, plan.lowest + highestStep);
    if (plan.exact) {
      std::erase_if(plan.amps,
                    [&](double amp) { return GainOfAmp(amp) > plan.lowest + highestStep; });
    }
    const auto steps = [&](const auto& spread) {
      for (const double step : spread) {
        if (plan.lowest + step <= aimed + kLoudnessSpread[std::size(kLoudnessSpread) - 1])
          plan.amps.push_back(AmpAt(plan.lowest + step));
      }
    };
    plan.exact ? steps(kExactCeilingSpread) : steps(kCeilingSpread);
  }

  // The second pass missed (the overs between the samples grow with N
  // where the curve compresses, or the loudness bends): once more around
  // the N that the points measured give, by the line through them.
  std::optional<double> Again(const std::vector<AlbumPoint>& candidates,
                              const std::vector<AlbumPoint>& measured) {
    std::vector<AlbumPoint> known = candidates;
    known.insert(known.end(), measured.begin(), measured.end());
    const double again = Reestimated(known);
    std::vector<double> amps;
    for (const double step : kCeilingSpread) amps.push_back(AmpAt(again + step));
    for (const double step : kLoudnessSpread) amps.push_back(AmpAt(again + step));
    Sorted(amps);
    const double everyFile = AmpAt(again);
    const PeaksOf asked = [&](size_t file, double amp) {
      return amp == everyFile || (args_.maxTruePeak && Near(file)) ? Peaks::kBoth : Peaks::kNone;
    };
    std::vector<AlbumPoint> inside;
    if (!MeasureAt(amps, asked, inside)) return std::nullopt;
    inside.insert(inside.end(), measured.begin(), measured.end());
    if (const std::optional<AlbumPoint> chosen = Choose(inside)) return Settle(*chosen);
    if (args_.maxTruePeak && !AnyUnderCeiling(inside) && amps.front() <= kLowestAmp) {
      return Refuse(Format(Tr(N_("even N = 12.5 takes a file of the album above %s")),
                           {Dbtp(*args_.maxTruePeak)}));
    }
    if (args_.maxTruePeak && AnyOverCeiling(inside))
      return Refuse(
          Format(Tr(N_("no N kept every file of the album under %s")), {Dbtp(*args_.maxTruePeak)}));
    return Refuse(
        Format(Tr(N_("no N came within 0.05 LU of %s for the album")), {Lufs(*args_.targetLufs)}));
  }

  static void Sorted(std::vector<double>& amps) {
    std::sort(amps.begin(), amps.end());
    amps.erase(std::unique(amps.begin(), amps.end()), amps.end());
  }

  bool KeepsCeiling(const AlbumPoint& point) const {
    return !args_.maxTruePeak ||
           (point.boundsKnown && (!point.bound || *point.bound <= *args_.maxTruePeak));
  }
  bool BreaksCeiling(const AlbumPoint& point) const {
    return args_.maxTruePeak && point.bound && *point.bound > *args_.maxTruePeak;
  }
  bool AnyUnderCeiling(const std::vector<AlbumPoint>& points) const {
    return std::any_of(points.begin(), points.end(),
                       [&](const AlbumPoint& p) { return KeepsCeiling(p); });
  }
  bool AnyOverCeiling(const std::vector<AlbumPoint>& points) const {
    return std::any_of(points.begin(), points.end(),
                       [&](const AlbumPoint& p) { return BreaksCeiling(p); });
  }
  static double Off(const AlbumPoint& point, double target) {
    return point.lufs ? std::fabs(*point.lufs - target) : HUGE_VAL;
  }

  // The measured N on target that keeps the ceiling, those with every
  // file's peaks first; else, where the ceiling holds the album below the
  // target, the largest N that keeps it, next to one that breaks it and
  // within the tolerance of the ceiling. Nothing where none of them is.
  std::optional<AlbumPoint> Choose(const std::vector<AlbumPoint>& points) {
    const double target = *args_.targetLufs;
    const AlbumPoint* best = nullptr;
    for (const AlbumPoint& point : points) {
      if (Off(point, target) > kTargetTolerance || !KeepsCeiling(point)) continue;
      const auto rank = [&](const AlbumPoint& p) {
        return std::pair(!p.peaksOfEvery, Off(p, target));
      };
      if (!best || rank(point) < rank(*best)) best = &point;
    }
    if (best) return *best;
    if (!args_.maxTruePeak) return std::nullopt;
    const AlbumPoint* under = nullptr;
    for (const AlbumPoint& point : points) {
      if (!KeepsCeiling(point) || point.lufs.value_or(HUGE_VAL) >= target) continue;
      if (!under || point.ampPercent > under->ampPercent) under = &point;
    }
    if (!under || !under->bound || *under->bound < *args_.maxTruePeak - kCeilingTolerance)
      return std::nullopt;
    const bool overAbove = std::any_of(points.begin(), points.end(), [&](const AlbumPoint& p) {
      return p.ampPercent > under->ampPercent && BreaksCeiling(p);
    });
    if (!overAbove) return std::nullopt;
    ceilingBinds_ = true;
    return *under;
  }

  // The gain at which the line through the two measured points nearest
  // `aim` (by `figure`) reaches it; a slope of one beside a single point.
  static std::optional<double> Through(
      const std::vector<AlbumPoint>& points, double aim,
      const std::function<std::optional<double>(const AlbumPoint&)>& figure) {
    std::vector<std::pair<double, double>> known;
    for (const AlbumPoint& point : points) {
      if (const std::optional<double> value = figure(point))
        known.push_back({std::fabs(*value - aim), GainOfAmp(point.ampPercent)});
    }
    if (known.empty()) return std::nullopt;
    std::sort(known.begin(), known.end());
    const auto valueAt = [&](double gain) {
      for (const AlbumPoint& point : points)
        if (GainOfAmp(point.ampPercent) == gain) return *figure(point);
      return aim;
    };
    const double g0 = known[0].second, v0 = valueAt(g0);
    double slope = 1;
    if (known.size() > 1 && known[1].second != g0)
      slope = (valueAt(known[1].second) - v0) / (known[1].second - g0);
    slope = std::clamp(slope, 0.1, 1.0);
    return g0 + (aim - v0) / slope;
  }

  // Where the album meets the target, or the files near it the ceiling,
  // by the points measured so far: the smaller.
  double Reestimated(const std::vector<AlbumPoint>& measured) const {
    double gain = Through(measured, *args_.targetLufs, [](const AlbumPoint& p) {
                    return p.lufs;
                  }).value_or(0);
    if (args_.maxTruePeak) {
      const std::optional<double> ceiling =
          Through(measured, *args_.maxTruePeak - kCeilingAim,
                  [](const AlbumPoint& p) { return p.boundsKnown ? p.bound : std::nullopt; });
      if (ceiling) gain = std::min(gain, *ceiling);
    }
    return std::clamp(gain, GainOfAmp(kLowestAmp), GainOfAmp(kHighestAmp));
  }

  // The album's peaks are those of every file, or where the ceiling binds,
  // of the files that can reach it: the others lie further below.
  std::optional<double> Settle(const AlbumPoint& point) {
    point_ = point;
    if (!point_.peaksOfEvery && !(ceilingBinds_ && point_.boundsKnown)) point_.bound.reset();
    if (!point_.peaksOfEvery && !(ceilingBinds_ && point_.truePeaksKnown)) point_.truePeak.reset();
    return point_.ampPercent;
  }

  Arguments Chosen(double ampPercent) {
    Arguments chosen = args_;
    chosen.targetLufs.reset();
    chosen.maxTruePeak.reset();
    chosen.amp = AmpText(ampPercent);
    chosen.ampGiven = true;
    const std::string line = Format(
        Tr(N_("--amp %1$s, the album's (%2$s, %3$s as one programme; %4$s measuring passes)")),
        {chosen.amp, Lufs(point_.lufs.value_or(-HUGE_VAL)),
         point_.bound ? Dbtp(*point_.bound) : std::string(Tr(N_("none"))),
         std::to_string(passes_)});
    for (const std::string& file : args_.files) {
      host_.SetFiles({file, ""});
      host_.Note(Line(ShownName(file, false), line));
    }
    if (ceilingBinds_ && point_.lufs && *point_.lufs < *args_.targetLufs) {
      host_.Note(Line("", Format(Tr(N_("warning: the %1$s ceiling holds the album below %2$s")),
                                 {Dbtp(*args_.maxTruePeak), Lufs(*args_.targetLufs)})));
    }
    host_.Flush();
    report_.SetAlbum(
        {{"lufs", *args_.targetLufs},
         {"max_true_peak_dbtp", JsonFigure(args_.maxTruePeak)},
         {"amp", std::stod(chosen.amp)},
         {"integrated_lufs", JsonFigure(point_.lufs)},
         {"true_peak_dbtp", JsonFigure(point_.truePeak)},
         {"true_peak_bound_dbtp", JsonFigure(point_.bound)},
         {"passes", passes_},
         {"ceiling_binds", ceilingBinds_},
         {"target_met", !ceilingBinds_ || (point_.lufs &&
                                           *point_.lufs >= *args_.targetLufs - kTargetTolerance)}});
    return chosen;
  }

  static std::string Lufs(double value) { return Text(value, "LUFS"); }
  static std::string Dbtp(double value) { return Text(value, "dBTP"); }
  static std::string Text(double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
  }

  // Every file of the album is left unconverted, the reason on each.
  std::optional<double> Refuse(const std::string& why) {
    NoteNotConverted(why);
    for (const std::string& file : args_.files) Left(file, {"album_refused", why});
    return std::nullopt;
  }

  bool Unmeasured(size_t index, TerminalHost& host) {
    host.NoteRefusal();
    host.Flush();
    const TerminalHost::Failure failure = host.LastFailureOfRun();
    const std::string why =
        Format(Tr(N_("%s could not be measured")), {ShownName(args_.files[index], false)});
    NoteNotConverted(why);
    for (size_t k = 0; k < args_.files.size(); ++k)
      Left(args_.files[k], k == index ? failure : TerminalHost::Failure{"album_refused", why});
    return false;
  }

  void NoteNotConverted(std::string_view why) {
    host_.Note(Line("", Format(Tr(N_("the album was not converted: %s")), {why})));
    host_.Flush();
  }

  void Left(const std::string& file, const TerminalHost::Failure& error) {
    FileReport left;
    left.files = {file, DestinationOf(args_, file)};
    left.outcome = FileOutcome::kRefused;
    left.error = error;
    report_.Add(left);
  }

  const Arguments& args_;
  ConvertReport& report_;
  TerminalHost host_;
  AlbumPoint point_;
  std::vector<CandidateReading> sources_;  // each file's first reading
  size_t source_ = 0;                      // the first pass's N = 100 among those read
  size_t below_ = 0;                       // the same among the first candidates
  std::vector<bool> near_;                 // each file: it can reach the ceiling
  bool ceilingBinds_ = false;
  int passes_ = 0;
};

}  // namespace

std::optional<Arguments> ChooseAlbumAmplification(const Arguments& args, ConvertReport& report) {
  return AlbumSearch(args, report).Run();
}

}  // namespace tarnwell::cli
