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
// intrinsics for uninitialised variables (before they are included, where
// the warnings point).
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif
#include "core/kernels/x86_vectors.h"

// The vector forms repeat the line's operations one for one (two products,
// each rounded to a double; the build forbids contracting them). For the
// curve they take their own logarithm, whose result lies within a derived
// width of what the designed operations give: where both ends of that
// interval truncate (or round to float) alike, that is the result; the
// lanes it leaves open go to the scalar path. So every lane holds what the
// scalar path gives.
//
// Each instruction set's forms are the bodies in lane_bodies.inc over that
// set's vectors (its V below); its own are the logarithm, the float lanes'
// curve and sign (written to each set's masks, which the compilers schedule
// better than a shared body there), the 24-bit packing and a span's loads
// and stores.

namespace tarnwell {
namespace {

// The portable loops copy words with memcpy and the vector ones load them directly, so the byte
// order of the samples must be the processor's own.
static_assert(std::endian::native == std::endian::little, "samples are read as host words");

// The vector logarithms take u = 2^e m. With AVX2, m within
// [sqrt(2)/2, sqrt(2)) and ln m = 2 atanh(s) = 2 s (1 + s^2/3 + s^4/5 + ...),
// s = (m - 1) / (m + 1), |s| <= 3 - 2 sqrt(2) < kLargestS, to the term
// s^(2 kSeriesTerms - 1).
// kSeriesTerms and kLargestS (curve_lanes.h) bound what CurveLanes allows.
constexpr double kSeries[kSeriesTerms] = {1.0,     1.0 / 3,  1.0 / 5,  1.0 / 7,
                                          1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15};

// With AVX-512, which permutes sixteen doubles and divides slowly: m within
// [1, 2), r the reciprocal of the middle of m's sixteenth of [1, 2), and
// ln m = -ln r + ln(1 + z), z = m r - 1 (one rounding), |z| < kLargestZ,
// ln(1 + z) = z (1 - z/2 + z^2/3 - ...) to the term z^kLogTerms.
// kLogTerms and kLargestZ (curve_lanes.h) bound what CurveLanes allows.
constexpr double kLogSeries[kLogTerms] = {1.0,     -1.0 / 2, 1.0 / 3, -1.0 / 4,
                                          1.0 / 5, -1.0 / 6, 1.0 / 7, -1.0 / 8};

// Works on packed 3-byte samples. Besides being a variant of its own, this finishes the last
// samples of an AVX2 run, so it must agree with the vector lanes bit for bit.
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
// The eight exponent bits of a float. A sample with all of them set is infinite or NaN, which the
// float forms pass through unchanged.
constexpr uint32_t kFloatExponent = 0x7F800000u;

// ---- AVX-512: sixteen samples a step, eight doubles a vector, lane masks
// as bits.
namespace avx512 {

#define TARNWELL_LANES TARNWELL_AVX512, gnu::always_inline

struct V {
  using Double = __m512d;  // half a block: eight lanes
  using DoubleMask = __mmask8;
  using Int = __m256i;
  using Block = __m512i;

