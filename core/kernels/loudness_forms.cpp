#include "core/kernels/loudness_forms.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/kernels/x86_vectors.h"

namespace tarnwell {
namespace {

constexpr float kInt24Scale = 1.0f / 8388608.0f;

// Four bytes at a time, the fourth (the next sample's) shifted out; the last
// sample has no byte after it.
void PortableDecode24(const unsigned char* p, size_t samples, float* out) {
  size_t k = 0;
  for (; k + 1 < samples; ++k) {
    uint32_t word;
    std::memcpy(&word, p + 3 * k, 4);
    out[k] = static_cast<float>(static_cast<int32_t>(word << 8) >> 8) * kInt24Scale;
  }
  for (; k < samples; ++k) {
    const uint32_t word =
        uint32_t{p[3 * k]} << 8 | uint32_t{p[3 * k + 1]} << 16 | uint32_t{p[3 * k + 2]} << 24;
    out[k] = static_cast<float>(static_cast<int32_t>(word) >> 8) * kInt24Scale;
  }
}

// Results below the smallest normal double become zero, as libebur128 runs
// its filter: a silent stretch would otherwise leave the filter's memory
// subnormal, which costs a hundred times more and changes no figure.
class FlushToZero {
 public:
#ifdef TARNWELL_X86_VECTORS
  FlushToZero() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON);
  }
  ~FlushToZero() {
    _mm_setcsr(saved_);
  }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
  unsigned saved_;
#else
  // Without the processor's flag, the memory is flushed after each stretch.
  FlushToZero(double* state, size_t count) : state_(state), count_(count) {}
  ~FlushToZero() {
    for (size_t k = 0; k < count_; ++k) {
      if (std::fabs(state_[k]) < DBL_MIN) state_[k] = 0.0;
    }
  }

 private:
  double* state_;
  size_t count_;
#endif
};

// One step of the section per frame, for `Width` lanes at a time; V is a
// double or a vector of `Width` doubles. The operations are libebur128's,
// in its order: v0 = x - a1 v1 - a2 v2 - a3 v3 - a4 v4, y = b0 v0 + ... + b4 v4.
template <typename V, size_t Width>
[[gnu::always_inline]] inline void FilterLanes(const KWeighting& f, double* state, const double* in,
                                               size_t frames, size_t lanes, double* squares) {
  for (size_t g = 0; g < lanes; g += Width) {
    V v1, v2, v3, v4, sum;
    std::memcpy(&v1, state + g, sizeof(V));
    std::memcpy(&v2, state + lanes + g, sizeof(V));
    std::memcpy(&v3, state + 2 * lanes + g, sizeof(V));
    std::memcpy(&v4, state + 3 * lanes + g, sizeof(V));
    std::memcpy(&sum, squares + g, sizeof(V));
    for (size_t n = 0; n < frames; ++n) {
      V x;
      std::memcpy(&x, in + n * lanes + g, sizeof(V));
      const V v0 = x - v1 * f.a[1] - v2 * f.a[2] - v3 * f.a[3] - v4 * f.a[4];
      const V y = v0 * f.b[0] + v1 * f.b[1] + v2 * f.b[2] + v3 * f.b[3] + v4 * f.b[4];
      sum = sum + y * y;
      v4 = v3;
      v3 = v2;
      v2 = v1;
      v1 = v0;
    }
    std::memcpy(state + g, &v1, sizeof(V));
    std::memcpy(state + lanes + g, &v2, sizeof(V));
    std::memcpy(state + 2 * lanes + g, &v3, sizeof(V));
    std::memcpy(state + 3 * lanes + g, &v4, sizeof(V));
    std::memcpy(squares + g, &sum, sizeof(V));
  }
}

void PortableKWeight(const KWeighting& f, double* state, const double* in, size_t frames,
                     size_t lanes, double* squares) {
#ifdef TARNWELL_X86_VECTORS
  FlushToZero flush;
#else
  FlushToZero flush(state, 4 * lanes);
#endif
  FilterLanes<double, 1>(f, state, in, frames, lanes, squares);
}

// The interpolated value of phase `p` at x[0], rounded to float as
// libebur128 stores it.
float Interpolated(const Interpolator& in, int p, const float* x) {
  double acc = static_cast<double>(x[-in.lag[p][0]]) * in.coeff[p][0];
  for (int t = 1; t < in.taps[p]; ++t)
    acc = acc + static_cast<double>(x[-in.lag[p][t]]) * in.coeff[p][t];
  return static_cast<float>(acc);
}

