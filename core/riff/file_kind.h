// What a file that is no WAVE file is, told by its first bytes, so that a
// refusal can name it ("a FLAC file") instead of only saying what it is not.
#pragma once

#include <cstddef>
#include <string>

#include "core/riff/chunk_walker.h"

namespace tarnwell {

// What a file that is no WAVE file is; kNone where its bytes say nothing.
enum class FileKind { kNone, kFlac, kAiff, kAiffC, kOgg, kMp3, kWave64, kCaf, kText };

// How many bytes KindOfNonWave looks at.
inline constexpr size_t kKindProbeBytes = 64;

// FLAC, AIFF, text, ... for the first `count` bytes of a file; kNone for a
// RIFF, RF64 or BW64 header, for no bytes, and for bytes that name nothing
// known.
FileKind KindOfNonWave(const unsigned char* bytes, size_t count);

// The container the walk takes the regular file at `path` for, told by its
// first bytes (RiffForm::kOther when it is none, or cannot be read).
RiffForm FormOfFile(const std::string& path);

}  // namespace tarnwell