  // Lane masks are bits: comparisons give them, plain operators join them.
  // The lanes of `among` with v within [from, to].
  [[TARNWELL_LANES]] static DoubleMask Within(DoubleMask among, Double v, double from, double to) {
    return _mm512_mask_cmp_pd_mask(among, v, Set(from), _CMP_GE_OQ) &
           _mm512_cmp_pd_mask(v, Set(to), _CMP_LE_OQ);
  }
  [[TARNWELL_LANES]] static Double Set(double x) { return _mm512_set1_pd(x); }
  [[TARNWELL_LANES]] static Double Fmadd(Double a, Double b, Double c) {
    return _mm512_fmadd_pd(a, b, c);
  }
  // The lanes of b not in a.
  [[TARNWELL_LANES]] static __mmask8 AndNot(__mmask8 a, __mmask8 b) {
    return static_cast<__mmask8>(b & ~a);
  }
  [[TARNWELL_LANES]] static unsigned Bits(__mmask8 m) { return m; }
  [[TARNWELL_LANES]] static DoubleMask Widen(__mmask8 m) { return m; }
  [[TARNWELL_LANES]] static DoubleMask Negative(Int s) {
    return _mm256_cmplt_epi32_mask(s, _mm256_setzero_si256());
  }
  template <int kBits>
  [[TARNWELL_LANES]] static Double Magnitude(Int s) {
    // The magnitude of -2^31 is 2^31 as an unsigned number.
    if constexpr (kBits == 32) {
      return _mm512_cvtepu32_pd(_mm256_abs_epi32(s));
    } else {
      return _mm512_cvtepi32_pd(_mm256_abs_epi32(s));
    }
  }
  // a - b in the lanes `where`, `otherwise` in the others.
  [[TARNWELL_LANES]] static Double SubtractWhere(DoubleMask where, Double otherwise, Double a,
                                                 Double b) {
    return _mm512_mask_sub_pd(otherwise, where, a, b);
  }
  // Half a block of floats widened to doubles, doubles rounded to floats,
  // 32-bit lanes of one value, and the finite floats among them.
  [[TARNWELL_LANES]] static Int Ints(int32_t x) { return _mm256_set1_epi32(x); }
  [[TARNWELL_LANES]] static __mmask8 Finite(Int bits) {
    const Int exponent = Ints(static_cast<int32_t>(kFloatExponent));
    return _mm256_cmpneq_epi32_mask(_mm256_and_si256(bits, exponent), exponent);
  }
  [[TARNWELL_LANES]] static Double Widened(__m256 x) { return _mm512_cvtps_pd(x); }
  [[TARNWELL_LANES]] static __m256 Floats(Double x) { return _mm512_cvtpd_ps(x); }
  // 32-bit samples take 64-bit lanes for the truncation: results reach 2^32.
  template <int kBits>
  [[TARNWELL_LANES]] static auto Truncate(Double x) {
    if constexpr (kBits == 32) {
      return _mm512_cvttpd_epi64(x);
    } else {
      return _mm512_cvttpd_epi32(x);
    }
  }
  [[TARNWELL_LANES]] static Int Narrow(__m512i wide) { return _mm512_cvtepi64_epi32(wide); }
  [[TARNWELL_LANES]] static Int Narrow(__m256i x) { return x; }
  [[TARNWELL_LANES]] static __mmask8 SameWhere(DoubleMask where, __m256i a, __m256i b) {
    return _mm256_mask_cmpeq_epi32_mask(where, a, b);
  }
  [[TARNWELL_LANES]] static __mmask8 SameWhere(DoubleMask where, __m512i a, __m512i b) {
    return _mm512_mask_cmpeq_epi64_mask(where, a, b);
  }
  [[TARNWELL_LANES]] static Int Blend(__mmask8 where, Int yes, Int no) {
    return _mm256_mask_mov_epi32(no, where, yes);
  }
  [[TARNWELL_LANES]] static __mmask16 NoLanes() { return 0; }
  [[TARNWELL_LANES]] static __mmask16 Outside(Block s, int32_t below, int32_t above) {
    return _mm512_cmplt_epi32_mask(s, _mm512_set1_epi32(below)) |
           _mm512_cmpgt_epi32_mask(s, _mm512_set1_epi32(above));
  }
  [[TARNWELL_LANES]] static bool None(__mmask16 m) { return m == 0; }
  [[TARNWELL_LANES]] static __mmask8 LowMask(__mmask16 m) { return static_cast<__mmask8>(m); }
  [[TARNWELL_LANES]] static __mmask8 HighMask(__mmask16 m) { return static_cast<__mmask8>(m >> 8); }
  [[TARNWELL_LANES]] static Int LowHalf(Block s) { return _mm512_castsi512_si256(s); }
  [[TARNWELL_LANES]] static Int HighHalf(Block s) { return _mm512_extracti64x4_epi64(s, 1); }
  [[TARNWELL_LANES]] static Block Join(Int low, Int high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
  [[TARNWELL_LANES]] static void Store(void* at, Block x) { _mm512_store_si512(at, x); }
  [[TARNWELL_LANES]] static Block Load(const void* at) { return _mm512_load_si512(at); }
};

// ln u for positive normal u, within the bound CurveLanesOver allows for.
[[TARNWELL_LANES]] inline __m512d Ln(__m512d u);

#include "core/kernels/lane_bodies.inc"

struct SixteenthsTable {
  // Sixteen doubles fill two vectors; LnAvx512 fetches them with aligned loads, which fault
  // without this alignment.
  alignas(64) double reciprocal[16];
  alignas(64) double negativeLog[16];  // -ln r, within one unit in the last place
};

// Runs once, when the table below is initialised.
SixteenthsTable MakeSixteenths() {
  SixteenthsTable table;
  for (int j = 0; j < 16; ++j) {
    // j + 0.5 is the middle of the sixteenth. For j = 0 the interval is [1, 1.0625), its middle
    // 1.03125 and r = 0.969697.
    table.reciprocal[j] = 1 / (1 + (j + 0.5) / 16);
    // Taken of the rounded reciprocal and not of the middle itself, because ln m = -ln r + ln(m r)
    // holds for the r that is actually multiplied.
    table.negativeLog[j] = -std::log(table.reciprocal[j]);
  }
  return table;
}

// Filled during static initialisation, so the AVX-512 forms are to be run only after that.
const SixteenthsTable kSixteenths = MakeSixteenths();

[[TARNWELL_LANES]] inline __m512d Ln(__m512d u) {
  const __m512d m = _mm512_getmant_pd(u, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
  const __m512d e = _mm512_getexp_pd(u);
  // The top four bits of m's fraction pick its sixteenth.
  const __m512i sixteenth = _mm512_srli_epi64(_mm512_castpd_si512(m), 48);
  const __m512d r = _mm512_permutex2var_pd(_mm512_load_pd(kSixteenths.reciprocal), sixteenth,
                                           _mm512_load_pd(kSixteenths.reciprocal + 8));
  const __m512d lnM = _mm512_permutex2var_pd(_mm512_load_pd(kSixteenths.negativeLog), sixteenth,
                                             _mm512_load_pd(kSixteenths.negativeLog + 8));
  const __m512d z = _mm512_fmsub_pd(m, r, _mm512_set1_pd(1.0));
  const __m512d q = Series(kLogSeries, z);
  return _mm512_fmadd_pd(e, _mm512_set1_pd(kLn2), _mm512_add_pd(lnM, _mm512_mul_pd(q, z)));
}

// Sixteen 3-byte samples (48 bytes) to sign-extended 32-bit lanes and back.
[[TARNWELL_LANES]] inline __m512i Unpack24(__m512i packed) {
  // Gives each 128-bit lane the 12 bytes of its own four samples, since the byte shuffle below
  // can't cross lanes. The repeated fourth word is only filler.
  const __m512i spread = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11), packed);
  const __m512i high =
      _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
  // The shuffle puts a sample in the upper three bytes of its lane over a zero byte, so the
  // arithmetic shift by 8 brings down the sign: FF FF FF becomes FFFFFF00 and then -1.
  return _mm512_srai_epi32(_mm512_shuffle_epi8(spread, high), 8);
}

[[TARNWELL_LANES]] inline __m512i Pack24(__m512i samples) {
  const __m512i squeeze =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  return _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15),
      _mm512_shuffle_epi8(samples, squeeze));
}

// Eight floats as FloatLaw::MapFloat maps them.
template <bool kCurve>
[[TARNWELL_LANES]] inline __m256 MapFloat32(const FloatLaw::Lanes& lanes, __m256 x,
                                            __mmask8& open) {
  const FloatLine line = LineOfFloats(lanes, x);
  const __m512d v = line.magnitude;
  __m256 mapped = line.mapped;
  open = 0;
  if (kCurve) {
    const __mmask8 curved =
        _mm512_mask_cmp_pd_mask(line.finite, v, _mm512_set1_pd(lanes.knee), _CMP_GT_OQ);
    const Bracket b = CurveBracket(lanes.curve, v, curved);
    const __m256 low = _mm512_cvtpd_ps(b.low);
    const __mmask8 settled =
        _mm256_mask_cmp_ps_mask(b.reached, low, _mm512_cvtpd_ps(b.high), _CMP_EQ_OQ);
    open = curved & static_cast<__mmask8>(~settled);
    mapped = _mm256_mask_mov_ps(mapped, settled, low);
  }
  const __m256i signed_ = _mm256_or_si256(_mm256_castps_si256(mapped), line.signs);
  return _mm256_mask_mov_ps(x, line.finite, _mm256_castsi256_ps(signed_));
}

// Sixteen floats, as their bits.
[[TARNWELL_LANES]] inline __m512i MapBlockFloat32(const FloatLaw& law, const FloatLaw::Lanes& lanes,
                                                  __m512i bits) {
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
    low = MapFloat32<false>(lanes, lowHalf, openLow);
    high = MapFloat32<false>(lanes, highHalf, openHigh);
  } else {
    low = MapFloat32<true>(lanes, lowHalf, openLow);
    high = MapFloat32<true>(lanes, highHalf, openHigh);
  }
  const __m512i mapped = _mm512_castpd_si512(
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
  return Settled<float>(law, bits, mapped, openLow | unsigned{openHigh} << 8);
}

// The first sixteen samples of `kBytes` bytes in `words` through `kMapBlock`.
template <size_t kBytes, auto kMapBlock, typename Law, typename Lanes>
[[TARNWELL_LANES]] inline __m512i MapWords(const Law& law, const Lanes& lanes, __m512i words) {
  static_assert(kBytes == 3 || kBytes == 4);
  if constexpr (kBytes == 3) {
    return Pack24(kMapBlock(law, lanes, Unpack24(words)));
  } else {
    return kMapBlock(law, lanes, words);
  }
}

// Sixteen samples of `kBytes` bytes a step through `kMapBlock`: whole 64-byte
// loads while they stay within the run (masked loads and stores are slow on
// some processors); the last steps mask.
template <size_t kBytes, typename Law, auto kMapBlock>
[[TARNWELL_AVX512]] void Span(const Law& law, unsigned char* bytes, size_t count) {
  const auto lanes = law.ForLanes();
  size_t next = 0;
  for (; (count - next) * kBytes >= 64; next += 16) {
    unsigned char* at = bytes + kBytes * next;
    const __m512i mapped = MapWords<kBytes, kMapBlock>(law, lanes, _mm512_loadu_si512(at));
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
    _mm512_mask_storeu_epi8(at, present, MapWords<kBytes, kMapBlock>(law, lanes, words));
  }
}

[[TARNWELL_AVX512]] void CurveSpan(const CurveLanes& curve, const double* v, double* low,
                                   double* high, size_t count) {
  for (size_t k = 0; k < count; k += 8) {
    const __mmask8 present = static_cast<__mmask8>(count - k >= 8 ? 0xFF : (1u << (count - k)) - 1);
    const __m512d x = _mm512_mask_loadu_pd(_mm512_set1_pd(curve.to), present, v + k);
    const Bracket b = CurveBracket(curve, x, present);
    _mm512_mask_storeu_pd(low + k, present, b.low);
    _mm512_mask_storeu_pd(high + k, present, b.high);
  }
}

#undef TARNWELL_LANES

}  // namespace avx512

