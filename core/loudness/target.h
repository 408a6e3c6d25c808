// Finding the amplification whose result meets a loudness target, in at
// most three reads of the file: one pass measures the loudness of many
// candidate N at once (the loudness of the result grows with N, smoothly),
// N is interpolated between the candidates that bracket the target, and the
// conversion at that N measures its own result as it writes it. Only a
// result that misses by more than 0.05 LU (or breaks the ceiling) costs one
// more conversion, at an N corrected by what it measured; a result that
// misses never takes the destination's place. Where the candidates left
// bracket the target too widely, a second pass measures candidates inside
// that bracket before the one conversion. With a true-peak ceiling the
// search settles on the largest N that keeps to it instead, where that N is
// the smaller one: the true peak follows the source's own sample peak
// through the monotone law, offset by the source's inter-sample overs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/law/amp_text.h"

namespace tarnwell {

struct TargetRequest {
  double targetLufs = -23;
  std::optional<double> maxTruePeakDbtp;
};

struct CandidateFigures {
  std::optional<double> integratedLufs;
  std::optional<double> truePeakDbtp;  // BS.1770's, as libebur128 reads it
  // The bound of PeakBoundMeter, which no meter's reading of the waveform
  // exceeds: what the ceiling holds.
  std::optional<double> truePeakBoundDbtp;
};

struct Candidate {
  std::string amp;        // N as --amp takes it, accepted
  bool truePeak = false;  // its true peak too
  // Measured to the end. The others may be left once the first seconds show
  // them far from the target: they would not bracket it.
  bool kept = false;
};

struct CandidatesRead {
  std::vector<CandidateFigures> figures;  // one per candidate, in order
  // The result's sample peak (dBFS) at N: the source's own peaks through
  // the law. Nothing for a source with no sample above zero.
  std::function<std::optional<double>(const std::string& amp)> samplePeakAt;
  bool tooShort = false;  // shorter than one 400 ms block
};

// Measures every candidate in one read of the file; nothing when the read
// was stopped (Cancel, a refusal, a read error).
using CandidatePass =
    std::function<std::optional<CandidatesRead>(const std::vector<Candidate>& candidates)>;

// Says of a result's figures whether it may take the destination's place.
using ResultVerdict = std::function<bool(const CandidateFigures&)>;
// Converts at N (or, where nothing is written, maps) and measures the
// result as it goes: the result takes the destination's place only where
// `keeps` says so. Nothing when the run was stopped or refused.
using ResultPass = std::function<std::optional<CandidateFigures>(const std::string& amp,
                                                                 const ResultVerdict& keeps)>;

enum class TargetVerdict {
  kFound,         // `amp` meets the target, or the ceiling where that binds first
  kOutOfReach,    // no N in 12.5..3200 gives the target; `reachLufs` is the nearest
  kCeilingBelow,  // even N = 12.5 goes above the ceiling
  kSilent,        // the file has no loudness to raise
  kTooShort,      // shorter than one 400 ms block: no loudness can be measured
  kNotSettled,    // the reads ran out; `amp` is the closest N below that keeps the ceiling
  kStopped,       // a pass was stopped (Cancel, a read error)
};

struct TargetResult {
  TargetVerdict verdict = TargetVerdict::kStopped;
  std::string amp;  // N as --amp takes it
  CandidateFigures figures;
  bool ceilingBinds = false;  // the ceiling, not the target, chose N
  std::optional<double> reachLufs;
  int passes = 0;        // reads of the file
  bool written = false;  // the last result pass kept its result
};

inline constexpr int kMaxSearchPasses = 3;
// Where the last result missed for the ceiling: the overs between the samples
// change with N where the curve compresses, so a ceiling that binds may take
// a few more conversions to meet than a loudness does.
inline constexpr int kMaxCeilingPasses = 6;
inline constexpr double kTargetTolerance = 0.05;

TargetResult SearchAmplification(const TargetRequest& request, const CandidatePass& candidates,
                                 const ResultPass& result);

// The candidates of the first pass: N from 12.5 to 3200 in half octaves,
// 100 among them, which measures its true peak where a ceiling is asked;
// the two ends and 100 are kept.
std::vector<Candidate> FirstCandidates(const TargetRequest& request);

// The gain (dB against N = 100) whose loudness is `lufs` on the curve the
// search draws through measured (gain, loudness) points: monotone between
// them, so that it never overshoots; kept to N from 12.5 to 3200.
double GainForLoudness(const std::vector<std::pair<double, double>>& points, double lufs);

}  // namespace tarnwell
