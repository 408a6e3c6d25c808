#include "core/kernels/mapping_forms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/law/sample_laws.h"
#include "core/samples/codec.h"

#if defined(__x86_64__)
// GCC 12 takes the deliberately undefined vectors inside the AVX-512
// intrinsics for uninitialised variables.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define TARNWELL_X86_VECTORS 1
#define TARNWELL_AVX512 gnu::target("avx512f,avx512bw,avx512dq,avx512vl")
#define TARNWELL_AVX2 gnu::target("avx2,fma")
#endif

// The vector forms repeat the line's operations one for one (two products,
// each rounded to a double; the build forbids contracting them). For the
// curve they take their own logarithm, whose result lies within a derived
// width of what the designed operations give: where both ends of that
// interval truncate (or round to float) alike, that is the result; the
// lanes it leaves open go to the scalar path. So every lane holds what the
// scalar path gives.

namespace tarnwell {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are read as host words");

// The vector logarithms take u = 2^e m. With AVX2, m within
// [sqrt(2)/2, sqrt(2)) and ln m = 2 atanh(s) = 2 s (1 + s^2/3 + s^4/5 + ...),
// s = (m - 1) / (m + 1), |s| <= 3 - 2 sqrt(2) < kLargestS, to the term
// s^(2 kSeriesTerms - 1).
constexpr int kSeriesTerms = 8;  // the sums below take eight
constexpr double kSeries[kSeriesTerms] = {1.0,     1.0 / 3,  1.0 / 5,  1.0 / 7,
                                          1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15};
constexpr double kLargestS = 0.17158;

// With AVX-512, which permutes sixteen doubles and divides slowly: m within
// [1, 2), r the reciprocal of the middle of m's sixteenth of [1, 2), and
// ln m = -ln r + ln(1 + z), z = m r - 1 (one rounding), |z| < kLargestZ,
// ln(1 + z) = z (1 - z/2 + z^2/3 - ...) to the term z^kLogTerms.
constexpr int kLogTerms = 8;  // the sums below take eight
constexpr double kLogSeries[kLogTerms] = {1.0,     -1.0 / 2, 1.0 / 3, -1.0 / 4,
                                          1.0 / 5, -1.0 / 6, 1.0 / 7, -1.0 / 8};
constexpr double kLargestZ = 0.0304;  // 1/32 / (1 + 1/32), and the rounding of r

void PortableInt24(const IntegerLaw& law, unsigned char* bytes, size_t count) {
  for (size_t j = 0; j < 3 * count; j += 3) {
    const int64_t s = IntegerSampleAt<24>(bytes + j);
    PutInteger24(bytes + j, static_cast<uint64_t>(law.MapSigned(s)));
  }
}

// One 32-bit lane through the scalar path (the low 32 bits of an integer's
// raw result).
int32_t MapLane(const IntegerLaw& law, int32_t s) {
  return static_cast<int32_t>(law.MapSigned(s));
}

float MapLane(const FloatLaw& law, float x) {
  return law.MapFloat(x);
}

// Whole 4-byte samples of `Sample`, one by one.
template <typename Sample, typename Law>
void PortableWords(const Law& law, unsigned char* bytes, size_t count) {
  for (size_t j = 0; j < 4 * count; j += 4) {
    Sample x;
    std::memcpy(&x, bytes + j, 4);
    const Sample y = MapLane(law, x);
    std::memcpy(bytes + j, &y, 4);
  }
}

// The lanes in `open` (a bit per lane) through the scalar path.
template <int kLanes, typename Law, typename Sample>
void Settle(const Law& law, const Sample* samples, Sample* mapped, unsigned open) {
  for (int k = 0; k < kLanes; ++k) {
    if (open >> k & 1) mapped[k] = MapLane(law, samples[k]);
  }
}

#ifdef TARNWELL_X86_VECTORS

constexpr uint32_t kSignBit = 0x80000000u;
constexpr int64_t kMantissa = 0x000FFFFFFFFFFFFF;
constexpr int64_t kOne = 0x3FF0000000000000;    // 1.0
constexpr int64_t kTwo52 = 0x4330000000000000;  // 2^52
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLn2 = 0.6931471805599453;
constexpr uint32_t kFloatExponent = 0x7F800000u;

// ---- AVX-512: sixteen samples a step, eight doubles a vector.

struct SixteenthsTable {
  alignas(64) double reciprocal[16];
  alignas(64) double negativeLog[16];  // -ln r, within one unit in the last place
};

SixteenthsTable MakeSixteenths() {
  SixteenthsTable table;
  for (int j = 0; j < 16; ++j) {
    table.reciprocal[j] = 1 / (1 + (j + 0.5) / 16);
    table.negativeLog[j] = -std::log(table.reciprocal[j]);
  }
  return table;
}

const SixteenthsTable kSixteenths = MakeSixteenths();

struct Bracket8 {
  __m512d low;
  __m512d high;
  __mmask8 reached;  // lanes within the curve's range
};

// The series' sum in pairs (Estrin), for a shorter chain than Horner's.
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512d SeriesAvx512(const double (&c)[8],
                                                                    __m512d x) {
  __m512d pairs[4];
  for (int k = 0; k < 4; ++k) {
    pairs[k] = _mm512_fmadd_pd(_mm512_set1_pd(c[2 * k + 1]), x, _mm512_set1_pd(c[2 * k]));
  }
  const __m512d x2 = _mm512_mul_pd(x, x);
  const __m512d low = _mm512_fmadd_pd(pairs[1], x2, pairs[0]);
  const __m512d high = _mm512_fmadd_pd(pairs[3], x2, pairs[2]);
  return _mm512_fmadd_pd(high, _mm512_mul_pd(x2, x2), low);
}

// ln u for positive normal u, within the bound CurveLanesOver allows for.
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512d LnAvx512(__m512d u) {
  const __m512d m = _mm512_getmant_pd(u, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
  const __m512d e = _mm512_getexp_pd(u);
  // The top four bits of m's fraction pick its sixteenth.
  const __m512i sixteenth = _mm512_srli_epi64(_mm512_castpd_si512(m), 48);
  const __m512d r = _mm512_permutex2var_pd(_mm512_load_pd(kSixteenths.reciprocal), sixteenth,
                                           _mm512_load_pd(kSixteenths.reciprocal + 8));
  const __m512d lnM = _mm512_permutex2var_pd(_mm512_load_pd(kSixteenths.negativeLog), sixteenth,
                                             _mm512_load_pd(kSixteenths.negativeLog + 8));
  const __m512d z = _mm512_fmsub_pd(m, r, _mm512_set1_pd(1.0));
  const __m512d q = SeriesAvx512(kLogSeries, z);
  return _mm512_fmadd_pd(e, _mm512_set1_pd(kLn2), _mm512_add_pd(lnM, _mm512_mul_pd(q, z)));
}

// The curve's bracket for the lanes in `curved`.
[[TARNWELL_AVX512, gnu::always_inline]] inline Bracket8 CurveAvx512(const CurveLanes& curve,
                                                                    __m512d v, __mmask8 curved) {
  const __mmask8 reached =
      _mm512_mask_cmp_pd_mask(curved, v, _mm512_set1_pd(curve.from), _CMP_GE_OQ) &
      _mm512_cmp_pd_mask(v, _mm512_set1_pd(curve.to), _CMP_LE_OQ);
  const __m512d ln = LnAvx512(_mm512_sub_pd(v, _mm512_set1_pd(curve.a)));
  const __m512d value =
      _mm512_add_pd(_mm512_mul_pd(ln, _mm512_set1_pd(curve.c)), _mm512_set1_pd(curve.b));
  const __m512d width = _mm512_set1_pd(curve.width);
  return {_mm512_sub_pd(value, width), _mm512_add_pd(value, width), reached};
}

// Eight signed samples on the line, as IntegerLaw::MapSigned maps them (low
// 32 bits). 32-bit samples take 64-bit lanes for the truncation: results
// reach 2^32.
template <int kBits>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512d MagnitudeAvx512(__m256i s) {
  // The magnitude of -2^31 is 2^31 as an unsigned number.
  if constexpr (kBits == 32) return _mm512_cvtepu32_pd(_mm256_abs_epi32(s));
  return _mm512_cvtepi32_pd(_mm256_abs_epi32(s));
}

template <int kBits>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m256i TruncateAvx512(__m512d x) {
  if constexpr (kBits == 32) return _mm512_cvtepi64_epi32(_mm512_cvttpd_epi64(x));
  return _mm512_cvttpd_epi32(x);
}

template <int kBits>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m256i LinearIntegerAvx512(
    const IntegerLaw::Lanes& lanes, __m256i s) {
  const __mmask8 negative = _mm256_cmplt_epi32_mask(s, _mm256_setzero_si256());
  const __m512d product = _mm512_mul_pd(
      _mm512_mul_pd(MagnitudeAvx512<kBits>(s), _mm512_set1_pd(lanes.n)), _mm512_set1_pd(0.01));
  return TruncateAvx512<kBits>(
      _mm512_mask_sub_pd(product, negative, _mm512_set1_pd(lanes.wrap), product));
}

// Eight signed samples as MapSigned maps them (low 32 bits), the lanes in
// `curved` on the curve; those left to the scalar path come back in `open`.
template <int kBits>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m256i MapIntegerAvx512(
    const IntegerLaw::Lanes& lanes, __m256i s, __mmask8 curved, __mmask8& open) {
  const __m256i linear = LinearIntegerAvx512<kBits>(lanes, s);
  const __mmask8 negative = _mm256_cmplt_epi32_mask(s, _mm256_setzero_si256());
  const __m512d v = MagnitudeAvx512<kBits>(s);
  const __m512d wrap = _mm512_set1_pd(lanes.wrap);
  const Bracket8 b = CurveAvx512(lanes.curve, v, curved);
  // Negative samples map to 2F minus the curve: the ends swap.
  __m256i low;
  __mmask8 settled;
  if constexpr (kBits == 32) {
    const __m512i wideLow = _mm512_cvttpd_epi64(_mm512_mask_sub_pd(b.low, negative, wrap, b.high));
    const __m512i wideHigh = _mm512_cvttpd_epi64(_mm512_mask_sub_pd(b.high, negative, wrap, b.low));
    settled = _mm512_mask_cmpeq_epi64_mask(b.reached, wideLow, wideHigh);
    low = _mm512_cvtepi64_epi32(wideLow);
  } else {
    low = _mm512_cvttpd_epi32(_mm512_mask_sub_pd(b.low, negative, wrap, b.high));
    const __m256i high = _mm512_cvttpd_epi32(_mm512_mask_sub_pd(b.high, negative, wrap, b.low));
    settled = _mm256_mask_cmpeq_epi32_mask(b.reached, low, high);
  }
  open = curved & static_cast<__mmask8>(~settled);
  return _mm256_mask_mov_epi32(linear, settled, low);
}

// Sixteen 3-byte samples (48 bytes) to sign-extended 32-bit lanes and back.
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i Unpack24Avx512(__m512i packed) {
  const __m512i spread = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11), packed);
  const __m512i high =
      _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
  return _mm512_srai_epi32(_mm512_shuffle_epi8(spread, high), 8);
}

