// The one reader of unsigned words in either byte order: RIFF and Wave64
// sizes and fields are little-endian, AIFF's big-endian, and an AIFF-C file
// may hold little-endian samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwell {

enum class ByteOrder { kLittle, kBig };

// The `Bytes`-byte unsigned word at `p` (1 to 8 bytes).
template <size_t Bytes>
inline uint64_t WordAt(const unsigned char* p, ByteOrder order) {
  static_assert(Bytes >= 1 && Bytes <= 8);
  uint64_t word = 0;
  for (size_t k = 0; k < Bytes; ++k) {
    const size_t at = order == ByteOrder::kLittle ? Bytes - 1 - k : k;
    word = word << 8 | p[at];
  }
  return word;
}

inline uint16_t Word16At(const unsigned char* p, ByteOrder order) {
  return static_cast<uint16_t>(WordAt<2>(p, order));
}
inline uint32_t Word32At(const unsigned char* p, ByteOrder order) {
  return static_cast<uint32_t>(WordAt<4>(p, order));
}
inline uint64_t Word64At(const unsigned char* p, ByteOrder order) {
  return WordAt<8>(p, order);
}

// The `Bytes` bytes of `word` at `p`, the low `Bytes` bytes of it.
template <size_t Bytes>
inline void PutWord(unsigned char* p, uint64_t word, ByteOrder order) {
  static_assert(Bytes >= 1 && Bytes <= 8);
  for (size_t k = 0; k < Bytes; ++k) {
    const size_t at = order == ByteOrder::kLittle ? k : Bytes - 1 - k;
    p[at] = static_cast<unsigned char>(word >> (8 * k));
  }
}

}  // namespace tarnwell
