#include "core/riff/sample_format.h"

#include <cstdio>
#include <cstring>

#include "core/riff/chunk_walker.h"

namespace tarnwell {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr size_t kPlainBytes = 16;
constexpr size_t kExtensibleBytes = 40;
// The subformat GUID after its first two bytes, which hold the plain tag.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t LittleEndian16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool SizeAccepted(SampleEncoding encoding, int bits) {
  if (encoding == SampleEncoding::kFloat) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

FormatReading Refused(ShapeProblem problem, const FormatFields& fields, uint64_t count = 0,
                      uint64_t expected = 0) {
  FormatReading reading;
  reading.refusal.problem = problem;
  reading.refusal.fields = fields;
  reading.refusal.count = count;
  reading.refusal.expected = expected;
  return reading;
}

}  // namespace

FormatReading ReadFormatChunk(const unsigned char* body, size_t size) {
  if (size < kPlainBytes) {
    FormatReading reading;
    reading.refusal.problem = ShapeProblem::kFormatTooShort;
    reading.refusal.size = size;
    return reading;
  }
  const uint16_t tag = LittleEndian16(body);
  SampleFormat format;
  format.channels = LittleEndian16(body + 2);
  format.rate = LittleEndian32(body + 4);
  format.blockAlign = LittleEndian16(body + 12);
  format.containerBits = format.validBits = LittleEndian16(body + 14);
  const FormatFields fields{tag, format.containerBits, format.channels, format.rate};
  uint16_t subtag = tag;
  if (tag == kTagExtensible) {
    if (size < kExtensibleBytes || LittleEndian16(body + 16) < kExtensibleBytes - 18) {
      return Refused(ShapeProblem::kExtensibleTooShort, fields);
    }
    subtag = LittleEndian16(body + 24);
    if (std::memcmp(body + 26, kGuidTail, sizeof kGuidTail) != 0) {
      return Refused(ShapeProblem::kSubformat, fields);
    }
    const uint16_t valid = LittleEndian16(body + 18);
    if (valid != 0) format.validBits = valid;
    format.channelMask = LittleEndian32(body + 20);
  }
  if (subtag != kTagPcm && subtag != kTagFloat) return Refused(ShapeProblem::kTag, fields);
  format.encoding = subtag == kTagFloat ? SampleEncoding::kFloat : SampleEncoding::kInteger;
  if (!SizeAccepted(format.encoding, format.containerBits)) {
    return Refused(format.encoding == SampleEncoding::kFloat ? ShapeProblem::kFloatBits
                                                             : ShapeProblem::kIntegerBits,
                   fields);
  }
  if (format.validBits > format.containerBits) {
    return Refused(ShapeProblem::kValidBits, fields, static_cast<uint64_t>(format.validBits));
  }
  if (format.channels < 1 || format.channels > kMaxChannels) {
    return Refused(ShapeProblem::kChannels, fields);
  }
  if (format.rate == 0) return Refused(ShapeProblem::kRateZero, fields);
  const int frameBytes = format.channels * format.BytesPerSample();
  if (format.blockAlign != frameBytes) {
    return Refused(ShapeProblem::kBlockAlign, fields, static_cast<uint64_t>(format.blockAlign),
                   static_cast<uint64_t>(frameBytes));
  }
  FormatReading reading;
  reading.format = format;
  return reading;
}

bool TakenByWindowRules(const unsigned char* body, uint64_t size, int64_t got) {
  constexpr unsigned char kWindowShape[8] = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
  if (size < 8 || size > 256) return false;
  if (got >= 8 && std::memcmp(body, kWindowShape, sizeof kWindowShape) != 0) return false;
  // Block align 4 and 16 bits per sample: 8- and 24-bit data read as 16-bit
  // samples would come out as full-scale noise.
  return got < 16 || (body[12] == 4 && body[13] == 0 && body[14] == 16 && body[15] == 0);
}

}  // namespace tarnwell