[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i Pack24Avx512(__m512i samples) {
  const __m512i squeeze =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  return _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15),
      _mm512_shuffle_epi8(samples, squeeze));
}

// `mapped` with the lanes in `open` (a bit per lane) through the scalar path.
template <typename Sample, typename Law>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i SettledAvx512(const Law& law,
                                                                     __m512i samples,
                                                                     __m512i mapped,
                                                                     unsigned open) {
  if (open == 0) return mapped;
  alignas(64) Sample in[16], out[16];
  _mm512_store_si512(in, samples);
  _mm512_store_si512(out, mapped);
  Settle<16>(law, in, out, open);
  return _mm512_load_si512(out);
}

// Sixteen signed samples as MapSigned maps them. Both halves take the
// curve when either has a curved sample, so that their chains overlap.
template <int kBits>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i MapBlockAvx512(
    const IntegerLaw& law, const IntegerLaw::Lanes& lanes, __m512i s) {
  const __m256i lowHalf = _mm512_castsi512_si256(s);
  const __m256i highHalf = _mm512_extracti64x4_epi64(s, 1);
  const __mmask16 curved =
      lanes.linearOnly
          ? 0
          : _mm512_cmpgt_epi32_mask(s,
                                    _mm512_set1_epi32(static_cast<int32_t>(lanes.kneePositive))) |
                _mm512_cmplt_epi32_mask(
                    s, _mm512_set1_epi32(static_cast<int32_t>(-lanes.kneeNegativeMagnitude)));
  if (curved == 0) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(LinearIntegerAvx512<kBits>(lanes, lowHalf)),
                              LinearIntegerAvx512<kBits>(lanes, highHalf), 1);
  }
  __mmask8 openLow, openHigh;
  const __m256i low =
      MapIntegerAvx512<kBits>(lanes, lowHalf, static_cast<__mmask8>(curved), openLow);
  const __m256i high =
      MapIntegerAvx512<kBits>(lanes, highHalf, static_cast<__mmask8>(curved >> 8), openHigh);
  const __m512i mapped = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  return SettledAvx512<int32_t>(law, s, mapped, openLow | unsigned{openHigh} << 8);
}

