// What a file that is no WAVE file is, told by its first bytes, so that a
// refusal can name it ("a FLAC file") instead of only saying what it is not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwell {

// How many bytes KindOfNonWave looks at.
inline constexpr size_t kKindProbeBytes = 64;

// "a FLAC file", "an AIFF file", "a text file", ... for the first `count`
// bytes of a file; nothing for a RIFF, RF64 or BW64 header, for no bytes, and
// for bytes that name nothing known.
std::optional<std::string> KindOfNonWave(const unsigned char* bytes, size_t count);

// The same for the start of the file at `path`; nothing when it cannot be
// read.
std::optional<std::string> KindOfNonWaveFile(const std::string& path);

}  // namespace tarnwell