// ---- AVX2: eight samples a step, four doubles a vector, lane masks as
// all-ones lanes.
namespace avx2 {

#define TARNWELL_LANES TARNWELL_AVX2, gnu::always_inline

// Four 64-bit lane masks as four 32-bit ones, and back.
[[TARNWELL_LANES]] inline __m128i NarrowMask(__m256d mask) {
  // Takes the low half of each 64-bit lane; both halves are alike in an all-ones or all-zeros
  // mask.
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

[[TARNWELL_LANES]] inline __m256d WidenMask(__m128i mask) {
  // Sign extension turns an all-ones 32-bit lane into an all-ones 64-bit one.
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask));
}

struct V {
  using Double = __m256d;  // half a block: four lanes
  using DoubleMask = __m256d;
  using Int = __m128i;
  using Block = __m256i;
  [[TARNWELL_LANES]] static Double Set(double x) { return _mm256_set1_pd(x); }
  [[TARNWELL_LANES]] static Double Fmadd(Double a, Double b, Double c) {
    return _mm256_fmadd_pd(a, b, c);
  }
  // The lanes of `among` with v within [from, to].
  [[TARNWELL_LANES]] static DoubleMask Within(DoubleMask among, Double v, double from, double to) {
    return _mm256_and_pd(among, _mm256_and_pd(_mm256_cmp_pd(v, Set(from), _CMP_GE_OQ),
                                              _mm256_cmp_pd(v, Set(to), _CMP_LE_OQ)));
  }
  // The lanes of b not in a.
  [[TARNWELL_LANES]] static __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
  [[TARNWELL_LANES]] static unsigned Bits(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m)));
  }
  [[TARNWELL_LANES]] static DoubleMask Widen(__m128i m) { return WidenMask(m); }
  [[TARNWELL_LANES]] static DoubleMask Negative(Int s) {
    return WidenMask(_mm_cmpgt_epi32(_mm_setzero_si128(), s));
  }
  template <int kBits>
  [[TARNWELL_LANES]] static Double Magnitude(Int s) {
    static_assert(kBits == 24, "32-bit magnitudes need unsigned conversions");
    return _mm256_cvtepi32_pd(_mm_abs_epi32(s));
  }
  // a - b in the lanes `where`, `otherwise` in the others.
  [[TARNWELL_LANES]] static Double SubtractWhere(DoubleMask where, Double otherwise, Double a,
                                                 Double b) {
    return _mm256_blendv_pd(otherwise, _mm256_sub_pd(a, b), where);
  }
  // Half a block of floats widened to doubles, doubles rounded to floats,
  // 32-bit lanes of one value, and the finite floats among them.
  [[TARNWELL_LANES]] static Int Ints(int32_t x) { return _mm_set1_epi32(x); }
  // Lanes whose exponent field is below all ones.
  [[TARNWELL_LANES]] static __m128i Finite(Int bits) {
    const Int exponent = Ints(static_cast<int32_t>(kFloatExponent));
    return _mm_cmpgt_epi32(exponent, _mm_and_si128(bits, exponent));
  }
  [[TARNWELL_LANES]] static Double Widened(__m128 x) { return _mm256_cvtps_pd(x); }
  [[TARNWELL_LANES]] static __m128 Floats(Double x) { return _mm256_cvtpd_ps(x); }
  template <int kBits>
  [[TARNWELL_LANES]] static Int Truncate(Double x) {
    return _mm256_cvttpd_epi32(x);
  }
  [[TARNWELL_LANES]] static Int Narrow(Int x) { return x; }
  [[TARNWELL_LANES]] static __m128i SameWhere(DoubleMask where, Int a, Int b) {
    return _mm_and_si128(NarrowMask(where), _mm_cmpeq_epi32(a, b));
  }
  [[TARNWELL_LANES]] static Int Blend(__m128i where, Int yes, Int no) {
    return _mm_blendv_epi8(no, yes, where);
  }
  [[TARNWELL_LANES]] static __m256i NoLanes() { return _mm256_setzero_si256(); }
  [[TARNWELL_LANES]] static __m256i Outside(Block s, int32_t below, int32_t above) {
    return _mm256_or_si256(_mm256_cmpgt_epi32(s, _mm256_set1_epi32(above)),
                           _mm256_cmpgt_epi32(_mm256_set1_epi32(below), s));
  }
  [[TARNWELL_LANES]] static bool None(__m256i m) { return _mm256_testz_si256(m, m); }
  [[TARNWELL_LANES]] static __m128i LowMask(__m256i m) { return _mm256_castsi256_si128(m); }
  [[TARNWELL_LANES]] static __m128i HighMask(__m256i m) { return _mm256_extracti128_si256(m, 1); }
  [[TARNWELL_LANES]] static Int LowHalf(Block s) { return _mm256_castsi256_si128(s); }
  [[TARNWELL_LANES]] static Int HighHalf(Block s) { return _mm256_extracti128_si256(s, 1); }
  [[TARNWELL_LANES]] static Block Join(Int low, Int high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
  [[TARNWELL_LANES]] static void Store(void* at, Block x) {
    _mm256_store_si256(static_cast<__m256i*>(at), x);
  }
  [[TARNWELL_LANES]] static Block Load(const void* at) {
    return _mm256_load_si256(static_cast<const __m256i*>(at));
  }
};