PeakMagnitudes PortableTruePeaks(const Interpolator& in, const float* x, size_t count) {
  PeakMagnitudes peaks;
  for (size_t n = 0; n < count; ++n) {
    peaks.sample = std::max(peaks.sample, std::fabs(x[n]));
    for (int p = 0; p < in.factor; ++p) {
      peaks.interpolated = std::max(peaks.interpolated, std::fabs(Interpolated(in, p, x + n)));
    }
  }
  return peaks;
}

constexpr int kHalfTaps = FineInterpolator::kHalfTaps;
constexpr int kFinePhases = FineInterpolator::kPhases;
constexpr int kFineTaps = FineInterpolator::kTaps;

void PortableMidpoints(const FineInterpolator& in, const float* x, size_t count, float* out) {
  for (size_t j = 0; j < count; ++j) {
    const float* at = x + j;
    float acc = 0;
    for (int k = 0; k < kHalfTaps; ++k) acc = std::fma(in.half[k], at[-k] + at[1 + k], acc);
    out[j] = acc;
  }
}

float PortableFinePeak(const FineInterpolator& in, const float* z, size_t count) {
  float peak = 0;
  for (size_t i = 0; i < count; ++i) {
    for (int p = 1; p < kFinePhases; ++p) {
      float acc = 0;
      for (int k = 0; k < kFineTaps; ++k) {
        acc = std::fma(z[static_cast<ptrdiff_t>(i) - k], in.coeff[p][k], acc);
      }
      peak = std::max(peak, std::fabs(acc));
    }
  }
  return peak;
}

#ifdef TARNWELL_X86_VECTORS

// Eight or sixteen consecutive outputs at a time; in the second stage every
// phase at once, each tap's points loaded once and shared by the phases.
float LargestOf(const float* lanes, size_t width, float peak) {
  for (size_t k = 0; k < width; ++k) peak = std::max(peak, lanes[k]);
  return peak;
}

// Lanes `Shift` on of high:low, across the two halves: the halves between
// them first, then each half shifted inside itself.
template <int Shift>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 Avx2Shifted(__m256 high, __m256 low,
                                                                          __m256 between) {
  const __m256i h = _mm256_castps_si256(high), l = _mm256_castps_si256(low);
  const __m256i b = _mm256_castps_si256(between);
  if constexpr (Shift < 4) return _mm256_castsi256_ps(_mm256_alignr_epi8(b, l, 4 * Shift));
  return _mm256_castsi256_ps(_mm256_alignr_epi8(h, b, 4 * (Shift - 4)));
}

// The points before each midpoint, x[at - k] on, come in shifted by one per
// tap: each is put together from two whole vectors in registers, rather
// than loaded across a cache line's edge. `lefts[i]` holds
// x[at + 8 (i - group - 1)], `betweens[i]` the halves between lefts[i] and
// lefts[i + 1]; tap k = 8 group + Shift.
template <int Vectors, int Shift>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void Avx2ShiftedTap(
    const FineInterpolator& in, const float* at, int group, const __m256* lefts,
    const __m256* betweens, __m256* acc) {
  const int k = 8 * group + Shift;
  const __m256 coeff = _mm256_set1_ps(in.half[k]);
#pragma GCC unroll 8
  for (int v = 0; v < Vectors; ++v) {
    __m256 before;
    if constexpr (Shift == 0) {
      before = lefts[v + 1];
    } else {
      before = Avx2Shifted<8 - Shift>(lefts[v + 1], lefts[v], betweens[v]);
    }
    const __m256 pair = _mm256_add_ps(before, _mm256_loadu_ps(at + 8 * v + 1 + k));
    acc[v] = _mm256_fmadd_ps(coeff, pair, acc[v]);
  }
}

template <int Vectors, int... Shifts>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void Avx2ShiftedTaps(
    const FineInterpolator& in, const float* at, int group, const __m256* lefts,
    const __m256* betweens, __m256* acc, std::integer_sequence<int, Shifts...>) {
  (Avx2ShiftedTap<Vectors, Shifts>(in, at, group, lefts, betweens, acc), ...);
}