// Eight floats as FloatLaw::MapFloat maps them.
template <bool kCurve>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m256 MapFloat32Avx512(const FloatLaw::Lanes& lanes,
                                                                       __m256 x, __mmask8& open) {
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i exponent = _mm256_set1_epi32(static_cast<int32_t>(kFloatExponent));
  const __mmask8 finite = _mm256_cmpneq_epi32_mask(_mm256_and_si256(bits, exponent), exponent);
  const __m256i sign = _mm256_set1_epi32(static_cast<int32_t>(kSignBit));
  const __m512d v = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm256_andnot_si256(sign, bits)));
  __m256 mapped = _mm512_cvtpd_ps(
      _mm512_mul_pd(_mm512_mul_pd(v, _mm512_set1_pd(lanes.n)), _mm512_set1_pd(0.01)));
  open = 0;
  if (kCurve) {
    const __mmask8 curved =
        _mm512_mask_cmp_pd_mask(finite, v, _mm512_set1_pd(lanes.knee), _CMP_GT_OQ);
    const Bracket8 b = CurveAvx512(lanes.curve, v, curved);
    const __m256 low = _mm512_cvtpd_ps(b.low);
    const __mmask8 settled =
        _mm256_mask_cmp_ps_mask(b.reached, low, _mm512_cvtpd_ps(b.high), _CMP_EQ_OQ);
    open = curved & static_cast<__mmask8>(~settled);
    mapped = _mm256_mask_mov_ps(mapped, settled, low);
  }
  const __m256i signed_ =
      _mm256_or_si256(_mm256_castps_si256(mapped), _mm256_and_si256(bits, sign));
  return _mm256_mask_mov_ps(x, finite, _mm256_castsi256_ps(signed_));
}

