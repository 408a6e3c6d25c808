/*
 * Turns raw header bytes into values: the container's form, its ds64 sizes, and each chunk's size,
 * role and padding. ParseRiffHeader settles the form, LayoutOf turns that into a chunk layout, and
 * ChunkWalker::Next decodes headers by the layout it was given. Apart from ParseDs64, the
 * functions take no length, so callers must hand in whole headers. UseDs64 has to come before the
 * headers whose sizes lie in ds64, or those keep the 32-bit value.
 */
#include "core/riff/chunk_walker.h"

#include <cstring>

namespace tarnwell {
namespace {

constexpr ByteOrder kLittle = ByteOrder::kLittle;

// Wave64's GUIDs for the chunks it defines are their four-character names
// followed by these 12 bytes; its "riff" GUID has a tail of its own.
constexpr unsigned char kWave64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                           0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

bool Wave64Named(const unsigned char* guid, const char (&name)[5]) {
  return std::memcmp(guid, name, 4) == 0 && std::memcmp(guid + 4, kWave64Tail, 12) == 0;
}

// A FORM of another type keeps the default kOther, though its size is still filled in.
RiffHeader ParseFormHeader(const unsigned char* bytes) {
  RiffHeader header;
  header.size = Word32At(bytes + 4, ByteOrder::kBig);
  if (std::memcmp(bytes + 8, "AIFF", 4) == 0) header.form = RiffForm::kAiff;
  if (std::memcmp(bytes + 8, "AIFC", 4) == 0) header.form = RiffForm::kAiffC;
  return header;
}

}  // namespace

RiffHeader ParseRiffHeader(const unsigned char* bytes) {
  if (std::memcmp(bytes, "FORM", 4) == 0) return ParseFormHeader(bytes);
  RiffHeader header;
  // Only the first 12 of the GUID's 16 bytes are compared, so this answer is provisional until
  // WholeWave64Header confirms it. The size field lies past them and is not read.
  if (std::memcmp(bytes, kWave64Riff, kRiffHeaderBytes) == 0) {
    header.form = RiffForm::kWave64;
    return header;
  }
  header.size = Word32At(bytes + 4, kLittle);
  if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return header;
  if (std::memcmp(bytes, "RIFF", 4) == 0) {
    header.form = RiffForm::kRiff;
  } else if (std::memcmp(bytes, "RF64", 4) == 0 || std::memcmp(bytes, "BW64", 4) == 0) {
    header.form = RiffForm::kRf64;
  }
  return header;
}

bool WholeWave64Header(const unsigned char* bytes) {
  return std::memcmp(bytes, kWave64Riff, sizeof kWave64Riff) == 0 &&
         Wave64Named(bytes + 24, "wave");
}

ChunkLayout LayoutOf(RiffForm form) {
  switch (form) {
    case RiffForm::kAiff:
    case RiffForm::kAiffC:
      return ChunkLayout::kIff;
    case RiffForm::kWave64:
      return ChunkLayout::kWave64;
    default:
      return ChunkLayout::kRiff;
  }
}

size_t ChunkHeaderBytes(ChunkLayout layout) {
  return layout == ChunkLayout::kWave64 ? kWave64ChunkHeaderBytes : kChunkHeaderBytes;
}

std::optional<Ds64> ParseDs64(const unsigned char* body, size_t size, ShapeRefusal& problem) {
  if (size < kDs64MinimumBytes) {
    problem.problem = ShapeProblem::kDs64TooShort;
    problem.size = size;
    problem.expected = kDs64MinimumBytes;
    return std::nullopt;
  }
  Ds64 sizes;
  sizes.riffSize = Word64At(body, kLittle);
  sizes.dataSize = Word64At(body + 8, kLittle);
  sizes.sampleCount = Word64At(body + 16, kLittle);
  const uint32_t entries = Word32At(body + 24, kLittle);
  constexpr size_t kEntryBytes = 12;
  // Dividing the room left, rather than multiplying the count, cannot overflow, and the size test
  // above keeps the subtraction from wrapping. A 52-byte body has room for (52 - 28) / 12 = 2
  // entries; a count of 3 is refused before the loop could read past the end.
  if (entries > (size - kDs64MinimumBytes) / kEntryBytes) {
    problem.problem = ShapeProblem::kDs64TableOverrun;
    problem.count = entries;
    return std::nullopt;
  }
  for (uint32_t k = 0; k < entries; ++k) {
    const unsigned char* entry = body + kDs64MinimumBytes + k * kEntryBytes;
    sizes.table.push_back(
        {std::string(reinterpret_cast<const char*>(entry), 4), Word64At(entry + 4, kLittle)});
  }
  return sizes;
}

bool ChunkHeader::Is(const char (&tag)[5]) const {
  return std::memcmp(id, tag, 4) == 0;
}

ChunkHeader ChunkWalker::Next(const unsigned char* header) const {
  ChunkHeader chunk;
  std::memcpy(chunk.id, header, 4);
  if (layout_ == ChunkLayout::kRiff) {
    chunk = NextRiff(header);
    chunk.role = chunk.Is("fmt ")   ? ChunkRole::kFormat
                 : chunk.Is("data") ? ChunkRole::kData
                                    : ChunkRole::kOther;
  } else if (layout_ == ChunkLayout::kIff) {
    chunk.sizeField = Word32At(header + 4, ByteOrder::kBig);
    chunk.size = chunk.sizeField;
    chunk.role = chunk.Is("COMM")   ? ChunkRole::kFormat
                 : chunk.Is("SSND") ? ChunkRole::kData
                                    : ChunkRole::kOther;
  } else {
    // The size counts the header; one smaller than it leaves no body.
    const uint64_t whole = Word64At(header + 16, kLittle);
    chunk.sizeField = static_cast<uint32_t>(whole);
    chunk.size = whole > kWave64ChunkHeaderBytes ? whole - kWave64ChunkHeaderBytes : 0;
    // The whole GUID decides the role; the four letters in id would not be enough.
    chunk.role = Wave64Named(header, "fmt ")   ? ChunkRole::kFormat
                 : Wave64Named(header, "data") ? ChunkRole::kData
                                               : ChunkRole::kOther;
    // A body of 10 bytes gets (8 - 2) % 8 = 6; the outer remainder turns 8 into 0 for an aligned
    // one. The 24-byte header is itself a multiple of 8, so padding the body aligns the chunk.
    chunk.padBytes = static_cast<uint32_t>((8 - chunk.size % 8) % 8);
    return chunk;
  }
  // Uses the size after ds64 has been applied: the marker 0xFFFFFFFF is odd and would add a pad
  // byte to an even body.
  chunk.padBytes = static_cast<uint32_t>(chunk.size % 2);
  return chunk;
}

ChunkHeader ChunkWalker::NextRiff(const unsigned char* header) const {
  ChunkHeader chunk;
  std::memcpy(chunk.id, header, 4);
  chunk.sizeField = Word32At(header + 4, kLittle);
  chunk.size = chunk.sizeField;
  if (!ds64_ || chunk.sizeField != kSizeInDs64) return chunk;
  if (chunk.Is("data")) {
    chunk.size = ds64_->dataSize;
    return chunk;
  }
  // The first entry with this id wins; with none, the size stays 0xFFFFFFFF.
  for (const Ds64::Entry& entry : ds64_->table) {
    if (std::memcmp(entry.id.data(), chunk.id, 4) == 0) {
      chunk.size = entry.size;
      break;
    }
  }
  return chunk;
}

}  // namespace tarnwell
