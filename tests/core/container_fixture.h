// AIFF, AIFF-C and Wave64 files built in the tests, each beside its WAVE
// twin: the same samples, the same chunks around them where the container
// has room for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::testing_support {

std::string Be16(uint16_t value);
std::string Be32(uint32_t value);
std::string Le64(uint64_t value);
// `rate` as an 80-bit IEEE extended number, big-endian.
std::string Extended(double rate);

// An IFF chunk with its true big-endian size; an odd body gets its pad byte.
std::string IffChunk(std::string_view id, const std::string& body);
// "FORM", the true size, "AIFF" or "AIFC", then the chunks.
std::string Form(const std::string& chunks, bool compressed);
// A COMM body; `compression` empty for AIFF.
std::string Common(uint16_t channels, uint32_t frames, uint16_t bits, double rate,
                   std::string_view compression);
// An SSND body: `offset` bytes of its own before the samples.
std::string SoundBody(const std::string& samples, uint32_t offset);

// Wave64's GUID of a chunk named `name` (four characters).
std::string Wave64Guid(std::string_view name);
// A Wave64 chunk: GUID, the size with its header, the body, padding to 8.
std::string Wave64Chunk(std::string_view name, const std::string& body);
std::string Wave64(const std::string& chunks);

// The shapes of samples the containers hold, and their WAVE twins'.
struct SampleShape {
  int bits = 16;  // the bytes each sample takes, times 8
  bool isFloat = false;
  bool bigEndian = true;
  bool signedBytes = true;  // 8-bit samples signed (AIFF) or unsigned (WAVE)
};

// Samples in WAVE's layout turned into the shape's, or back (the same call).
std::string Relaid(std::string samples, const SampleShape& shape);

// A WAVE format body for the shape (plain PCM or IEEE float).
std::string WaveFormat(const SampleShape& shape, uint16_t channels, uint32_t rate);

// A container file and where its samples lie.
struct Built {
  std::string bytes;
  size_t samplesAt = 0;
  size_t samplesSize = 0;
};

enum class Container { kWave, kAiff, kAiffC, kWave64 };

// Stereo samples (WAVE's layout) at `rate` in `container`, with odd chunks
// before and after and, in AIFF, an SSND offset of `offset` bytes; the WAVE
// twin holds the same chunks.
Built BuildFile(Container container, const SampleShape& shape, std::string_view compression,
                const std::string& waveSamples, uint32_t rate, uint32_t offset);

}  // namespace tarnwell::testing_support
