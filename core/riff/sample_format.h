// What a format chunk says about the samples, read once per file: the
// mapping for the samples is chosen from it once per run, not per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell {

enum class SampleEncoding { kInteger, kFloat };

struct SampleFormat {
  SampleEncoding encoding = SampleEncoding::kInteger;
  int containerBits = 16;  // the bytes each sample takes, times 8
  int validBits = 16;      // meaningful bits; the rest of the container is mapped with them
  int channels = 2;
  uint32_t rate = 44100;
  int blockAlign = 4;  // bytes per frame
  // The speaker positions of an extensible format chunk (bit 0 front left,
  // 1 front right, 2 front centre, 3 LFE, ...), its channels in bit order;
  // 0 where the chunk names none.
  uint32_t channelMask = 0;

  int BytesPerSample() const { return containerBits / 8; }
  // "24-bit integer PCM, 2 channels, 48000 Hz"
  std::string Describe() const;
};

// The format chunk, accepted or not.
struct FormatReading {
  std::optional<SampleFormat> format;
  std::string what;  // what the chunk describes, for a message
  std::string why;   // why it is refused; empty when accepted
};

inline constexpr int kMaxChannels = 64;

// Format chunks beyond this are refused: no format needs more.
inline constexpr uint64_t kLargestFormat = 256;

// Which files a job takes for their shape.
enum class ShapeRules {
  kWindow,      // the window program's: 16-bit stereo 44.1 kHz PCM in RIFF
  kEveryShape,  // every PCM WAVE shape, RF64 and BW64 too
};

// The window's rule for a format chunk of `size` bytes whose first `got`
// bytes are in `body`: 16-bit stereo 44.1 kHz PCM (tag 1, 2 channels, 44100
// Hz, block align 4, 16 bits), in 8 to 256 bytes. Only the bytes read are
// judged, so that a chunk can be refused on its first bytes.
bool TakenByWindowRules(const unsigned char* body, uint64_t size, int64_t got);

// Integer PCM of 8 (unsigned), 16, 24 and 32 bits and IEEE float of 32 and 64
// bits, under tag 1, 3 or 0xFFFE with a PCM or float subformat; 1 to 64
// channels at any rate, and a block align of channels times the sample size.
FormatReading ReadFormatChunk(const unsigned char* body, size_t size);

}  // namespace tarnwell