// Sixteen floats, as their bits.
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i MapBlockFloat32Avx512(
    const FloatLaw& law, const FloatLaw::Lanes& lanes, __m512i bits) {
  const __m512 x = _mm512_castsi512_ps(bits);
  const __m256 lowHalf = _mm512_castps512_ps256(x);
  const __m256 highHalf = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1));
  // Magnitudes above the float at or below the knee: every curved sample
  // (and infinities and NaN, which the halves sort out).
  const __mmask16 curved =
      lanes.linearOnly
          ? 0
          : _mm512_cmp_ps_mask(_mm512_abs_ps(x), _mm512_set1_ps(lanes.kneeFloor), _CMP_NLE_UQ);
  __mmask8 openLow, openHigh;
  __m256 low, high;
  if (curved == 0) {
    low = MapFloat32Avx512<false>(lanes, lowHalf, openLow);
    high = MapFloat32Avx512<false>(lanes, highHalf, openHigh);
  } else {
    low = MapFloat32Avx512<true>(lanes, lowHalf, openLow);
    high = MapFloat32Avx512<true>(lanes, highHalf, openHigh);
  }
  const __m512i mapped = _mm512_castpd_si512(
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
  return SettledAvx512<float>(law, bits, mapped, openLow | unsigned{openHigh} << 8);
}

// The first sixteen samples of `kBytes` bytes in `words` through `kMapBlock`.
template <size_t kBytes, auto kMapBlock, typename Law, typename Lanes>
[[TARNWELL_AVX512, gnu::always_inline]] inline __m512i MapWordsAvx512(const Law& law,
                                                                      const Lanes& lanes,
                                                                      __m512i words) {
  static_assert(kBytes == 3 || kBytes == 4);
  if constexpr (kBytes == 3) {
    return Pack24Avx512(kMapBlock(law, lanes, Unpack24Avx512(words)));
  } else {
    return kMapBlock(law, lanes, words);
  }
}