[[TARNWELL_LANES]] inline __m256d Ln(__m256d u);

#include "core/kernels/lane_bodies.inc"

[[TARNWELL_LANES]] inline __m256d Ln(__m256d u) {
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
  const __m256d q = Series(kSeries, w);
  return _mm256_fmadd_pd(e, _mm256_set1_pd(kLn2), _mm256_mul_pd(_mm256_add_pd(s, s), q));
}

[[TARNWELL_LANES]] inline __m256i Unpack24(const unsigned char* at) {
  // Loads 16 and 8 bytes, exactly the eight samples, so nothing past the run is read even in its
  // last full step.
  const __m256i packed = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 16)), 1);
  const __m256i spread =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
  return _mm256_srai_epi32(_mm256_shuffle_epi8(spread, high), 8);
}

[[TARNWELL_LANES]] inline void Pack24(__m256i samples, unsigned char* at) {
  const __m256i squeeze = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(samples, squeeze),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  // Stores 16 and 8 bytes, so the ninth sample, not yet mapped, is left alone.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(packed, 1));
}

[[TARNWELL_LANES]] inline __m128 MapFloat32(const FloatLaw::Lanes& lanes, __m128 x,
                                            unsigned& open) {
  const FloatLine line = LineOfFloats(lanes, x);
  __m128 mapped = line.mapped;
  open = 0;
  if (!lanes.linearOnly) {
    const __m256d v = line.magnitude;
    const __m256d curved = _mm256_and_pd(WidenMask(line.finite),
                                         _mm256_cmp_pd(v, _mm256_set1_pd(lanes.knee), _CMP_GT_OQ));
    if (!_mm256_testz_pd(curved, curved)) {
      const Bracket b = CurveBracket(lanes.curve, v, curved);
      const __m128 low = _mm256_cvtpd_ps(b.low);
      const __m128 settled = _mm_and_ps(_mm_castsi128_ps(NarrowMask(b.reached)),
                                        _mm_cmp_ps(low, _mm256_cvtpd_ps(b.high), _CMP_EQ_OQ));
      open = static_cast<unsigned>(_mm256_movemask_pd(curved) & ~_mm_movemask_ps(settled));
      mapped = _mm_blendv_ps(mapped, low, settled);
    }
  }
  const __m128 signed_ = _mm_or_ps(mapped, _mm_castsi128_ps(line.signs));
  return _mm_blendv_ps(x, signed_, _mm_castsi128_ps(line.finite));
}

