// UTF-8 read a sequence at a time: names, texts and probes are bytes, and
// whoever shows or judges them asks here which of them are UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwell::platform {

enum class Utf8Kind {
  kValid,      // a well-formed sequence: `code` is its code point
  kInvalid,    // the byte at the start starts no well-formed sequence
  kTruncated,  // a well-formed start that the bytes end inside
};

struct Utf8Sequence {
  Utf8Kind kind;
  size_t length;  // kValid: the sequence's bytes; kInvalid: 1; kTruncated: the bytes left
  char32_t code;  // kValid only; 0 otherwise
};

// The sequence that starts at `at` (< bytes.size()). Overlong forms,
// surrogates and points beyond U+10FFFF are invalid, found at the first byte
// that rules them out, so that a truncated sequence is one that could still
// be completed.
Utf8Sequence DecodeUtf8(std::string_view bytes, size_t at);

// Every byte of `bytes` belongs to a well-formed sequence.
bool IsUtf8(std::string_view bytes);

}  // namespace tarnwell::platform
