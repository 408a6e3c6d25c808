/*
 * Reads the format chunks of WAVE-style and AIFF files into a SampleFormat, or into a refusal that
 * says why not. ReadFormatChunk and ReadCommonChunk each decode their own layout, then hand the
 * result to Judged, which applies the same limits to both and is the one place here that sets the
 * format of a reading. TakenByWindowRules stands apart: it compares bytes and can answer before
 * the chunk is complete.
 */
#include "core/riff/sample_format.h"

#include <cmath>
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

constexpr ByteOrder kLittle = ByteOrder::kLittle;
constexpr ByteOrder kBig = ByteOrder::kBig;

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

FormatReading Judged(const SampleFormat& format, const FormatFields& fields);

}  // namespace

FormatReading ReadFormatChunk(const unsigned char* body, size_t size) {
  if (size < kPlainBytes) {
    FormatReading reading;
    reading.refusal.problem = ShapeProblem::kFormatTooShort;
    reading.refusal.size = size;
    return reading;
  }
  const uint16_t tag = Word16At(body, kLittle);
  SampleFormat format;
  format.channels = Word16At(body + 2, kLittle);
  format.rate = Word32At(body + 4, kLittle);
  format.blockAlign = Word16At(body + 12, kLittle);
  format.containerBits = format.validBits = Word16At(body + 14, kLittle);
  // Filled before the extensible part is read, so a refusal shows the tag 0xFFFE and the container
  // bits, not the subformat's tag or the valid bits.
  const FormatFields fields{tag, format.containerBits, format.channels, format.rate, {}};
  uint16_t subtag = tag;
  if (tag == kTagExtensible) {
    // The extension's length stands at byte 16 and counts what follows byte 18, so 40 - 18 = 22 is
    // the least that reaches the end of the GUID. The chunk's own size is tested first, which
    // makes byte 16 certain to be there.
    if (size < kExtensibleBytes || Word16At(body + 16, kLittle) < kExtensibleBytes - 18) {
      return Refused(ShapeProblem::kExtensibleTooShort, fields);
    }
    subtag = Word16At(body + 24, kLittle);
    if (std::memcmp(body + 26, kGuidTail, sizeof kGuidTail) != 0) {
      return Refused(ShapeProblem::kSubformat, fields);
    }
    const uint16_t valid = Word16At(body + 18, kLittle);
    // Zero leaves the container's bits as the valid ones.
    if (valid != 0) format.validBits = valid;
    format.channelMask = Word32At(body + 20, kLittle);
  }
  if (subtag != kTagPcm && subtag != kTagFloat) return Refused(ShapeProblem::kTag, fields);
  format.encoding = subtag == kTagFloat ? SampleEncoding::kFloat : SampleEncoding::kInteger;
  return Judged(format, fields);
}

namespace {

FormatReading Judged(const SampleFormat& format, const FormatFields& fields) {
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
  // The checks above come first so that the product is made from an accepted sample size and a
  // bounded channel count. Two channels of 3 bytes need a block align of 6.
  const int frameBytes = format.channels * format.BytesPerSample();
  if (format.blockAlign != frameBytes) {
    return Refused(ShapeProblem::kBlockAlign, fields, static_cast<uint64_t>(format.blockAlign),
                   static_cast<uint64_t>(frameBytes));
  }
  FormatReading reading;
  reading.format = format;
  return reading;
}

constexpr size_t kCommonBytes = 18;
constexpr size_t kCompressedCommonBytes = 22;

struct Compression {
  const char* type;
  SampleEncoding encoding;
  int floatBits;  // 0 for integers, whose size the chunk gives
  ByteOrder order;
};

constexpr Compression kCompressions[] = {
    {"NONE", SampleEncoding::kInteger, 0, kBig},    {"twos", SampleEncoding::kInteger, 0, kBig},
    {"sowt", SampleEncoding::kInteger, 0, kLittle}, {"fl32", SampleEncoding::kFloat, 32, kBig},
    {"FL32", SampleEncoding::kFloat, 32, kBig},     {"fl64", SampleEncoding::kFloat, 64, kBig},
    {"FL64", SampleEncoding::kFloat, 64, kBig},
};

const Compression* CompressionNamed(const std::string& type) {
  for (const Compression& compression : kCompressions)
    if (type == compression.type) return &compression;
  return nullptr;
}

FormatReading TooShortCommon(size_t size, size_t expected) {
  FormatReading reading;
  reading.refusal.problem = ShapeProblem::kCommonTooShort;
  reading.refusal.size = size;
  reading.refusal.expected = expected;
  return reading;
}

}  // namespace

