/*
 * Decides whether a format chunk is taken, in three stages: by its size before a byte is read, by
 * the bytes so far, then as a whole. Only the window's rules can refuse at the second stage.
 */
#include "core/riff/format_policy.h"

namespace tarnwell {
namespace {

// The window reads format chunks of 8 to 256 bytes.
constexpr uint64_t kWindowSmallestFormat = 8;

ShapeRefusal SizeRefusal(ShapeProblem problem, uint64_t size) {
  ShapeRefusal refusal;
  refusal.problem = problem;
  refusal.size = size;
  return refusal;
}

}  // namespace

std::optional<ShapeRefusal> FormatPolicy::RefusalOfSize(uint64_t size) const {
  if (size > kLargestFormat) return SizeRefusal(ShapeProblem::kFormatTooLarge, size);
  if (window_ && size < kWindowSmallestFormat)
    return SizeRefusal(ShapeProblem::kFormatSizeWindow, size);
  return std::nullopt;
}

bool FormatPolicy::TakesSoFar(const unsigned char* body, uint64_t size, int64_t got) const {
  return !window_ || TakenByWindowRules(body, size, got);
}

FormatReading FormatPolicy::Read(const unsigned char* body, size_t size, RiffForm form) const {
  // Has to come first: the window takes chunks of 8 to 15 bytes on their first eight, which
  // ReadFormatChunk refuses as too short.
  if (window_ && TakenByWindowRules(body, size, static_cast<int64_t>(size))) {
    FormatReading reading;
    reading.format = SampleFormat{};
    return reading;
  }
  FormatReading reading = LayoutOf(form) == ChunkLayout::kIff
                              ? ReadCommonChunk(body, size, form == RiffForm::kAiffC)
                              : ReadFormatChunk(body, size);
  // A format of another shape becomes a refusal, copied there before the reset. One that failed
  // keeps its own refusal.
  if (window_ && reading.format) {
    reading.refusal.problem = ShapeProblem::kWindowOnly;
    reading.refusal.format = reading.format;
    reading.format.reset();
  }
  return reading;
}

}  // namespace tarnwell
