/*
 * Builds whole audio files in memory, as strings of bytes, for tests to convert and compare. Small
 * writers turn numbers into bytes in a fixed order, chunk writers add an id, a size and padding to
 * a body, and BuildFile joins the chunks into one of four containers. It takes samples in WAVE's
 * layout, lays them out anew for AIFF and AIFF-C, and records where they start and how long they
 * are, so that a caller can tell them from the bytes around them.
 */
#include "container_fixture.h"

#include <algorithm>
#include <cmath>

#include "wave_fixture.h"

namespace tarnwell::testing_support {

std::string Be16(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string Be32(uint32_t value) {
  return Be16(static_cast<uint16_t>(value >> 16)) + Be16(static_cast<uint16_t>(value));
}

std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

std::string Extended(double rate) {
  int exponent = 0;
  const double fraction = std::frexp(rate, &exponent);  // rate = fraction * 2^exponent
  // frexp gives a fraction in [0.5, 1), so scaling by 2^64 sets the top bit, which this format
  // stores explicitly. 48000 is 0.732421875 * 2^16: the exponent field is 15 + 16383 = 0x400E and
  // the mantissa starts BB 80. The rate must not be negative, as the cast is to an unsigned type.
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  std::string bytes = Be16(static_cast<uint16_t>(exponent - 1 + 16383));
  for (int k = 7; k >= 0; --k) bytes += static_cast<char>(mantissa >> (8 * k));
  return bytes;
}

std::string IffChunk(std::string_view id, const std::string& body) {
  // The size leaves out the pad byte: a body of 1 byte says 1 but takes 10 bytes with its header.
  std::string chunk = std::string(id) + Be32(static_cast<uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

std::string Form(const std::string& chunks, bool compressed) {
  return "FORM" + Be32(static_cast<uint32_t>(4 + chunks.size())) + (compressed ? "AIFC" : "AIFF") +
         chunks;
}

std::string Common(uint16_t channels, uint32_t frames, uint16_t bits, double rate,
                   std::string_view compression) {
  std::string body = Be16(channels) + Be32(frames) + Be16(bits) + Extended(rate);
  // A counted string: 0x0E is the 14 characters of the text, and the closing zero makes the 15
  // bytes an even 16.
  if (!compression.empty()) body += std::string(compression) + "\x0Enot compressed" + '\0';
  return body;
}

std::string SoundBody(const std::string& samples, uint32_t offset) {
  return Be32(offset) + Be32(0) + std::string(offset, '\xA5') + samples;
}

std::string Wave64Guid(std::string_view name) {
  // The length is given because the bytes hold a zero, where a plain C string would end.
  return std::string(name) + std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
}

std::string Wave64Chunk(std::string_view name, const std::string& body) {
  std::string chunk = Wave64Guid(name) + Le64(24 + body.size()) + body;
  // The size written above counts the 24-byte header but not this padding: a 13-byte body says 37
  // and fills 40.
  chunk.resize((chunk.size() + 7) / 8 * 8, '\0');
  return chunk;
}

std::string Wave64(const std::string& chunks) {
  const std::string riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  // 40 is the file's own header, which the size includes: a 16-byte GUID, the 8-byte size and the
  // 16-byte "wave" GUID.
  return riff + Le64(40 + chunks.size()) + Wave64Guid("wave") + chunks;
}

std::string Relaid(std::string samples, const SampleShape& shape) {
  const size_t width = static_cast<size_t>(shape.bits / 8);
  if (width == 1) {
    // Flipping the top bit moves between signed and offset-128 bytes, and doing it twice restores
    // them, as reversing does below.
    if (shape.signedBytes)
      for (char& c : samples) c = static_cast<char>(c ^ 0x80);
    return samples;
  }
  if (!shape.bigEndian) return samples;
  for (size_t j = 0; j + width <= samples.size(); j += width)
    std::reverse(samples.begin() + static_cast<std::ptrdiff_t>(j),
                 samples.begin() + static_cast<std::ptrdiff_t>(j + width));
  return samples;
}

std::string WaveFormat(const SampleShape& shape, uint16_t channels, uint32_t rate) {
  const uint16_t align = static_cast<uint16_t>(channels * shape.bits / 8);
  return Le16(shape.isFloat ? 3 : 1) + Le16(channels) + Le32(rate) + Le32(rate * align) +
         Le16(align) + Le16(static_cast<uint16_t>(shape.bits));
}

namespace {

// The chunks around the samples: one of odd size (a pad byte in RIFF and
// IFF, seven in Wave64) before, one after.
const std::string kNote = "a note of odd length";
const std::string kAfter = "kept after the samples.";

Built Placed(std::string head, const std::string& samples, const std::string& tail) {
  Built built;
  // Taken before head is moved from, after which its size can't be relied on.
  built.samplesAt = head.size();
  built.samplesSize = samples.size();
  built.bytes = std::move(head) + samples + tail;
  return built;
}

}  // namespace

Built BuildFile(Container container, const SampleShape& shape, std::string_view compression,
                const std::string& waveSamples, uint32_t rate, uint32_t offset) {
  const uint16_t channels = 2;
  const uint32_t frames = static_cast<uint32_t>(waveSamples.size() / (channels * shape.bits / 8));
  // The shape's byte order and sign count only for AIFF and AIFF-C; WAVE and Wave64 take the
  // samples as given.
  const std::string samples = container == Container::kWave || container == Container::kWave64
                                  ? waveSamples
                                  : Relaid(waveSamples, shape);
  switch (container) {
    case Container::kWave: {
      const std::string format = Chunk("fmt ", WaveFormat(shape, channels, rate));
      const std::string whole =
          Riff(Chunk("NOTE", kNote) + format + Chunk("data", samples) + Chunk("LAST", kAfter));
      const size_t at = 12 + Chunk("NOTE", kNote).size() + format.size() + 8;
      // The file is built whole and then cut, so its sizes are true and any pad byte after the
      // samples falls into the tail.
      return Placed(whole.substr(0, at), samples, whole.substr(at + samples.size()));
    }
    case Container::kAiff:
    case Container::kAiffC: {
      const bool compressed = container == Container::kAiffC;
      const std::string common =
          IffChunk("COMM", Common(channels, frames, static_cast<uint16_t>(shape.bits), rate,
                                  compressed ? compression : ""));
      const std::string sound = IffChunk("SSND", SoundBody(samples, offset));
      const std::string whole =
          Form(IffChunk("NOTE", kNote) + common + sound + IffChunk("LAST", kAfter), compressed);
      // 12 for the FORM header, 8 for the SSND header, 8 for its offset and block size fields,
      // then the offset bytes.
      const size_t at = 12 + IffChunk("NOTE", kNote).size() + common.size() + 8 + 8 + offset;
      return Placed(whole.substr(0, at), samples, whole.substr(at + samples.size()));
    }
    case Container::kWave64: {
      const std::string format = Wave64Chunk("fmt ", WaveFormat(shape, channels, rate));
      const std::string whole = Wave64(Wave64Chunk("note", kNote) + format +
                                       Wave64Chunk("data", samples) + Wave64Chunk("last", kAfter));
      const size_t at = 40 + Wave64Chunk("note", kNote).size() + format.size() + 24;
      return Placed(whole.substr(0, at), samples, whole.substr(at + samples.size()));
    }
  }
  return {};
}

}  // namespace tarnwell::testing_support
