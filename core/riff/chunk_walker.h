// core/riff: the containers' layouts (RIFF, RF64/BW64 with ds64, AIFF and
// AIFF-C, Wave64; their pad rules), what a format chunk says, and what a
// file that is none of them is.
//
// The chunk layout of RIFF/WAVE files, of RF64/BW64 files whose 64-bit sizes
// stand in a "ds64" chunk, of AIFF and AIFF-C files (big-endian sizes, the
// format in "COMM", the samples in "SSND") and of Wave64 files (GUID ids,
// 64-bit sizes that count their 24-byte header, bodies aligned to 8 bytes).
// Sizes are unsigned; the pad bytes after a body belong to its chunk. Only
// headers are parsed here: the walk over a file, which reads, copies, maps
// or passes over the bodies, is the run base's (RunBase::WalkChunks in
// core/run/run_base.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/riff/byte_order.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

enum class RiffForm {
  kRiff,    // "RIFF" ... "WAVE": 32-bit sizes
  kRf64,    // "RF64" or "BW64" ... "WAVE": sizes of FF FF FF FF are read from ds64
  kAiff,    // "FORM" ... "AIFF": big-endian sizes and samples
  kAiffC,   // "FORM" ... "AIFC": as AIFF, the samples' encoding named in "COMM"
  kWave64,  // the "riff" GUID ... the "wave" GUID: 64-bit sizes, 8-byte alignment
  kOther,   // anything else
};

struct RiffHeader {
  RiffForm form = RiffForm::kOther;
  uint32_t size = 0;  // the size field as it stands (its low half in Wave64)
};

inline constexpr size_t kRiffHeaderBytes = 12;
inline constexpr size_t kChunkHeaderBytes = 8;
inline constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
// A Wave64 file's header: the "riff" GUID, the file's size, the "wave" GUID.
inline constexpr size_t kWave64HeaderBytes = 40;
inline constexpr size_t kWave64ChunkHeaderBytes = 24;

// The 12 bytes at the start of the file; a Wave64 file is told by them, and
// taken once WholeWave64Header holds for its 40.
RiffHeader ParseRiffHeader(const unsigned char* bytes);
bool WholeWave64Header(const unsigned char* bytes);

// How a container lays out its chunks.
enum class ChunkLayout {
  kRiff,    // 4-byte id, 32-bit little-endian size, bodies padded to 2 bytes
  kIff,     // 4-byte id, 32-bit big-endian size, bodies padded to 2 bytes
  kWave64,  // 16-byte GUID, 64-bit little-endian size of header and body, padded to 8
};
ChunkLayout LayoutOf(RiffForm form);
size_t ChunkHeaderBytes(ChunkLayout layout);

// The 64-bit sizes of an RF64/BW64 file.
struct Ds64 {
  uint64_t riffSize = 0;
  uint64_t dataSize = 0;
  uint64_t sampleCount = 0;
  struct Entry {
    std::string id;
    uint64_t size;
  };
  std::vector<Entry> table;  // other chunks beyond 4 GiB
};

inline constexpr size_t kDs64MinimumBytes = 28;

// Nothing, with the reason in `problem`, when the body cannot be a ds64 body.
std::optional<Ds64> ParseDs64(const unsigned char* body, size_t size, ShapeRefusal& problem);

// What a chunk is to the walk: the format ("fmt ", "COMM", the fmt GUID),
// the samples ("data", "SSND", the data GUID), or anything else.
enum class ChunkRole { kFormat, kData, kOther };

struct ChunkHeader {
  // The four characters of the id; a Wave64 GUID's first four, which spell
  // the name of the chunks the format defines.
  char id[4] = {};
  uint64_t size = 0;       // the body's length, from ds64 where the header defers to it
  uint32_t sizeField = 0;  // as the header holds it (its low half in Wave64)
  ChunkRole role = ChunkRole::kOther;
  // The pad bytes after the body, which are part of the chunk. For a sound
  // chunk whose leading fields the walk took, `size` is what is left of
  // the body while the pad still follows the whole of it.
  uint32_t padBytes = 0;

  bool Is(const char (&tag)[5]) const;
};

// An AIFF sound chunk's body starts with an offset to the first sample
// frame and a block size, both 32-bit; the offset's bytes come next.
inline constexpr size_t kSoundFieldsBytes = 8;

// Reads chunk headers in file order, in the layout of the container. A
// walker for an RF64/BW64 file is given the ds64 sizes once it has met that
// chunk; until then, and in RIFF files, every size is the header's own
// 32-bit one.
class ChunkWalker {
 public:
  void UseLayout(ChunkLayout layout) { layout_ = layout; }
  ChunkLayout Layout() const { return layout_; }
  size_t HeaderBytes() const { return ChunkHeaderBytes(layout_); }
  void UseDs64(Ds64 sizes) { ds64_ = std::move(sizes); }
  ChunkHeader Next(const unsigned char* header) const;

 private:
  ChunkHeader NextRiff(const unsigned char* header) const;
  ChunkLayout layout_ = ChunkLayout::kRiff;
  std::optional<Ds64> ds64_;
};

}  // namespace tarnwell