template <int Vectors>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void Avx2ShiftedRow(
    const FineInterpolator& in, const float* at, float* out) {
  static_assert(kHalfTaps % 8 == 0);
  __m256 acc[Vectors];
  for (int v = 0; v < Vectors; ++v) acc[v] = _mm256_setzero_ps();
  for (int group = 0; group < kHalfTaps / 8; ++group) {
    __m256 lefts[Vectors + 1], betweens[Vectors];
    // The first lane of the lowest vector is never used, and lies before
    // what the span may read in the last group: loaded one on, turned back.
    const __m256 lowest = _mm256_loadu_ps(at - 8 * (group + 1) + 1);
    lefts[0] = Avx2Shifted<7>(lowest, lowest, _mm256_permute2f128_ps(lowest, lowest, 0x21));
    for (int i = 1; i <= Vectors; ++i) lefts[i] = _mm256_loadu_ps(at + 8 * (i - group - 1));
    for (int v = 0; v < Vectors; ++v)
      betweens[v] = _mm256_permute2f128_ps(lefts[v], lefts[v + 1], 0x21);
    Avx2ShiftedTaps<Vectors>(in, at, group, lefts, betweens, acc,
                             std::make_integer_sequence<int, 8>());
  }
  for (int v = 0; v < Vectors; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

[[gnu::target("avx2,fma")]] void Avx2Midpoints(const FineInterpolator& in, const float* x,
                                               size_t count, float* out) {
  size_t j = 0;
  for (; j + 16 <= count; j += 16) Avx2ShiftedRow<2>(in, x + j, out + j);
  for (; j + 8 <= count; j += 8) Avx2ShiftedRow<1>(in, x + j, out + j);
  PortableMidpoints(in, x + j, count - j, out + j);
}

[[gnu::target("avx2,fma")]] float Avx2FinePeak(const FineInterpolator& in, const float* z,
                                               size_t count) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 peak = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 acc[kFinePhases - 1];
    for (int p = 0; p < kFinePhases - 1; ++p) acc[p] = _mm256_setzero_ps();
    for (int k = 0; k < kFineTaps; ++k) {
      const __m256 points = _mm256_loadu_ps(z + i - k);
      for (int p = 1; p < kFinePhases; ++p) {
        acc[p - 1] = _mm256_fmadd_ps(points, _mm256_set1_ps(in.coeff[p][k]), acc[p - 1]);
      }
    }
    for (int p = 0; p < kFinePhases - 1; ++p) {
      peak = _mm256_max_ps(peak, _mm256_andnot_ps(sign, acc[p]));
    }
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, peak);
  return LargestOf(lanes, 8, PortableFinePeak(in, z + i, count - i));
}

// As Avx2ShiftedTap, sixteen lanes a vector: `lefts[i]` holds
// x[at + 16 (i - group - 1)], tap k = 16 group + Shift.
// Lanes `shift` on of high:low. The masked form, every lane kept: the plain
// one starts from a register the compiler takes for uninitialised.
template <int Shift>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 Avx512Shifted(__m512 high,
                                                                           __m512 low) {
  return _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, _mm512_castps_si512(high),
                                                       _mm512_castps_si512(low), Shift));
}

template <int Vectors, int Shift>
[[gnu::target("avx512f"), gnu::always_inline]] inline void Avx512ShiftedTap(
    const FineInterpolator& in, const float* at, int group, const __m512* lefts, __m512* acc) {
  const int k = 16 * group + Shift;
  const __m512 coeff = _mm512_set1_ps(in.half[k]);
#pragma GCC unroll 8
  for (int v = 0; v < Vectors; ++v) {
    __m512 before;
    if constexpr (Shift == 0) {
      before = lefts[v + 1];
    } else {
      before = Avx512Shifted<16 - Shift>(lefts[v + 1], lefts[v]);
    }
    const __m512 pair = _mm512_add_ps(before, _mm512_loadu_ps(at + 16 * v + 1 + k));
    acc[v] = _mm512_fmadd_ps(coeff, pair, acc[v]);
  }
}

template <int Vectors, int... Shifts>
[[gnu::target("avx512f"), gnu::always_inline]] inline void Avx512ShiftedTaps(
    const FineInterpolator& in, const float* at, int group, const __m512* lefts, __m512* acc,
    std::integer_sequence<int, Shifts...>) {
  (Avx512ShiftedTap<Vectors, Shifts>(in, at, group, lefts, acc), ...);
}