// Eight floats, as their bits.
[[TARNWELL_LANES]] inline __m256i MapBlockFloat32(const FloatLaw& law, const FloatLaw::Lanes& lanes,
                                                  __m256i bits) {
  const __m256 x = _mm256_castsi256_ps(bits);
  unsigned openLow, openHigh;
  const __m128 low = MapFloat32(lanes, _mm256_castps256_ps128(x), openLow);
  const __m128 high = MapFloat32(lanes, _mm256_extractf128_ps(x, 1), openHigh);
  const __m256i mapped =
      _mm256_castps_si256(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
  return Settled<float>(law, bits, mapped, openLow | openHigh << 4);
}

// Eight samples of `kBytes` bytes a step through `kMapBlock`, the rest one by
// one through `kPortable`.
template <size_t kBytes, typename Law, auto kMapBlock, auto kPortable>
[[TARNWELL_AVX2]] void Span(const Law& law, unsigned char* bytes, size_t count) {
  static_assert(kBytes == 3 || kBytes == 4);
  const auto lanes = law.ForLanes();
  size_t next = 0;
  for (; next + 8 <= count; next += 8) {
    unsigned char* at = bytes + kBytes * next;
    if constexpr (kBytes == 3) {
      Pack24(kMapBlock(law, lanes, Unpack24(at)), at);
    } else {
      __m256i* words = reinterpret_cast<__m256i*>(at);
      _mm256_storeu_si256(words, kMapBlock(law, lanes, _mm256_loadu_si256(words)));
    }
  }
  kPortable(law, bytes + kBytes * next, count - next);
}

[[TARNWELL_AVX2]] void CurveSpan(const CurveLanes& curve, const double* v, double* low,
                                 double* high, size_t count) {
  for (size_t k = 0; k < count; k += 4) {
    const size_t here = std::min<size_t>(4, count - k);
    double in[4] = {curve.to, curve.to, curve.to, curve.to}, below[4], above[4];
    std::copy(v + k, v + k + here, in);
    const Bracket b =
        CurveBracket(curve, _mm256_loadu_pd(in), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    _mm256_storeu_pd(below, b.low);
    _mm256_storeu_pd(above, b.high);
    std::copy(below, below + here, low + k);
    std::copy(above, above + here, high + k);
  }
}

#undef TARNWELL_LANES

}  // namespace avx2

// FMA is a feature of its own and is asked for separately, because the AVX2 forms are compiled to
// use it.
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Asks for the same four subsets as TARNWELL_AVX512 names; a subset added there has to be added
// here, or the forms could meet an instruction the processor lacks.
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

#endif

}  // namespace