// Sixteen samples of `kBytes` bytes a step through `kMapBlock`: whole 64-byte
// loads while they stay within the run (masked loads and stores are slow on
// some processors); the last steps mask.
template <size_t kBytes, typename Law, auto kMapBlock>
[[TARNWELL_AVX512]] void Avx512Span(const Law& law, unsigned char* bytes, size_t count) {
  const auto lanes = law.ForLanes();
  size_t next = 0;
  for (; (count - next) * kBytes >= 64; next += 16) {
    unsigned char* at = bytes + kBytes * next;
    const __m512i mapped = MapWordsAvx512<kBytes, kMapBlock>(law, lanes, _mm512_loadu_si512(at));
    if constexpr (kBytes == 3) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_castsi512_si256(mapped));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), _mm512_extracti32x4_epi32(mapped, 2));
    } else {
      _mm512_storeu_si512(at, mapped);
    }
  }
  for (; next < count; next += 16) {
    const size_t here = std::min<size_t>(16, count - next);
    const __mmask64 present = (uint64_t{1} << (kBytes * here)) - 1;
    unsigned char* at = bytes + kBytes * next;
    const __m512i words = _mm512_maskz_loadu_epi8(present, at);
    _mm512_mask_storeu_epi8(at, present, MapWordsAvx512<kBytes, kMapBlock>(law, lanes, words));
  }
}

// ---- AVX2: eight samples a step, four doubles a vector; lane masks are
// all-ones lanes.

struct Bracket4 {
  __m256d low;
  __m256d high;
  __m256d reached;
};

[[TARNWELL_AVX2, gnu::always_inline]] inline __m256d SeriesAvx2(const double (&c)[8], __m256d x) {
  __m256d pairs[4];
  for (int k = 0; k < 4; ++k) {
    pairs[k] = _mm256_fmadd_pd(_mm256_set1_pd(c[2 * k + 1]), x, _mm256_set1_pd(c[2 * k]));
  }
  const __m256d x2 = _mm256_mul_pd(x, x);
  const __m256d low = _mm256_fmadd_pd(pairs[1], x2, pairs[0]);
  const __m256d high = _mm256_fmadd_pd(pairs[3], x2, pairs[2]);
  return _mm256_fmadd_pd(high, _mm256_mul_pd(x2, x2), low);
}

[[TARNWELL_AVX2, gnu::always_inline]] inline __m256d LnAvx2(__m256d u) {
  const __m256i bits = _mm256_castpd_si256(u);
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(kMantissa)), _mm256_set1_epi64x(kOne)));
  __m256d e = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(kTwo52))),
      _mm256_set1_pd(0x1p52 + 1023));
  const __m256d upper = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrt2), _CMP_GE_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), upper);
  e = _mm256_add_pd(e, _mm256_and_pd(upper, _mm256_set1_pd(1.0)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d w = _mm256_mul_pd(s, s);
  const __m256d q = SeriesAvx2(kSeries, w);
  return _mm256_fmadd_pd(e, _mm256_set1_pd(kLn2), _mm256_mul_pd(_mm256_add_pd(s, s), q));
}

[[TARNWELL_AVX2, gnu::always_inline]] inline Bracket4 CurveAvx2(const CurveLanes& curve, __m256d v,
                                                                __m256d curved) {
  const __m256d reached =
      _mm256_and_pd(curved, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(curve.from), _CMP_GE_OQ),
                                          _mm256_cmp_pd(v, _mm256_set1_pd(curve.to), _CMP_LE_OQ)));
  const __m256d ln = LnAvx2(_mm256_sub_pd(v, _mm256_set1_pd(curve.a)));
  const __m256d value =
      _mm256_add_pd(_mm256_mul_pd(ln, _mm256_set1_pd(curve.c)), _mm256_set1_pd(curve.b));
  const __m256d width = _mm256_set1_pd(curve.width);
  return {_mm256_sub_pd(value, width), _mm256_add_pd(value, width), reached};
}

// Four 64-bit lane masks as four 32-bit ones.
[[TARNWELL_AVX2, gnu::always_inline]] inline __m128i NarrowMask(__m256d mask) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

