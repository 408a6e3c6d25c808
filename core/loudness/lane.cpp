#include "core/loudness/lane.h"

#include <algorithm>

#include "core/loudness/block_energies.h"
#include "core/loudness/loudness.h"

namespace tarnwell {

// At N = 100 the law gives every sample back unchanged (N * 0.01 rounds to
// no less than 1, and integers and 32-bit floats hold no bits that one more
// rounding could move), so its result is the source; 64-bit floats are mapped.
bool LeavesSamplesAsTheyAre(const SampleFormat& format, const GainLaw& law) {
  return law.ampPercent == 100 &&
         !(format.encoding == SampleEncoding::kFloat && format.containerBits == 64);
}

Lane::Lane(const SampleFormat& format, const GainLaw* law, bool dualMono, size_t primingFrames)
    : format_(format),
      mapper_(law && !LeavesSamplesAsTheyAre(format, *law) ? MakeSampleMapper(format, *law)
                                                           : nullptr),
      weights_(ChannelWeights(format.channels, format.channelMask, dualMono)),
      priming_(primingFrames),
      // Silence before the first frame, as a fresh meter has.
      floats_(primingFrames * Channels(), 0.0f) {}

const float* Lane::Decode(const unsigned char* bytes, size_t frames) {
  const size_t samples = frames * Channels();
  const unsigned char* data = bytes;
  if (mapper_) {
    scratch_.assign(bytes, bytes + frames * static_cast<size_t>(format_.blockAlign));
    mapper_->MapInPlace(scratch_.data(), scratch_.size());
    data = scratch_.data();
  }
  const size_t kept = priming_ * Channels();
  floats_.resize(kept + samples);
  DecodeSamples(format_, data, samples, floats_.data() + kept);
  frames_ = frames;
  return Block();
}

void Lane::KeepPriming() {
  if (priming_ == 0) return;
  const size_t kept = priming_ * Channels();
  std::copy(floats_.end() - kept, floats_.end(), floats_.begin());
  floats_.resize(kept);
}

}  // namespace tarnwell
