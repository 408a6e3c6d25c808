#include "cli/album_target.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/json_lines.h"
#include "cli/language.h"
#include "cli/outcome_words.h"
#include "cli/terminal_host.h"
#include "core/law/gain_law.h"
#include "core/loudness/loudness.h"
#include "core/loudness/target.h"
#include "platform/files.h"

namespace tarnwell::cli {
namespace {

using nlohmann::json;

// Where the ceiling binds, the N found is within this of it.
constexpr double kCeilingTolerance = 0.05;
constexpr int kMaxLoudnessPasses = 4;
constexpr int kMaxCeilingPasses = 10;
// Files whose bound lies this far below the ceiling at the target's N are
// not measured again while N comes down.
constexpr double kNearCeiling = 1.0;

struct AlbumPoint {
  double ampPercent = 100;
  std::optional<double> lufs;   // the results as one programme
  std::optional<double> bound;  // the highest true peak bound of any result
  std::optional<double> truePeak;
};

// Each file of the album is measured before any is converted: its
// refusals say so.
TerminalOptions MeasuringOptions(const Arguments& args, bool progress) {
  TerminalOptions options{false, progress};
  options.windowTexts = args.windowRules;
  options.doing = Doing::kMeasure;
  return options;
}

double GainOf(double ampPercent) {
  return 20 * std::log10(ampPercent / 100);
}
double AmpOf(double gainDb) {
  return 100 * std::pow(10, gainDb / 20);
}

class AlbumSearch {
 public:
  AlbumSearch(const Arguments& args, ConvertReport& report)
      : args_(args), report_(report), host_(MeasuringOptions(args, !args.quiet)) {}

  std::optional<Arguments> Run() {
    std::vector<std::string> amps;
    for (const Candidate& candidate : FirstCandidates({*args_.targetLufs, args_.maxTruePeak}))
      amps.push_back(candidate.amp);
    // The candidates' loudness alone: the ceiling is looked at only where
    // the N found breaks it.
    std::vector<AlbumPoint> points;
    if (!MeasureAt(amps, points, false)) return std::nullopt;
    const std::optional<double> amp = Search(points);
    if (!amp) return std::nullopt;
    return Chosen(*amp);
  }

 private:
  // Every file measured at each N of `amps`; false, with every file's
  // object in the report, when one could not be.
  bool MeasureAt(const std::vector<std::string>& amps, std::vector<AlbumPoint>& points,
                 bool peaks = true) {
    ++passes_;
    std::vector<GainLaw> laws;
    for (const std::string& amp : amps) {
      GainLaw law;
      ReadAmplification(law, amp);
      laws.push_back(law);
    }
    std::vector<size_t> which = only_;
    if (which.empty()) {
      for (size_t k = 0; k < args_.files.size(); ++k) which.push_back(k);
    }
    MeasureRequest request{false, laws, RulesOf(args_)};
    request.dualMono = args_.dualMono;
    request.keepBlocks = true;
    request.lawPeaks = peaks;
    std::vector<Measurement> files(which.size());
    std::vector<RunOutcome> outcomes(which.size(), RunOutcome::kFailed);
    std::vector<std::unique_ptr<TerminalHost>> hosts(which.size());
    // With -j, each file on a thread and a host of its own.
    const auto measure = [&](size_t i, TerminalHost& host) {
      platform::ClearLastFailure();
      host.SetFiles({args_.files[which[i]], ""});
      outcomes[i] = MeasureFile(args_.files[which[i]], request, host, files[i]);
    };
    if (args_.jobs <= 1 || which.size() <= 1) {
      for (size_t i = 0; i < which.size(); ++i) {
        measure(i, host_);
        if (outcomes[i] != RunOutcome::kCompleted) return Unmeasured(which[i], host_);
      }
    } else {
      std::atomic<size_t> next{0};
      const auto work = [&] {
        for (size_t i = next++; i < which.size(); i = next++) {
          hosts[i] = std::make_unique<TerminalHost>(MeasuringOptions(args_, false));
          measure(i, *hosts[i]);
        }
      };
      std::vector<std::thread> threads;
      for (int t = 1; t < std::min<int>(args_.jobs, static_cast<int>(which.size())); ++t) {
        try {
          threads.emplace_back(work);
        } catch (const std::system_error&) {
          break;
        }
      }
      work();
      for (std::thread& thread : threads) thread.join();
      for (size_t i = 0; i < which.size(); ++i) {
        if (outcomes[i] != RunOutcome::kCompleted) return Unmeasured(which[i], *hosts[i]);
      }
    }
    for (size_t law = 0; law < laws.size(); ++law) {
      std::vector<const LoudnessFigures*> figures;
      std::vector<const LoudnessBlocks*> blocks;
      for (const Measurement& m : files) {
        figures.push_back(&m.after[law].figures);
        blocks.push_back(&m.after[law].blocks);
      }
      const LoudnessFigures pooled = PooledFigures(figures, blocks);
      points.push_back({laws[law].ampPercent, pooled.integratedLufs, pooled.truePeakBoundDbtp,
                        pooled.truePeakDbtp});
    }
    if (only_.empty()) {
      bounds_.clear();
      for (const Measurement& m : files) bounds_.push_back(m.after[0].figures.truePeakBoundDbtp);
    }
    return true;
  }

