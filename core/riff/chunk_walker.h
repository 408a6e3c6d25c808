// core/riff: the WAVE file's layout (RIFF, RF64/BW64, ds64, the pad rule),
// what a format chunk says, and what a file that is no WAVE file is.
//
// The chunk layout of RIFF/WAVE files, and of RF64/BW64 files whose 64-bit
// sizes stand in a "ds64" chunk. Sizes are unsigned; a body of odd size is
// followed by a pad byte that belongs to its chunk. Only headers are parsed
// here: the walk over a file, which reads, copies, maps or passes over the
// bodies, is the run base's (RunBase::WalkChunks in core/run/run_base.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/riff/sample_format.h"

namespace tarnwell {

uint32_t LittleEndian32(const unsigned char* bytes);
uint64_t LittleEndian64(const unsigned char* bytes);

enum class RiffForm {
  kRiff,   // "RIFF" ... "WAVE": 32-bit sizes
  kRf64,   // "RF64" or "BW64" ... "WAVE": sizes of FF FF FF FF are read from ds64
  kOther,  // anything else
};

struct RiffHeader {
  RiffForm form = RiffForm::kOther;
  uint32_t size = 0;  // the size field as it stands
};

inline constexpr size_t kRiffHeaderBytes = 12;
inline constexpr size_t kChunkHeaderBytes = 8;
inline constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;

// The 12 bytes at the start of the file.
RiffHeader ParseRiffHeader(const unsigned char* bytes);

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

struct ChunkHeader {
  char id[4] = {};
  uint64_t size = 0;       // the body's length, from ds64 where the header defers to it
  uint32_t sizeField = 0;  // as the header holds it

  bool Is(const char (&tag)[5]) const;
  // The pad byte after an odd body is part of the chunk.
  bool Padded() const { return size % 2 != 0; }
};

// Reads chunk headers in file order. A walker for an RF64/BW64 file is given
// the ds64 sizes once it has met that chunk; until then, and in RIFF files,
// every size is the header's own 32-bit one.
class ChunkWalker {
 public:
  void UseDs64(Ds64 sizes) { ds64_ = std::move(sizes); }
  ChunkHeader Next(const unsigned char* header) const;

 private:
  std::optional<Ds64> ds64_;
};

}  // namespace tarnwell
