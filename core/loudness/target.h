// Finding the amplification whose result meets a loudness target: the loudness
// of the result grows with N, so the search brackets the target over passes
// that each measure a few candidate N side by side, and stops within 0.05 LU.
// With a true-peak ceiling it settles on the largest N that keeps to it
// instead, where that N is the smaller one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

struct TargetRequest {
  double targetLufs = -23;
  std::optional<double> maxTruePeakDbtp;
};

struct CandidateFigures {
  std::optional<double> integratedLufs;
  std::optional<double> truePeakDbtp;
};

// Measures each amplification text (as --amp takes it, accepted) in one pass
// and gives the figures in the same order; nothing when the pass was stopped.
using MeasurePass = std::function<std::optional<std::vector<CandidateFigures>>(
    const std::vector<std::string>& amps)>;

enum class TargetVerdict {
  kFound,         // `amp` meets the target, or the ceiling where that binds first
  kOutOfReach,    // no N in 12.5..3200 gives the target; `reachLufs` is the nearest
  kCeilingBelow,  // even N = 12.5 goes above the ceiling
  kSilent,        // the file has no loudness to raise
  kNotSettled,    // the passes ran out; `amp` is the closest N that keeps the ceiling
  kStopped,       // a pass was stopped (Cancel, a read error)
};

struct TargetResult {
  TargetVerdict verdict = TargetVerdict::kStopped;
  std::string amp;  // N as --amp takes it
  CandidateFigures figures;
  bool ceilingBinds = false;  // the ceiling, not the target, chose N
  std::optional<double> reachLufs;
  int passes = 0;
};

inline constexpr int kMaxSearchPasses = 8;
inline constexpr int kCandidatesPerPass = 2;
inline constexpr double kTargetTolerance = 0.05;

TargetResult SearchAmplification(const TargetRequest& request, const MeasurePass& measure);

// N as --amp takes it: four decimals at most, without trailing zeros.
std::string AmpText(double ampPercent);
// N = 100 * 10^(G / 20).
std::string AmpFromGainDb(double gainDb);

}  // namespace tarnwell
