/*
 * Rebuilds the waveform between samples by way of its spectrum. ReconstructedPeak transforms one
 * channel forwards, fades and zero-pads the spectrum, transforms it back and scans the result.
 * Interleaved frames need ChannelOf first.
 */
#include "reconstruction.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>

namespace tarnwell::testing_support {
namespace {

using Complex = std::complex<double>;

// In place, radix 2; `inverse` without the 1/n.
void Transform(std::vector<Complex>& a, bool inverse) {
  // The length must be a power of two, so ReconstructedPeak's `factor` must be one too.
  const size_t n = a.size();
  // Bit-reversal order: j counts up from the top bit, so for n = 8, i = 1 meets j = 4. The test i
  // < j swaps each pair once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(length) * (inverse ? 1 : -1);
    for (size_t start = 0; start < n; start += length) {
      for (size_t k = 0; k < length / 2; ++k) {
        const Complex w = std::polar(1.0, angle * static_cast<double>(k));
        const Complex u = a[start + k];
        const Complex v = a[start + k + length / 2] * w;
        a[start + k] = u + v;
        a[start + k + length / 2] = u - v;
      }
    }
  }
}

}  // namespace

double ReconstructedPeak(const std::vector<float>& samples, double taper, int factor) {
  // Room for the waveform to ring out into silence on either side.
  constexpr size_t kSilence = 4096;
  size_t n = 1;
  while (n < samples.size() + kSilence) n <<= 1;
  std::vector<Complex> spectrum(n);
  for (size_t k = 0; k < samples.size(); ++k) spectrum[k] = samples[k];
  Transform(spectrum, false);
  for (size_t k = 0; k <= n / 2; ++k) {
    const double share = static_cast<double>(k) / static_cast<double>(n);
    // With taper 0.5 every bin stops here, which also keeps the division below from being by zero.
    if (share <= taper) continue;
    const double gain = 0.5 + 0.5 * std::cos(std::numbers::pi * (share - taper) / (0.5 - taper));
    spectrum[k] *= gain;
    // The mirrored bin takes the same gain, or the waveform would no longer be real.
    if (k > 0 && k < n / 2) spectrum[n - k] *= gain;
  }
  const size_t m = n * static_cast<size_t>(factor);
  std::vector<Complex> fine(m);
  for (size_t k = 0; k < n / 2; ++k) fine[k] = spectrum[k];
  // Negative frequencies stay at the end of the longer spectrum; the gap between is the zero
  // padding.
  for (size_t k = n / 2 + 1; k < n; ++k) fine[m - n + k] = spectrum[k];
  // The Nyquist bin belongs half to each side.
  fine[n / 2] = spectrum[n / 2] / 2.0;
  fine[m - n / 2] = spectrum[n / 2] / 2.0;
  Transform(fine, true);
  double peak = 0;
  for (const Complex& value : fine) peak = std::max(peak, std::fabs(value.real()));
  // Divided by n, not m: the padding adds bins but no energy to the unscaled sums.
  return peak / static_cast<double>(n);
}

std::vector<float> ChannelOf(const std::vector<float>& frames, int channels, int channel) {
  std::vector<float> samples;
  for (size_t k = static_cast<size_t>(channel); k < frames.size();
       k += static_cast<size_t>(channels)) {
    samples.push_back(frames[k]);
  }
  return samples;
}

}  // namespace tarnwell::testing_support