[[TARNWELL_AVX2, gnu::always_inline]] inline __m256d WidenMask(__m128i mask) {
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask));
}

[[TARNWELL_AVX2, gnu::always_inline]] inline __m128i LinearInt24Avx2(const IntegerLaw::Lanes& lanes,
                                                                     __m128i s) {
  const __m256d negative = WidenMask(_mm_cmpgt_epi32(_mm_setzero_si128(), s));
  const __m256d product =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_abs_epi32(s)), _mm256_set1_pd(lanes.n)),
                    _mm256_set1_pd(0.01));
  return _mm256_cvttpd_epi32(
      _mm256_blendv_pd(product, _mm256_sub_pd(_mm256_set1_pd(lanes.wrap), product), negative));
}

// Four samples, the lanes of `curved` (all-ones lanes) on the curve.
[[TARNWELL_AVX2, gnu::always_inline]] inline __m128i MapInt24Avx2(const IntegerLaw::Lanes& lanes,
                                                                  __m128i s, __m128i curved,
                                                                  unsigned& open) {
  const __m128i linear = LinearInt24Avx2(lanes, s);
  const __m256d negative = WidenMask(_mm_cmpgt_epi32(_mm_setzero_si128(), s));
  const __m256d v = _mm256_cvtepi32_pd(_mm_abs_epi32(s));
  const __m256d wrap = _mm256_set1_pd(lanes.wrap);
  const Bracket4 b = CurveAvx2(lanes.curve, v, WidenMask(curved));
  const __m128i low =
      _mm256_cvttpd_epi32(_mm256_blendv_pd(b.low, _mm256_sub_pd(wrap, b.high), negative));
  const __m128i high =
      _mm256_cvttpd_epi32(_mm256_blendv_pd(b.high, _mm256_sub_pd(wrap, b.low), negative));
  const __m128i settled = _mm_and_si128(NarrowMask(b.reached), _mm_cmpeq_epi32(low, high));
  open =
      static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(settled, curved))));
  return _mm_blendv_epi8(linear, low, settled);
}

// `mapped` with the lanes in `open` (a bit per lane) through the scalar path.
template <typename Sample, typename Law>
[[TARNWELL_AVX2, gnu::always_inline]] inline __m256i SettledAvx2(const Law& law, __m256i samples,
                                                                 __m256i mapped, unsigned open) {
  if (open == 0) return mapped;
  alignas(32) Sample in[8], out[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(in), samples);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), mapped);
  Settle<8>(law, in, out, open);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

// Eight samples; both halves take the curve when either has a curved one.
[[TARNWELL_AVX2, gnu::always_inline]] inline __m256i MapBlock24Avx2(const IntegerLaw& law,
                                                                    const IntegerLaw::Lanes& lanes,
                                                                    __m256i s) {
  const __m128i lowHalf = _mm256_castsi256_si128(s);
  const __m128i highHalf = _mm256_extracti128_si256(s, 1);
  const __m256i curved =
      lanes.linearOnly
          ? _mm256_setzero_si256()
          : _mm256_or_si256(
                _mm256_cmpgt_epi32(s, _mm256_set1_epi32(static_cast<int32_t>(lanes.kneePositive))),
                _mm256_cmpgt_epi32(
                    _mm256_set1_epi32(static_cast<int32_t>(-lanes.kneeNegativeMagnitude)), s));
  if (_mm256_testz_si256(curved, curved)) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LinearInt24Avx2(lanes, lowHalf)),
                                   LinearInt24Avx2(lanes, highHalf), 1);
  }
  unsigned openLow, openHigh;
  const __m128i low = MapInt24Avx2(lanes, lowHalf, _mm256_castsi256_si128(curved), openLow);
  const __m128i high = MapInt24Avx2(lanes, highHalf, _mm256_extracti128_si256(curved, 1), openHigh);
  const __m256i mapped = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  return SettledAvx2<int32_t>(law, s, mapped, openLow | openHigh << 4);
}

[[TARNWELL_AVX2, gnu::always_inline]] inline __m256i Unpack24Avx2(const unsigned char* at) {
  const __m256i packed = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 16)), 1);
  const __m256i spread =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
  return _mm256_srai_epi32(_mm256_shuffle_epi8(spread, high), 8);
}

