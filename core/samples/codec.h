// core/samples: one codec between a sample's bytes and its value, for every
// sample format a WAVE file holds (little-endian; 8-bit samples unsigned,
// the wider ones two's complement; 32- and 64-bit IEEE floats). The
// conversion's kernels, the level overview and the loudness meter read and
// write samples through it, so a format is taught once. Samples that other
// containers hold in another layout (big-endian, signed bytes) are put in
// this one as they are read, and back as they are written (SwapLayout), so
// that the same law and the same value tables decide every sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/riff/sample_format.h"

namespace tarnwell {

// Whether the samples of `format` stand as a WAVE file holds them.
inline bool InWaveLayout(const SampleFormat& format) {
  if (format.containerBits == 8) return !format.signedBytes;
  return format.order == ByteOrder::kLittle;
}

namespace codec_detail {

// Each `Bytes`-byte sample reversed, eight bytes at a time where it can.
template <size_t Bytes>
inline void ReverseEach(unsigned char* bytes, size_t length) {
  size_t j = 0;
  if constexpr (Bytes == 2 || Bytes == 4 || Bytes == 8) {
    for (; j + 8 <= length; j += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + j, 8);
      if constexpr (Bytes == 2) {
        constexpr uint64_t kLow = 0x00FF00FF00FF00FFu;
        w = (w & kLow) << 8 | (w >> 8 & kLow);
      } else if constexpr (Bytes == 4) {
        w = __builtin_bswap64(w);
        w = w << 32 | w >> 32;
      } else {
        w = __builtin_bswap64(w);
      }
      std::memcpy(bytes + j, &w, 8);
    }
  }
  for (; j + Bytes <= length; j += Bytes) {
    for (size_t k = 0; k < Bytes / 2; ++k) std::swap(bytes[j + k], bytes[j + Bytes - 1 - k]);
  }
}

}  // namespace codec_detail

// Turns the whole samples of `length` bytes between the layout of `format`
// and WAVE's, either way: a second call undoes the first. Nothing for a
// format in WAVE's layout.
inline void SwapLayout(unsigned char* bytes, size_t length, const SampleFormat& format) {
  if (InWaveLayout(format)) return;
  switch (format.BytesPerSample()) {
    case 1:
      for (size_t j = 0; j < length; ++j) bytes[j] ^= 0x80;
      return;
    case 2:
      return codec_detail::ReverseEach<2>(bytes, length);
    case 3:
      return codec_detail::ReverseEach<3>(bytes, length);
    case 4:
      return codec_detail::ReverseEach<4>(bytes, length);
    default:
      return codec_detail::ReverseEach<8>(bytes, length);
  }
}

// The signed value of an integer sample of `Bits` bits (8, 16, 24 or 32).
template <int Bits>
inline int64_t IntegerSampleAt(const unsigned char* p) {
  if constexpr (Bits == 8) {
    return int64_t{p[0]} - 128;
  } else if constexpr (Bits == 16) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
  } else if constexpr (Bits == 24) {
    return static_cast<int32_t>((p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) << 8) >> 8;
  } else {
    static_assert(Bits == 32);
    int32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }
}

// The same, with the width chosen at run time.
inline int64_t IntegerSampleAt(const unsigned char* p, int bits) {
  switch (bits) {
    case 8:
      return IntegerSampleAt<8>(p);
    case 16:
      return IntegerSampleAt<16>(p);
    case 24:
      return IntegerSampleAt<24>(p);
    default:
      return IntegerSampleAt<32>(p);
  }
}

// A 24-bit sample's raw value 0..2^24-1 as its three bytes.
inline void PutInteger24(unsigned char* p, uint64_t raw) {
  p[0] = static_cast<unsigned char>(raw);
  p[1] = static_cast<unsigned char>(raw >> 8);
  p[2] = static_cast<unsigned char>(raw >> 16);
}

// A float sample of 32 or 64 bits, as it stands (NaN and infinities too).
inline double FloatSampleAt(const unsigned char* p, int bits) {
  if (bits == 32) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  double x;
  std::memcpy(&x, p, 8);
  return x;
}

}  // namespace tarnwell
