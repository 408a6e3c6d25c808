#include "core/riff/chunk_walker.h"

#include <cstring>

namespace tarnwell {

uint32_t LittleEndian32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t LittleEndian64(const unsigned char* bytes) {
  return LittleEndian32(bytes) | uint64_t{LittleEndian32(bytes + 4)} << 32;
}

RiffHeader ParseRiffHeader(const unsigned char* bytes) {
  RiffHeader header;
  header.size = LittleEndian32(bytes + 4);
  if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return header;
  if (std::memcmp(bytes, "RIFF", 4) == 0) {
    header.form = RiffForm::kRiff;
  } else if (std::memcmp(bytes, "RF64", 4) == 0 || std::memcmp(bytes, "BW64", 4) == 0) {
    header.form = RiffForm::kRf64;
  }
  return header;
}

std::optional<Ds64> ParseDs64(const unsigned char* body, size_t size, ShapeRefusal& problem) {
  if (size < kDs64MinimumBytes) {
    problem.problem = ShapeProblem::kDs64TooShort;
    problem.size = size;
    problem.expected = kDs64MinimumBytes;
    return std::nullopt;
  }
  Ds64 sizes;
  sizes.riffSize = LittleEndian64(body);
  sizes.dataSize = LittleEndian64(body + 8);
  sizes.sampleCount = LittleEndian64(body + 16);
  const uint32_t entries = LittleEndian32(body + 24);
  constexpr size_t kEntryBytes = 12;
  if (entries > (size - kDs64MinimumBytes) / kEntryBytes) {
    problem.problem = ShapeProblem::kDs64TableOverrun;
    problem.count = entries;
    return std::nullopt;
  }
  for (uint32_t k = 0; k < entries; ++k) {
    const unsigned char* entry = body + kDs64MinimumBytes + k * kEntryBytes;
    sizes.table.push_back(
        {std::string(reinterpret_cast<const char*>(entry), 4), LittleEndian64(entry + 4)});
  }
  return sizes;
}

bool ChunkHeader::Is(const char (&tag)[5]) const {
  return std::memcmp(id, tag, 4) == 0;
}

ChunkHeader ChunkWalker::Next(const unsigned char* header) const {
  ChunkHeader chunk;
  std::memcpy(chunk.id, header, 4);
  chunk.sizeField = LittleEndian32(header + 4);
  chunk.size = chunk.sizeField;
  if (!ds64_ || chunk.sizeField != kSizeInDs64) return chunk;
  if (chunk.Is("data")) {
    chunk.size = ds64_->dataSize;
    return chunk;
  }
  for (const Ds64::Entry& entry : ds64_->table) {
    if (std::memcmp(entry.id.data(), chunk.id, 4) == 0) {
      chunk.size = entry.size;
      break;
    }
  }
  return chunk;
}

}  // namespace tarnwell