double ExtendedValue(const unsigned char* bytes) {
  const int exponent = Word16At(bytes, kBig) & 0x7FFF;
  const uint64_t mantissa = Word64At(bytes + 2, kBig);
  // The mantissa holds its integer bit at the top, hence the 63 besides the exponent's bias of
  // 16383. For 44100 the exponent is 16398 and the mantissa 44100 * 2^48; 16398 - 16383 - 63 = -48
  // gives 44100 back. Too large an exponent yields infinity.
  const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return (bytes[0] & 0x80) != 0 ? -magnitude : magnitude;
}

FormatReading ReadCommonChunk(const unsigned char* body, size_t size, bool compressed) {
  const size_t least = compressed ? kCompressedCommonBytes : kCommonBytes;
  if (size < least) return TooShortCommon(size, least);
  SampleFormat format;
  format.channels = static_cast<int16_t>(Word16At(body, kBig));
  const int sampleBits = static_cast<int16_t>(Word16At(body + 6, kBig));
  const double rate = std::round(ExtendedValue(body + 8));
  // Converting a double outside uint32_t's range is undefined, so negative, huge and infinite
  // rates become 0 here and are refused below as kRateRange.
  format.rate = rate >= 1 && rate <= UINT32_MAX ? static_cast<uint32_t>(rate) : 0;
  // A plain AIFF chunk names no encoding; "NONE" sends it through the same table as AIFF-C.
  FormatFields fields{0, sampleBits, format.channels, format.rate, "NONE"};
  if (compressed) fields.compression.assign(reinterpret_cast<const char*>(body + 18), 4);
  const Compression* compression = CompressionNamed(fields.compression);
  if (!compression) return Refused(ShapeProblem::kCompression, fields);
  if (format.rate == 0) return Refused(ShapeProblem::kRateRange, fields);
  format.encoding = compression->encoding;
  format.order = compression->order;
  // AIFF's 8-bit samples are signed, where WAVE's are unsigned.
  format.signedBytes = true;
  // A float type fixes the width itself; the chunk's own sample size then stays in fields only.
  if (compression->floatBits != 0) {
    format.containerBits = format.validBits = compression->floatBits;
  } else {
    // Integer samples stand in the high bits of the bytes they fill.
    format.validBits = sampleBits;
    // Rounds up to whole bytes: 12 bits give 19 / 8 * 8 = 16, and 20 give 24. Zero or less gives
    // 0, which Judged refuses.
    format.containerBits = sampleBits < 1 ? 0 : (sampleBits + 7) / 8 * 8;
  }
  // The chunk holds no block align, so it is derived here and Judged's comparison holds by
  // construction.
  format.blockAlign = format.channels * format.BytesPerSample();
  return Judged(format, fields);
}

// May be asked while `got` is still below `size`. Fewer than 8 bytes decide nothing and count as
// taken, 8 to 15 settle only the first eight, and from 16 on the block align and bits are compared
// too. Bytes 8 to 11 are not looked at.
bool TakenByWindowRules(const unsigned char* body, uint64_t size, int64_t got) {
  constexpr unsigned char kWindowShape[8] = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
  if (size < 8 || size > 256) return false;
  if (got >= 8 && std::memcmp(body, kWindowShape, sizeof kWindowShape) != 0) return false;
  // Block align 4 and 16 bits per sample: 8- and 24-bit data read as 16-bit
  // samples would come out as full-scale noise.
  return got < 16 || (body[12] == 4 && body[13] == 0 && body[14] == 16 && body[15] == 0);
}

}  // namespace tarnwell