template <int Vectors>
[[gnu::target("avx512f"), gnu::always_inline]] inline void Avx512ShiftedRow(
    const FineInterpolator& in, const float* at, float* out) {
  static_assert(kHalfTaps % 16 == 0);
  __m512 acc[Vectors];
  for (int v = 0; v < Vectors; ++v) acc[v] = _mm512_setzero_ps();
  for (int group = 0; group < kHalfTaps / 16; ++group) {
    __m512 lefts[Vectors + 1];
    // The first lane of the lowest vector is never used, and lies before
    // what the span may read in the last group: loaded one on, turned back.
    const __m512 lowest = _mm512_loadu_ps(at - 16 * (group + 1) + 1);
    lefts[0] = Avx512Shifted<15>(lowest, lowest);
    for (int i = 1; i <= Vectors; ++i) lefts[i] = _mm512_loadu_ps(at + 16 * (i - group - 1));
    Avx512ShiftedTaps<Vectors>(in, at, group, lefts, acc, std::make_integer_sequence<int, 16>());
  }
  for (int v = 0; v < Vectors; ++v) _mm512_storeu_ps(out + 16 * v, acc[v]);
}

[[gnu::target("avx512f")]] void Avx512Midpoints(const FineInterpolator& in, const float* x,
                                                size_t count, float* out) {
  size_t j = 0;
  for (; j + 64 <= count; j += 64) Avx512ShiftedRow<4>(in, x + j, out + j);
  for (; j + 16 <= count; j += 16) Avx512ShiftedRow<1>(in, x + j, out + j);
  PortableMidpoints(in, x + j, count - j, out + j);
}

[[gnu::target("avx512f")]] float Avx512FinePeak(const FineInterpolator& in, const float* z,
                                                size_t count) {
  const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
  __m512 peak = _mm512_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m512 acc[kFinePhases - 1];
    for (int p = 0; p < kFinePhases - 1; ++p) acc[p] = _mm512_setzero_ps();
    for (int k = 0; k < kFineTaps; ++k) {
      const __m512 points = _mm512_loadu_ps(z + i - k);
      for (int p = 1; p < kFinePhases; ++p) {
        acc[p - 1] = _mm512_fmadd_ps(points, _mm512_set1_ps(in.coeff[p][k]), acc[p - 1]);
      }
    }
    for (int p = 0; p < kFinePhases - 1; ++p) {
      const __m512i bits = _mm512_and_si512(_mm512_castps_si512(acc[p]), magnitude);
      peak = _mm512_mask_max_ps(peak, 0xFFFF, peak, _mm512_castsi512_ps(bits));
    }
  }
  float lanes[16];
  _mm512_storeu_ps(lanes, peak);
  return LargestOf(lanes, 16, PortableFinePeak(in, z + i, count - i));
}

bool HasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Words4 = int32_t __attribute__((vector_size(16)));
using Words8 = int32_t __attribute__((vector_size(32)));

void Sse2KWeight(const KWeighting& f, double* state, const double* in, size_t frames, size_t lanes,
                 double* squares) {
  FlushToZero flush;
  FilterLanes<Doubles2, 2>(f, state, in, frames, lanes, squares);
}

[[gnu::target("avx2")]] void Avx2KWeight(const KWeighting& f, double* state, const double* in,
                                         size_t frames, size_t lanes, double* squares) {
  FlushToZero flush;
  FilterLanes<Doubles4, 4>(f, state, in, frames, lanes, squares);
}

[[gnu::target("avx512f")]] void Avx512KWeight(const KWeighting& f, double* state, const double* in,
                                              size_t frames, size_t lanes, double* squares) {
  FlushToZero flush;
  FilterLanes<Doubles8, 8>(f, state, in, frames, lanes, squares);
}

// `Width` consecutive samples at a time: each lag's samples are widened to
// doubles once and shared by the phases. Magnitudes by clearing the sign bit;
// the larger by a mask (no value here is NaN).
template <typename VD, typename VF, typename VI, size_t Width>
[[gnu::always_inline]] inline PeakMagnitudes VectorTruePeaks(const Interpolator& in, const float* x,
                                                             size_t count) {
  VF sampleMax = {}, peakMax = {};
  VD lagged[Interpolator::kMostTaps];
  const VI magnitudeBits = VI{} + 0x7FFFFFFF;
  size_t n = 0;
  for (; n + Width <= count; n += Width) {
    for (int d = 0; d <= in.history; ++d) {
      VF samples;
      std::memcpy(&samples, x + n - d, sizeof samples);
      lagged[d] = __builtin_convertvector(samples, VD);
    }
    VF now;
    std::memcpy(&now, x + n, sizeof now);
    VF magnitude = (VF)((VI)now & magnitudeBits);
    VI larger = magnitude > sampleMax;
    sampleMax = (VF)(((VI)magnitude & larger) | ((VI)sampleMax & ~larger));
    for (int p = 0; p < in.factor; ++p) {
      VD acc = lagged[in.lag[p][0]] * in.coeff[p][0];
      for (int t = 1; t < in.taps[p]; ++t) acc = acc + lagged[in.lag[p][t]] * in.coeff[p][t];
      magnitude = (VF)((VI) __builtin_convertvector(acc, VF) & magnitudeBits);
      larger = magnitude > peakMax;
      peakMax = (VF)(((VI)magnitude & larger) | ((VI)peakMax & ~larger));
    }
  }
  PeakMagnitudes peaks = PortableTruePeaks(in, x + n, count - n);
  float lanes[2][Width];
  std::memcpy(lanes[0], &sampleMax, sizeof sampleMax);
  std::memcpy(lanes[1], &peakMax, sizeof peakMax);
  for (size_t k = 0; k < Width; ++k) {
    peaks.sample = std::max(peaks.sample, lanes[0][k]);
    peaks.interpolated = std::max(peaks.interpolated, lanes[1][k]);
  }
  return peaks;
}

