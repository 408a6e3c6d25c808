// Which files a job takes for their header and their first format chunk, and
// why it refuses one, as values: the window's rules and every shape's are two
// instances of this one type, which the conversion, the level overview and
// measure judge by alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

class FormatPolicy {
 public:
  constexpr explicit FormatPolicy(bool windowShape) : window_(windowShape) {}

  // The window's rules: 16-bit stereo 44.1 kHz PCM in a RIFF file, its
  // format chunk judged as its bytes come.
  bool Window() const { return window_; }
  // RF64, BW64, AIFF, AIFF-C and Wave64 are refused for their header.
  bool RiffOnly() const { return window_; }
  // A RIFF "data" chunk that runs past 4 GiB to the end of a regular file
  // is read whole; the window reads its size as it stands.
  bool DataToFileEnd() const { return !window_; }

  // The refusal of a format chunk for its size alone, before any byte of it
  // is read; nothing where its bytes decide.
  std::optional<ShapeRefusal> RefusalOfSize(uint64_t size) const;
  // Whether the first `got` bytes (in `body`) of a format chunk of `size`
  // bytes leave it taken: every shape's rules wait for the whole chunk.
  bool TakesSoFar(const unsigned char* body, uint64_t size, int64_t got) const;
  // The whole format chunk of `size` bytes (of the container `form` names):
  // the format taken, or why not. The window takes only its own shape, and
  // refuses one that every shape takes as kWindowOnly, with the format.
  FormatReading Read(const unsigned char* body, size_t size, RiffForm form) const;

 private:
  bool window_;
};

inline constexpr FormatPolicy kWindowFormats{true};
inline constexpr FormatPolicy kEveryShapeFormats{false};

inline const FormatPolicy& PolicyOf(ShapeRules rules) {
  return rules == ShapeRules::kWindow ? kWindowFormats : kEveryShapeFormats;
}

}  // namespace tarnwell
