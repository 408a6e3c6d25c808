/*
 * Checks the UTF-8 decoder one sequence at a time, then the whole-text test built on the same
 * rules. A table pairs byte strings with the kind, length and code point expected at offset 0, and
 * one loop runs each row through both functions. The remaining tests cover what the table leaves
 * out: offsets other than 0, empty text, and bad bytes after good ones.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell::platform {
namespace {

struct Case {
  // Printed when a row fails, as the loop does not stop there.
  const char* what;
  // A std::string, so that the NUL row keeps its one byte.
  std::string bytes;
  Utf8Kind kind;
  // Bytes the sequence takes: 1 for an invalid one, however many follow, and all those present for
  // a truncated one.
  size_t length;
  // 0 unless valid. NUL is valid with code 0 too, so only the kind tells them apart.
  char32_t code;
};

// The first sequence of each: the well-formed edges of every length, and the
// forms that look like UTF-8 but are not.
const Case kCases[] = {
    {"ASCII", "A", Utf8Kind::kValid, 1, U'A'},
    {"NUL", std::string(1, '\0'), Utf8Kind::kValid, 1, 0},
    {"two bytes, lowest", "\xC2\x80", Utf8Kind::kValid, 2, 0x80},
    {"two bytes, highest", "\xDF\xBF", Utf8Kind::kValid, 2, 0x7FF},
    {"three bytes, lowest", "\xE0\xA0\x80", Utf8Kind::kValid, 3, 0x800},
    {"kana", "\xE3\x81\x82", Utf8Kind::kValid, 3, 0x3042},
    {"below the surrogates", "\xED\x9F\xBF", Utf8Kind::kValid, 3, 0xD7FF},
    {"above the surrogates", "\xEE\x80\x80", Utf8Kind::kValid, 3, 0xE000},
    {"four bytes, lowest", "\xF0\x90\x80\x80", Utf8Kind::kValid, 4, 0x10000},
    {"highest point", "\xF4\x8F\xBF\xBF", Utf8Kind::kValid, 4, 0x10FFFF},
    {"lone continuation", "\x80", Utf8Kind::kInvalid, 1, 0},
    {"overlong two bytes (C0)", "\xC0\xAF", Utf8Kind::kInvalid, 1, 0},
    {"overlong two bytes (C1)", "\xC1\xBF", Utf8Kind::kInvalid, 1, 0},
    {"overlong three bytes", "\xE0\x9F\xBF", Utf8Kind::kInvalid, 1, 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", Utf8Kind::kInvalid, 1, 0},
    {"high surrogate", "\xED\xA0\x80", Utf8Kind::kInvalid, 1, 0},
    {"low surrogate", "\xED\xBF\xBF", Utf8Kind::kInvalid, 1, 0},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", Utf8Kind::kInvalid, 1, 0},
    {"lead F5", "\xF5\x80\x80\x80", Utf8Kind::kInvalid, 1, 0},
    {"byte FF", "\xFF", Utf8Kind::kInvalid, 1, 0},
    {"continuation missing",
     "\xE3\x81"
     "A",
     Utf8Kind::kInvalid, 1, 0},
    {"third byte no continuation", "\xF0\x90\xC2\x80", Utf8Kind::kInvalid, 1, 0},
    {"lead at the end", "\xE3", Utf8Kind::kTruncated, 1, 0},
    {"two of three", "\xE3\x81", Utf8Kind::kTruncated, 2, 0},
    {"three of four", "\xF0\x9F\x98", Utf8Kind::kTruncated, 3, 0},
    {"cut overlong is no start", "\xE0\x80", Utf8Kind::kInvalid, 1, 0},
    {"cut surrogate is no start", "\xED\xA0", Utf8Kind::kInvalid, 1, 0},
};

TEST(Utf8, EachSequenceIsReadAsItsKind) {
  for (const Case& c : kCases) {
    const Utf8Sequence got = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.length, c.length) << c.what;
    EXPECT_EQ(got.code, c.code) << c.what;
    // The kind is needed beside the length: "\xE3\x81" has length 2 of 2 bytes, yet is truncated
    // and so no UTF-8.
    const bool whole = c.kind == Utf8Kind::kValid && c.length == c.bytes.size();
    EXPECT_EQ(IsUtf8(c.bytes), whole) << c.what;
  }
}

TEST(Utf8, ReadsFromTheOffsetGiven) {
  const std::string text = "a\xE3\x81\x82\xFF";
  // Offset 1 holds E3 81 82: 0x3000 + 0x40 + 0x02 = 0x3042.
  EXPECT_EQ(DecodeUtf8(text, 1).code, 0x3042u);
  EXPECT_EQ(DecodeUtf8(text, 4).kind, Utf8Kind::kInvalid);
  EXPECT_EQ(DecodeUtf8(text, 2).kind, Utf8Kind::kInvalid);  // inside a sequence
}

TEST(Utf8, AStrayByteAnywhereMakesTheTextNoUtf8) {
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("take \xE3\x81\x82.wav"));
  // 0x82 is a continuation byte with no lead before it.
  EXPECT_FALSE(IsUtf8("take \x82\xA0.wav"));
  // A sequence cut off by the end of the text counts as bad, too.
  EXPECT_FALSE(IsUtf8("take.wav\xE3\x81"));
}

}  // namespace
}  // namespace tarnwell::platform
