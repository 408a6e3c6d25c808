// The loudness of many candidate N from one reading of the source: each
// candidate's law maps the samples as the conversion does, and each result
// is K-weighted and gated on its own; the true peak only where asked. The
// engine that weights and gates sits behind CandidateMeter, so that another
// one can take its place without the pass changing. Also the meter of a
// conversion's own result, which sees the samples as they are written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/law/gain_law.h"
#include "core/loudness/meter.h"
#include "core/loudness/target.h"
#include "core/riff/sample_format.h"
#include "core/run/host.h"
#include "core/run/outcome.h"
#include "core/run/sample_observer.h"

namespace tarnwell {

struct CandidateSpec {
  std::optional<GainLaw> law;  // an accepted N; none: the samples as they stand
  bool truePeak = false;       // the true peak as well, which costs the most
  bool kept = false;           // measured to the end, however far from the target
  bool dualMono = false;       // a mono file as heard from two loudspeakers
  bool boundOnly = false;      // with truePeak: the peak bound alone, not BS.1770's true peak
};

// The engine: the source's whole frames in file order in, each candidate's
// integrated loudness (and true peak where asked) out, in the specs' order.
// Each candidate maps the frames through its own law (MakeSampleMapper) and
// weighs the result: an engine that K-weighs many lanes at once (a lane being
// one channel of one candidate) takes MakeCandidateMeter's place
// through a CandidateMeterMaker, and MeasureCandidates and ResultMeter stay
// as they are. Calls come from one thread at a time.
class CandidateMeter {
 public:
  virtual ~CandidateMeter() = default;
  // False when no state of this shape can be had (a rate the meter refuses).
  virtual bool Usable() const = 0;
  virtual void Take(const unsigned char* frames, size_t count) = 0;
  // The integrated loudness of each candidate over the frames so far.
  virtual std::vector<std::optional<double>> LoudnessSoFar() = 0;
  // Candidate `k` is measured no further; its figures stay empty.
  virtual void Retire(size_t k) = 0;
  virtual std::vector<CandidateFigures> Figures() = 0;
  // What each candidate's gating blocks are made of, for an album's figures
  // (PooledFigures); empty for a retired one, or from an engine that keeps
  // none.
  virtual std::vector<LoudnessBlocks> Blocks() { return {}; }
};

using CandidateMeterMaker = std::function<std::unique_ptr<CandidateMeter>(
    const SampleFormat& format, const std::vector<CandidateSpec>& specs)>;

// The meter of meter.h per candidate: K-weighted energies and, where asked,
// true peaks in stretches of each block, the candidates and the stretches
// spread over the cores.
std::unique_ptr<CandidateMeter> MakeCandidateMeter(const SampleFormat& format,
                                                   const std::vector<CandidateSpec>& specs);

// What one reading of the source gave.
class CandidateReading {
 public:
  SampleFormat format;
  uint64_t frames = 0;                    // whole frames read
  std::vector<CandidateFigures> figures;  // one per candidate asked for, in order
  std::vector<LoudnessBlocks> blocks;     // the same, where the engine keeps them

  // The sample peak (dBFS) that `law` gives the source's own loudest
  // samples: the law is monotone, so that is the result's sample peak.
  // Nothing for a source without a sample above zero.
  std::optional<double> SamplePeakAt(const GainLaw& law) const;
  // The source's samples, as they are read.
  void NotePeaks(const unsigned char* bytes, size_t samples);

 private:
  // The bytes of the largest and the smallest sample met.
  std::vector<unsigned char> highest_, lowest_;
  float high_ = 0, low_ = 0;
};

// Reads `path` once, with the walk, refusals and messages of MeasureFile,
// and measures every candidate of `specs` through `maker`'s engine. With a
// `target`, candidates whose loudness over the first seconds lies far from it
// (and that are neither kept nor next to the target) are measured no further:
// they would not bracket it.
Outcome MeasureCandidates(const std::string& path, ShapeRules rules,
                          const std::vector<CandidateSpec>& specs, RunHost& host,
                          CandidateReading& reading, std::optional<double> target = std::nullopt,
                          const CandidateMeterMaker& maker = MakeCandidateMeter);

// The meter of a conversion's result: sees the samples as they are written
// (on a thread of its own, so that the conversion never waits for it), and
// at the end keeps the result only where `keeps` says so of its figures.
class ResultMeter : public SampleObserver {
 public:
  using Keeps = std::function<bool(const CandidateFigures&)>;
  explicit ResultMeter(Keeps keeps, CandidateMeterMaker maker = MakeCandidateMeter,
                       bool dualMono = false);
  ~ResultMeter() override;
  ResultMeter(const ResultMeter&) = delete;
  ResultMeter& operator=(const ResultMeter&) = delete;

  void Begin(const SampleFormat& format) override;
  void Take(const unsigned char* bytes, size_t size) override;
  bool KeepsResult() override;
  // The figures of the whole result, once KeepsResult was asked.
  const std::optional<CandidateFigures>& Figures() const { return figures_; }

 private:
  class Feed;
  Keeps keeps_;
  CandidateMeterMaker maker_;
  bool dualMono_;
  std::unique_ptr<Feed> feed_;
  std::optional<CandidateFigures> figures_;
};

}  // namespace tarnwell
