#include "core/kernels/peak_forms.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/kernels/x86_vectors.h"

namespace tarnwell {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are read as host words");

// Whole frames below `count`, as 16-bit samples: up to 3 bytes past `count`.
size_t SamplesIn(size_t count) {
  return (count + 3) / 4 * 2;
}

// Extremes start at 0, which keeps silence at 0; -32768 becomes 32768.
WindowPeaks PeaksFromExtremes(int leftHigh, int leftLow, int rightHigh, int rightLow) {
  return {static_cast<uint32_t>(std::max(leftHigh, -leftLow)),
          static_cast<uint32_t>(std::max(rightHigh, -rightLow))};
}

WindowPeaks PortablePeaks(const unsigned char* frames, size_t count) {
  int high[2] = {0, 0};
  int low[2] = {0, 0};
  const size_t samples = SamplesIn(count);
  for (size_t k = 0; k < samples; ++k) {
    int16_t s;
    std::memcpy(&s, frames + 2 * k, sizeof s);
    high[k % 2] = std::max<int>(high[k % 2], s);
    low[k % 2] = std::min<int>(low[k % 2], s);
  }
  return PeaksFromExtremes(high[0], low[0], high[1], low[1]);
}

#ifdef TARNWELL_X86_VECTORS

// Eight samples per vector: even lanes left, odd lanes right. Folding by
// whole 32-bit pairs keeps the channels apart.
WindowPeaks FoldLanes(__m128i high, __m128i low) {
  high = _mm_max_epi16(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
  high = _mm_max_epi16(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
  low = _mm_min_epi16(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epi16(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  return PeaksFromExtremes(static_cast<int16_t>(_mm_extract_epi16(high, 0)),
                           static_cast<int16_t>(_mm_extract_epi16(low, 0)),
                           static_cast<int16_t>(_mm_extract_epi16(high, 1)),
                           static_cast<int16_t>(_mm_extract_epi16(low, 1)));
}

__m128i Load128(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The rest after the whole vectors as full loads, the last one overlapping
// the one before: an even start keeps every sample in a lane of its channel,
// and taking a sample twice changes no extreme.
WindowPeaks Sse2Peaks(const unsigned char* frames, size_t count) {
  constexpr size_t kWidth = 8;
  const size_t samples = SamplesIn(count);
  if (samples < kWidth) return PortablePeaks(frames, count);
  __m128i high[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  __m128i low[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  size_t next = 0;
  for (; next + 2 * kWidth <= samples; next += 2 * kWidth) {
    for (int k = 0; k < 2; ++k) {
      const __m128i v = Load128(frames + 2 * (next + k * kWidth));
      high[k] = _mm_max_epi16(high[k], v);
      low[k] = _mm_min_epi16(low[k], v);
    }
  }
  for (; next < samples; next += kWidth) {
    const __m128i v = Load128(frames + 2 * std::min(next, samples - kWidth));
    high[0] = _mm_max_epi16(high[0], v);
    low[0] = _mm_min_epi16(low[0], v);
  }
  return FoldLanes(_mm_max_epi16(high[0], high[1]), _mm_min_epi16(low[0], low[1]));
}

[[gnu::target("avx2")]] __m256i Load256(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

[[gnu::target("avx2")]] WindowPeaks Avx2Peaks(const unsigned char* frames, size_t count) {
  constexpr size_t kWidth = 16;
  const size_t samples = SamplesIn(count);
  if (samples < kWidth) return Sse2Peaks(frames, count);
  // Two chains each of maxima and minima, so that they overlap.
  __m256i high0 = _mm256_setzero_si256(), high1 = high0, low0 = high0, low1 = high0;
  size_t next = 0;
  for (; next + 2 * kWidth <= samples; next += 2 * kWidth) {
    const __m256i a = Load256(frames + 2 * next);
    const __m256i b = Load256(frames + 2 * (next + kWidth));
    high0 = _mm256_max_epi16(high0, a);
    low0 = _mm256_min_epi16(low0, a);
    high1 = _mm256_max_epi16(high1, b);
    low1 = _mm256_min_epi16(low1, b);
  }
  for (; next < samples; next += kWidth) {
    const __m256i v = Load256(frames + 2 * std::min(next, samples - kWidth));
    high0 = _mm256_max_epi16(high0, v);
    low0 = _mm256_min_epi16(low0, v);
  }
  const __m256i h = _mm256_max_epi16(high0, high1);
  const __m256i l = _mm256_min_epi16(low0, low1);
  // Each 128-bit half starts on a left sample.
  return FoldLanes(_mm_max_epi16(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)),
                   _mm_min_epi16(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)));
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

PeaksFunction WidestPeaks() {
  const std::vector<PeaksForm> forms = PeaksForms();
  return forms.back().peaks;
}

}  // namespace

std::vector<PeaksForm> PeaksForms() {
  std::vector<PeaksForm> forms = {{"portable", PortablePeaks}};
#ifdef TARNWELL_X86_VECTORS
  forms.push_back({"sse2", Sse2Peaks});
  if (HasAvx2()) forms.push_back({"avx2", Avx2Peaks});
#endif
  return forms;
}

WindowPeaks PeaksOf(const unsigned char* frames, size_t count) {
  static const PeaksFunction peaks = WidestPeaks();
  return peaks(frames, count);
}

}  // namespace tarnwell
