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

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Plural(long count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

bool SizeAccepted(SampleEncoding encoding, int bits) {
  if (encoding == SampleEncoding::kFloat) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

FormatReading Refused(std::string what, std::string why) {
  return {std::nullopt, std::move(what), std::move(why)};
}

}  // namespace

std::string SampleFormat::Describe() const {
  std::string text = std::to_string(containerBits) + "-bit ";
  text += encoding == SampleEncoding::kFloat ? "float" : "integer PCM";
  if (validBits != containerBits) text += " (" + std::to_string(validBits) + " valid bits)";
  return text + ", " + Plural(channels, "channel") + ", " + std::to_string(rate) + " Hz";
}

FormatReading ReadFormatChunk(const unsigned char* body, size_t size) {
  if (size < kPlainBytes) {
    return Refused("a format chunk of " + Plural(static_cast<long>(size), "byte"),
                   "it is shorter than 16 bytes");
  }
  const uint16_t tag = LittleEndian16(body);
  SampleFormat format;
  format.channels = LittleEndian16(body + 2);
  format.rate = LittleEndian32(body + 4);
  format.blockAlign = LittleEndian16(body + 12);
  format.containerBits = format.validBits = LittleEndian16(body + 14);
  const std::string shape =
      "format tag " + Hex16(tag) + ", " + Plural(format.containerBits, "bit") + ", " +
      Plural(format.channels, "channel") + ", " + std::to_string(format.rate) + " Hz";
  uint16_t subtag = tag;
  if (tag == kTagExtensible) {
    if (size < kExtensibleBytes || LittleEndian16(body + 16) < kExtensibleBytes - 18) {
      return Refused(shape, "its extensible part is shorter than 24 bytes");
    }
    subtag = LittleEndian16(body + 24);
    if (std::memcmp(body + 26, kGuidTail, sizeof kGuidTail) != 0) {
      return Refused(shape, "its subformat is not a PCM or IEEE float GUID");
    }
    const uint16_t valid = LittleEndian16(body + 18);
    if (valid != 0) format.validBits = valid;
    format.channelMask = LittleEndian32(body + 20);
  }
  if (subtag != kTagPcm && subtag != kTagFloat) {
    return Refused(shape, "only PCM (1) and IEEE float (3) samples are converted");
  }
  format.encoding = subtag == kTagFloat ? SampleEncoding::kFloat : SampleEncoding::kInteger;
  if (!SizeAccepted(format.encoding, format.containerBits)) {
    return Refused(shape, format.encoding == SampleEncoding::kFloat
                              ? "float samples must be 32 or 64 bits"
                              : "integer samples must be 8, 16, 24 or 32 bits");
  }
  if (format.validBits > format.containerBits) {
    return Refused(shape,
                   "its " + Plural(format.validBits, "valid bit") + " do not fit the container");
  }
  if (format.channels < 1 || format.channels > kMaxChannels) {
    return Refused(shape, "1 to 64 channels are converted");
  }
  if (format.rate == 0) return Refused(shape, "its sample rate is 0");
  const int frameBytes = format.channels * format.BytesPerSample();
  if (format.blockAlign != frameBytes) {
    return Refused(shape, "its block align " + std::to_string(format.blockAlign) +
                              " is not channels x bytes per sample (" + std::to_string(frameBytes) +
                              ")");
  }
  return {format, format.Describe(), ""};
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