std::vector<MappingForm<IntegerSpan>> Int24Forms() {
  std::vector<MappingForm<IntegerSpan>> forms = {{"portable", PortableInt24}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) {
    forms.push_back({"avx2", avx2::Span<3, IntegerLaw, avx2::MapBlock<24>, PortableInt24>});
  }
  if (HasAvx512()) forms.push_back({"avx512", avx512::Span<3, IntegerLaw, avx512::MapBlock<24>>});
#endif
  return forms;
}

std::vector<MappingForm<IntegerSpan>> Int32Forms() {
  std::vector<MappingForm<IntegerSpan>> forms = {{"portable", PortableWords<int32_t>}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx512()) forms.push_back({"avx512", avx512::Span<4, IntegerLaw, avx512::MapBlock<32>>});
#endif
  return forms;
}

std::vector<MappingForm<CurveSpan>> CurveForms() {
  std::vector<MappingForm<CurveSpan>> forms;
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) forms.push_back({"avx2", avx2::CurveSpan});
  if (HasAvx512()) forms.push_back({"avx512", avx512::CurveSpan});
#endif
  return forms;
}

std::vector<MappingForm<Float32Span>> Float32Forms() {
  std::vector<MappingForm<Float32Span>> forms = {{"portable", PortableWords<float>}};
#ifdef TARNWELL_X86_VECTORS
  if (HasAvx2()) {
    forms.push_back(
        {"avx2", avx2::Span<4, FloatLaw, avx2::MapBlockFloat32, PortableWords<float, FloatLaw>>});
  }
  if (HasAvx512()) forms.push_back({"avx512", avx512::Span<4, FloatLaw, avx512::MapBlockFloat32>});
#endif
  return forms;
}

}  // namespace tarnwell
