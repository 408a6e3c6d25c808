// The waveform that samples describe, rebuilt exactly: the reference that
// the peak bound is held to, independent of any interpolating filter.
#pragma once

#include <vector>

namespace tarnwell::testing_support {

// The largest magnitude of the band-limited waveform through one channel's
// samples, silence before and after them, at `factor` points a sample: the
// spectrum of the samples (padded with silence) zero-padded to `factor`
// times its length and transformed back. Linear. Content from `taper` of
// the rate on fades out towards Nyquist (a raised cosine), as in every
// converter that plays the file; 0.5 keeps all of it.
double ReconstructedPeak(const std::vector<float>& samples, double taper = 0.5, int factor = 16);

// One channel of interleaved frames.
std::vector<float> ChannelOf(const std::vector<float>& frames, int channels, int channel);

}  // namespace tarnwell::testing_support
