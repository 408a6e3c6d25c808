// One thing measured: the source as it stands, or what one law makes of it,
// a block of frames at a time mapped by the conversion's own mapper and
// decoded to the floats the meters take. A lane that primes keeps the last
// frames of each block ahead of the next, for meters that look back (the
// true peak's filter, when a block is measured in stretches).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/law/gain_law.h"
#include "core/kernels/sample_mappers.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

// True where the law's result is the source itself.
bool LeavesSamplesAsTheyAre(const SampleFormat& format, const GainLaw& law);

class Lane {
 public:
  // Without a law (nullptr) the source's own samples.
  Lane(const SampleFormat& format, const GainLaw* law, bool dualMono, size_t primingFrames = 0);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  const SampleFormat& Format() const { return format_; }
  size_t Channels() const { return static_cast<size_t>(format_.channels); }
  // False where the law gives every sample back as it is.
  bool Maps() const { return mapper_ != nullptr; }
  // Each channel's weight in the loudness.
  const std::vector<double>& Weights() const { return weights_; }
  size_t PrimingFrames() const { return priming_; }

  // The block's `frames` frames, mapped and decoded after the priming frames.
  const float* Decode(const unsigned char* bytes, size_t frames);
  // The frames decoded last, interleaved; PrimingFrames() frames before them
  // are those that came before (silence at first).
  const float* Block() const { return floats_.data() + priming_ * Channels(); }
  size_t Frames() const { return frames_; }
  // The PrimingFrames() frames ahead of the next block.
  const float* Primed() const { return floats_.data(); }
  // After every meter has taken the block: its last frames prime the next.
  void KeepPriming();

 private:
  SampleFormat format_;
  std::unique_ptr<SampleMapper> mapper_;
  std::vector<double> weights_;
  size_t priming_;
  std::vector<unsigned char> scratch_;
  std::vector<float> floats_;
  size_t frames_ = 0;
};

}  // namespace tarnwell
