// Code page 932, the Shift-JIS of Japanese Windows, in which the names in
// archives made there are written. Several of its byte pairs stand for the
// same character (the NEC and IBM rows); each is one spelling of it, counted
// in byte order, so that a character and its spelling give back its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::ui::cp932 {

struct Character {
  char32_t codePoint = 0;
  int length = 0;    // its bytes: 1 or 2
  int spelling = 0;  // 0 for the first of its byte forms
};

// The non-ASCII character at the start of `bytes`, or nothing when no
// character of the code page starts with those bytes.
std::optional<Character> DecodeNonAscii(std::string_view bytes);

// The bytes of `spelling` of `codePoint`, or "" when it has no such form.
std::string Encode(char32_t codePoint, int spelling);

}  // namespace tarnwell::ui::cp932