[[TARNWELL_AVX2, gnu::always_inline]] inline void Pack24Avx2(__m256i samples, unsigned char* at) {
  const __m256i squeeze = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(samples, squeeze),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(packed, 1));
}

[[TARNWELL_AVX2, gnu::always_inline]] inline __m128 MapFloat32Avx2(const FloatLaw::Lanes& lanes,
                                                                   __m128 x, unsigned& open) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128i exponent = _mm_set1_epi32(static_cast<int32_t>(kFloatExponent));
  const __m128i notFinite = _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent);
  const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(kSignBit));
  const __m256d v = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_andnot_si128(sign, bits)));
  __m128 mapped = _mm256_cvtpd_ps(
      _mm256_mul_pd(_mm256_mul_pd(v, _mm256_set1_pd(lanes.n)), _mm256_set1_pd(0.01)));
  open = 0;
  if (!lanes.linearOnly) {
    const __m256d curved = _mm256_andnot_pd(
        WidenMask(notFinite), _mm256_cmp_pd(v, _mm256_set1_pd(lanes.knee), _CMP_GT_OQ));
    if (!_mm256_testz_pd(curved, curved)) {
      const Bracket4 b = CurveAvx2(lanes.curve, v, curved);
      const __m128 low = _mm256_cvtpd_ps(b.low);
      const __m128 settled = _mm_and_ps(_mm_castsi128_ps(NarrowMask(b.reached)),
                                        _mm_cmp_ps(low, _mm256_cvtpd_ps(b.high), _CMP_EQ_OQ));
      open = static_cast<unsigned>(_mm256_movemask_pd(curved) & ~_mm_movemask_ps(settled));
      mapped = _mm_blendv_ps(mapped, low, settled);
    }
  }
  const __m128 signed_ = _mm_or_ps(mapped, _mm_and_ps(x, _mm_castsi128_ps(sign)));
  return _mm_blendv_ps(signed_, x, _mm_castsi128_ps(notFinite));
}

