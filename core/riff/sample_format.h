// What a format chunk says about the samples, read once per file: the
// mapping for the samples is chosen from it once per run, not per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/riff/byte_order.h"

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
  // How the samples stand in the file: WAVE's are little-endian with 8-bit
  // samples unsigned; AIFF's big-endian (little in an AIFF-C "sowt" file)
  // with 8-bit samples signed.
  ByteOrder order = ByteOrder::kLittle;
  bool signedBytes = false;

  int BytesPerSample() const { return containerBits / 8; }
};

// The container a file's header names.
enum class Container { kRiff, kRf64, kBw64, kAiff, kWave64 };

// Why a WAVE file was refused for its shape; the fields of ShapeRefusal
// named below carry the numbers.
enum class ShapeProblem {
  kNone,
  kWindowOnly,          // `format` (or the container) is taken without the window's rules
  kFormatTooShort,      // a format chunk of `size` bytes, fewer than 16
  kFormatTooLarge,      // a format chunk of `size` bytes, more than 256
  kFormatSizeWindow,    // a format chunk of `size` bytes, outside the window's 8 to 256
  kExtensibleTooShort,  // `fields`: its extensible part is shorter than 24 bytes
  kSubformat,           // `fields`: its subformat is no PCM or IEEE float GUID
  kTag,                 // `fields`: neither PCM (1) nor IEEE float (3)
  kFloatBits,           // `fields`: float samples of other than 32 or 64 bits
  kIntegerBits,         // `fields`: integer samples of other than 8, 16, 24 or 32 bits
  kValidBits,           // `fields`: `count` valid bits, more than the container
  kChannels,            // `fields`: not 1 to 64 channels
  kRateZero,            // `fields`: a sample rate of 0
  kBlockAlign,          // `fields`: block align `count`, not `expected`
  kNoFormatChunk,       // the chunks end before a format chunk
  kDataBeforeFormat,    // a data chunk before any format chunk
  kDs64Missing,         // the RF64 or BW64 file ends before its ds64 chunk
  kDs64NotFirst,        // its first chunk is not ds64
  kDs64TooLarge,        // its ds64 chunk claims `size` bytes
  kDs64Cut,             // it ends inside its ds64 chunk
  kDs64TooShort,        // its ds64 chunk holds `size` bytes, fewer than `expected`
  kDs64TableOverrun,    // its ds64 table of `count` entries runs past the chunk
  kLoudnessRate,        // `format`: its loudness cannot be measured at this rate
  kCommonTooShort,      // a COMM chunk of `size` bytes, fewer than `expected`
  kCompression,         // `fields`: an AIFF-C compression type whose samples are not read
  kRateRange,           // `fields`: a sample rate that rounds to no whole 1 to 2^32 - 1 Hz
};

// A format chunk's fields as read, for a chunk that is refused.
struct FormatFields {
  unsigned tag = 0;
  int bits = 0;
  int channels = 0;
  uint32_t rate = 0;
  std::string compression;  // an AIFF COMM chunk's compression type; empty in WAVE
};

// What a WAVE file refused for its shape is, and why, as values: the words
// are chosen where the refusal is shown.
struct ShapeRefusal {
  ShapeProblem problem = ShapeProblem::kNone;
  Container container = Container::kRiff;
  std::optional<FormatFields> fields;  // the format chunk, where it was refused for its fields
  std::optional<SampleFormat> format;  // a format that is taken, for kWindowOnly, kLoudnessRate
  uint64_t size = 0;
  uint64_t count = 0;
  uint64_t expected = 0;

  // Whether only the window's rules refuse the file.
  bool WindowOnly() const { return problem == ShapeProblem::kWindowOnly; }
};

// The format chunk, accepted or not.
struct FormatReading {
  std::optional<SampleFormat> format;
  ShapeRefusal refusal;  // why it is refused; kNone when accepted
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

// An AIFF or AIFF-C "COMM" chunk (`compressed` for AIFF-C, whose type
// follows the AIFF fields): integer samples of 1 to 32 bits, signed and
// big-endian (AIFF-C "NONE" or "twos"; little-endian "sowt"), each in the
// bytes its size rounds up to; big-endian floats ("fl32"/"FL32",
// "fl64"/"FL64"); the 80-bit rate rounded to whole hertz. The format is
// judged by the rules of ReadFormatChunk.
FormatReading ReadCommonChunk(const unsigned char* body, size_t size, bool compressed);

// The value of an 80-bit IEEE extended number (big-endian, as AIFF holds its
// sample rate); out-of-range exponents give infinity or 0.
double ExtendedValue(const unsigned char* bytes);

}  // namespace tarnwell