[[gnu::target("avx2")]] PeakMagnitudes Avx2TruePeaks(const Interpolator& in, const float* x,
                                                     size_t count) {
  return VectorTruePeaks<Doubles4, Floats4, Words4, 4>(in, x, count);
}

[[gnu::target("avx512f")]] PeakMagnitudes Avx512TruePeaks(const Interpolator& in, const float* x,
                                                          size_t count) {
  return VectorTruePeaks<Doubles8, Floats8, Words8, 8>(in, x, count);
}

// Eight samples from 24 bytes at a time: each sample's three bytes become
// the top three of a 32-bit lane, which an arithmetic shift brings down
// with its sign. The two 16-byte loads reach 4 bytes past the eight.
[[gnu::target("avx2")]] void Avx2Decode24(const unsigned char* p, size_t samples, float* out) {
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256 scale = _mm256_set1_ps(kInt24Scale);
  size_t k = 0;
  for (; 3 * k + 28 <= 3 * samples; k += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k + 12));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i values = _mm256_srai_epi32(_mm256_shuffle_epi8(both, spread), 8);
    _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_cvtepi32_ps(values), scale));
  }
  // The compiler leaves the wide registers' upper halves in use across the
  // call it makes a jump: every SSE instruction after it would then wait
  // on them (the K-weighting's among them, three times slower).
  _mm256_zeroupper();
  PortableDecode24(p + 3 * k, samples - k, out + k);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

#endif

}  // namespace

std::vector<KWeightForm> KWeightForms() {
  std::vector<KWeightForm> forms = {{"portable", 1, PortableKWeight}};
#ifdef TARNWELL_X86_VECTORS
  forms.push_back({"sse2", 2, Sse2KWeight});
  if (HasAvx2()) forms.push_back({"avx2", 4, Avx2KWeight});
  if (HasAvx512()) forms.push_back({"avx512", 8, Avx512KWeight});
#endif
  return forms;
}

std::vector<TruePeakForm> TruePeakForms() {
  std::vector<TruePeakForm> forms = {{"portable", PortableTruePeaks}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) forms.push_back({"avx2", Avx2TruePeaks});
  if (HasAvx512()) forms.push_back({"avx512", Avx512TruePeaks});
#endif
  return forms;
}

std::vector<FinePeakForm> FinePeakForms() {
  std::vector<FinePeakForm> forms = {{"portable", PortableMidpoints, PortableFinePeak}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2Fma()) forms.push_back({"avx2", Avx2Midpoints, Avx2FinePeak});
  if (HasAvx512()) forms.push_back({"avx512", Avx512Midpoints, Avx512FinePeak});
#endif
  return forms;
}

std::vector<Decode24Form> Decode24Forms() {
  std::vector<Decode24Form> forms = {{"portable", PortableDecode24}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) forms.push_back({"avx2", Avx2Decode24});
#endif
  return forms;
}

Decode24Span WidestDecode24() {
  static const Decode24Span widest = Decode24Forms().back().decode;
  return widest;
}

const FinePeakForm& WidestFinePeak() {
  static const FinePeakForm widest = FinePeakForms().back();
  return widest;
}

TruePeakSpan WidestTruePeaks() {
  static const TruePeakSpan widest = TruePeakForms().back().peaks;
  return widest;
}

KWeightForm KWeightFormFor(size_t lanes) {
  static const std::vector<KWeightForm> forms = KWeightForms();
  for (const KWeightForm& form : forms) {
    if (form.width >= lanes) return form;
  }
  return forms.back();
}

}  // namespace tarnwell