// Eight floats, as their bits.
[[TARNWELL_AVX2, gnu::always_inline]] inline __m256i MapBlockFloat32Avx2(
    const FloatLaw& law, const FloatLaw::Lanes& lanes, __m256i bits) {
  const __m256 x = _mm256_castsi256_ps(bits);
  unsigned openLow, openHigh;
  const __m128 low = MapFloat32Avx2(lanes, _mm256_castps256_ps128(x), openLow);
  const __m128 high = MapFloat32Avx2(lanes, _mm256_extractf128_ps(x, 1), openHigh);
  const __m256i mapped =
      _mm256_castps_si256(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
  return SettledAvx2<float>(law, bits, mapped, openLow | openHigh << 4);
}

// Eight samples of `kBytes` bytes a step through `kMapBlock`, the rest one by
// one through `kPortable`.
template <size_t kBytes, typename Law, auto kMapBlock, auto kPortable>
[[TARNWELL_AVX2]] void Avx2Span(const Law& law, unsigned char* bytes, size_t count) {
  static_assert(kBytes == 3 || kBytes == 4);
  const auto lanes = law.ForLanes();
  size_t next = 0;
  for (; next + 8 <= count; next += 8) {
    unsigned char* at = bytes + kBytes * next;
    if constexpr (kBytes == 3) {
      Pack24Avx2(kMapBlock(law, lanes, Unpack24Avx2(at)), at);
    } else {
      __m256i* words = reinterpret_cast<__m256i*>(at);
      _mm256_storeu_si256(words, kMapBlock(law, lanes, _mm256_loadu_si256(words)));
    }
  }
  kPortable(law, bytes + kBytes * next, count - next);
}

[[TARNWELL_AVX512]] void Avx512Curve(const CurveLanes& curve, const double* v, double* low,
                                     double* high, size_t count) {
  for (size_t k = 0; k < count; k += 8) {
    const __mmask8 present = static_cast<__mmask8>(count - k >= 8 ? 0xFF : (1u << (count - k)) - 1);
    const __m512d x = _mm512_mask_loadu_pd(_mm512_set1_pd(curve.to), present, v + k);
    const Bracket8 b = CurveAvx512(curve, x, present);
    _mm512_mask_storeu_pd(low + k, present, b.low);
    _mm512_mask_storeu_pd(high + k, present, b.high);
  }
}

[[TARNWELL_AVX2]] void Avx2Curve(const CurveLanes& curve, const double* v, double* low,
                                 double* high, size_t count) {
  for (size_t k = 0; k < count; k += 4) {
    const size_t here = std::min<size_t>(4, count - k);
    double in[4] = {curve.to, curve.to, curve.to, curve.to}, below[4], above[4];
    std::copy(v + k, v + k + here, in);
    const Bracket4 b =
        CurveAvx2(curve, _mm256_loadu_pd(in), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    _mm256_storeu_pd(below, b.low);
    _mm256_storeu_pd(above, b.high);
    std::copy(below, below + here, low + k);
    std::copy(above, above + here, high + k);
  }
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

#endif

}  // namespace

CurveLanes CurveLanesOver(const GainLaw& solved, double from, double to) {
  CurveLanes curve{solved.coefA, solved.coefB, solved.coefC, from, to, 0};
  const double nearest = from - curve.a;
  if (!(nearest >= std::numeric_limits<double>::min()) || !(to >= from)) {
    curve.from = 1;
    curve.to = 0;
    return curve;
  }
  // The series' rests beyond their last terms: below
  // 2 s^(2K+1) / ((2K+1) (1 - s^2)) and z^(K+1) / ((K+1) (1 - z)).
  const int power = 2 * kSeriesTerms + 1;
  const double rest =
      std::max(2 * std::pow(kLargestS, power) / (power * (1 - kLargestS * kLargestS)),
               std::pow(kLargestZ, kLogTerms + 1) / ((kLogTerms + 1) * (1 - kLargestZ)));
  // The roundings, with ulp = 2^-53 of each value, L = ln(v - a), V a value
  // of the curve: the reduction, series and sum here miss ln by at most
  // ulp (|e| / 2 + |L| + 2) with e <= 1.45 |L| + 1; the designed logarithm by
  // below 2 ulp |L|; the products with c and the sums with b each add ulp |c L|
  // and ulp |V|. In all, below ulp (|c| (6 |L| + 3) + 2 |V|); the bound takes
  // sixteen times that. ln(v - a) and the curve are monotonic: their ends
  // bound them.
  const double largestLog =
      std::max(std::fabs(std::log(nearest)), std::fabs(std::log(to - curve.a)));
  const double largestValue =
      std::max(std::fabs(CurveAt(solved, from)), std::fabs(CurveAt(solved, to)));
  const double c = std::fabs(curve.c);
  curve.width = 2 * c * rest + std::ldexp(c * (6 * largestLog + 3) + 2 * largestValue, -49);
  return curve;
}

std::vector<MappingForm<IntegerSpan>> Int24Forms() {
  std::vector<MappingForm<IntegerSpan>> forms = {{"portable", PortableInt24}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) {
    forms.push_back({"avx2", Avx2Span<3, IntegerLaw, MapBlock24Avx2, PortableInt24>});
  }
  if (HasAvx512()) forms.push_back({"avx512", Avx512Span<3, IntegerLaw, MapBlockAvx512<24>>});
#endif
  return forms;
}

std::vector<MappingForm<IntegerSpan>> Int32Forms() {
  std::vector<MappingForm<IntegerSpan>> forms = {{"portable", PortableWords<int32_t>}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx512()) forms.push_back({"avx512", Avx512Span<4, IntegerLaw, MapBlockAvx512<32>>});
#endif
  return forms;
}

std::vector<MappingForm<CurveSpan>> CurveForms() {
  std::vector<MappingForm<CurveSpan>> forms;
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) forms.push_back({"avx2", Avx2Curve});
  if (HasAvx512()) forms.push_back({"avx512", Avx512Curve});
#endif
  return forms;
}

std::vector<MappingForm<Float32Span>> Float32Forms() {
  std::vector<MappingForm<Float32Span>> forms = {{"portable", PortableWords<float>}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) {
    forms.push_back(
        {"avx2", Avx2Span<4, FloatLaw, MapBlockFloat32Avx2, PortableWords<float, FloatLaw>>});
  }
  if (HasAvx512()) forms.push_back({"avx512", Avx512Span<4, FloatLaw, MapBlockFloat32Avx512>});
#endif
  return forms;
}

}  // namespace tarnwell
