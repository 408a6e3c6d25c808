#include "platform/utf8.h"

namespace tarnwell::platform {
namespace {

struct LeadRule {
  size_t length;            // 0: no lead byte
  unsigned char low, high;  // the range the second byte must fall in
};

// The well-formed byte sequences of UTF-8: the second byte's range is what
// rules out overlong forms (E0, F0), surrogates (ED) and points past
// U+10FFFF (F4).
LeadRule RuleOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};

}  // namespace

Utf8Sequence DecodeUtf8(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {Utf8Kind::kValid, 1, lead};
  const LeadRule rule = RuleOf(lead);
  if (rule.length == 0) return {Utf8Kind::kInvalid, 1, 0};
  char32_t code = lead & kLeadBits[rule.length];
  for (size_t i = 1; i < rule.length; ++i) {
    if (at + i >= bytes.size()) return {Utf8Kind::kTruncated, bytes.size() - at, 0};
    const unsigned char next = byte(at + i);
    const unsigned char low = i == 1 ? rule.low : 0x80;
    const unsigned char high = i == 1 ? rule.high : 0xBF;
    if (next < low || next > high) return {Utf8Kind::kInvalid, 1, 0};
    code = code << 6 | (next & 0x3F);
  }
  return {Utf8Kind::kValid, rule.length, code};
}

bool IsUtf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = DecodeUtf8(bytes, at);
    if (sequence.kind != Utf8Kind::kValid) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace tarnwell::platform