  std::optional<AlbumPoint> At(double ampPercent) {
    std::vector<AlbumPoint> points;
    if (!MeasureAt({AmpText(ampPercent)}, points)) return std::nullopt;
    return points[0];
  }

  std::optional<double> Search(const std::vector<AlbumPoint>& candidates) {
    const double target = *args_.targetLufs;
    std::optional<size_t> below;
    for (size_t k = 0; k + 1 < candidates.size(); ++k) {
      const auto& a = candidates[k].lufs;
      const auto& b = candidates[k + 1].lufs;
      if (a && b && (*a - target) * (*b - target) <= 0) {
        below = k;
        break;
      }
    }
    if (!below)
      return Refuse(Format(Tr(N_("no N from 12.5 to 3200 gives the album %s")), {Lufs(target)}));
    AlbumPoint lo = candidates[*below], hi = candidates[*below + 1];
    std::optional<AlbumPoint> found;
    for (int pass = 0; pass < kMaxLoudnessPasses; ++pass) {
      const double g = GainOf(lo.ampPercent) + (target - *lo.lufs) *
                                                   (GainOf(hi.ampPercent) - GainOf(lo.ampPercent)) /
                                                   (*hi.lufs - *lo.lufs);
      const std::optional<AlbumPoint> point = At(std::stod(AmpText(AmpOf(g))));
      if (!point) return std::nullopt;
      if (!point->lufs) break;
      if (std::fabs(*point->lufs - target) <= kTargetTolerance) {
        found = point;
        break;
      }
      ((*point->lufs - target) * (*lo.lufs - target) > 0 ? lo : hi) = *point;
    }
    if (!found)
      return Refuse(Format(Tr(N_("no N came within 0.05 LU of %s for the album")), {Lufs(target)}));
    point_ = *found;
    if (args_.maxTruePeak && point_.bound && *point_.bound > *args_.maxTruePeak)
      return UnderCeiling(candidates);
    return point_.ampPercent;
  }

  // The largest N whose every result keeps to the ceiling: between the
  // largest candidate under it and the N the target gave. Only the files
  // near the ceiling at that N are measured on the way (a smaller N lowers
  // every peak), and the N found once more with every file.
  std::optional<double> UnderCeiling(const std::vector<AlbumPoint>& candidates) {
    const double ceiling = *args_.maxTruePeak;
    AlbumPoint hi = point_;
    for (size_t k = 0; k < args_.files.size(); ++k) {
      if (!bounds_[k] || *bounds_[k] > ceiling - kNearCeiling) only_.push_back(k);
    }
    std::optional<AlbumPoint> lo;
    for (size_t k = candidates.size(); k-- > 0 && !lo;) {
      if (candidates[k].ampPercent >= point_.ampPercent) continue;
      const std::optional<AlbumPoint> point = At(candidates[k].ampPercent);
      if (!point) return std::nullopt;
      if (!point->bound || *point->bound <= ceiling) lo = point;
    }
    if (!lo) {
      return Refuse(
          Format(Tr(N_("even N = 12.5 takes a file of the album above %s")), {Dbtp(ceiling)}));
    }
    for (int pass = 0; pass < kMaxCeilingPasses; ++pass) {
      if (lo->bound && *lo->bound >= ceiling - kCeilingTolerance) break;
      const double g = (GainOf(lo->ampPercent) + GainOf(hi.ampPercent)) / 2;
      const double amp = std::stod(AmpText(AmpOf(g)));
      if (amp <= lo->ampPercent || amp >= hi.ampPercent) break;
      const std::optional<AlbumPoint> point = At(amp);
      if (!point) return std::nullopt;
      if (!point->bound || *point->bound <= ceiling) {
        lo = point;
      } else {
        hi = *point;
      }
    }
    only_.clear();
    const std::optional<AlbumPoint> whole = At(lo->ampPercent);
    if (!whole) return std::nullopt;
    if (whole->bound && *whole->bound > ceiling)
      return Refuse(Format(Tr(N_("no N kept every file of the album under %s")), {Dbtp(ceiling)}));
    point_ = *whole;
    ceilingBinds_ = true;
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
        {chosen.amp, Lufs(point_.lufs.value_or(-HUGE_VAL)), Dbtp(point_.bound.value_or(-HUGE_VAL)),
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
  std::vector<size_t> only_;                   // the files measured; all where empty
  std::vector<std::optional<double>> bounds_;  // each file's at the first N of the last whole pass
  bool ceilingBinds_ = false;
  int passes_ = 0;
};

}  // namespace

std::optional<Arguments> ChooseAlbumAmplification(const Arguments& args, ConvertReport& report) {
  return AlbumSearch(args, report).Run();
}

}  // namespace tarnwell::cli
