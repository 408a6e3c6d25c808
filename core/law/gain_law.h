// core/law: the gain law at every sample width and for float samples, and
// the labels of its curve.
//
// The gain law: N/100 up to the knee at half of full scale, then
// c * ln(x - a) + b, which meets full scale exactly; negative samples mirror it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/run/outcome.h"

namespace tarnwell {

class MessageBoxes;

// The law's state. Commands keep one process-wide instance; a run copies it
// at its start and maps with the copy to its end.
struct GainLaw {
  double fullScale = 32768.0;
  double ampPercent = 100.0;  // N
  double coefA = 0.0;
  double coefB = 0.0;
  double coefC = 0.0;
};

enum class LawVerdict { kAccepted, kNotANumber, kOutOfRange };

// Reads N from `text` into `law`: a text that does not parse changes nothing;
// a parsed value always replaces N; a, b and c change only for an accepted N
// above 100.
LawVerdict ReadAmplification(GainLaw& law, std::string_view text);

// ReadAmplification and its message: why N was refused (its plain message
// box has been shown and closed), or Reason::kNone.
Reason PrepareLaw(GainLaw& law, std::string_view text, MessageBoxes& boxes);

// `law` (an accepted N) solved anew at another full scale, as the 16-bit
// law is solved at 32768: for samples of other widths and for float samples.
GainLaw SolvedAtFullScale(const GainLaw& law, double fullScale);

// Number of Newton steps the solve took for `law`'s N (for tests and tools).
int SolveSteps(double ampPercent);

struct Knees {
  int positive = 0;  // largest non-negative value still on the straight line
  int negative = 0;  // smallest raw value of a negative sample on it
};

// Computed once per run over a data chunk; only meaningful for N > 100.
Knees ComputeKnees(const GainLaw& law);

// Raw 16-bit value (0..65535) to raw value.
int MapSample(const GainLaw& law, const Knees& knees, int m);
// Level 0..32768 to level; the knee test compares with knees.positive.
int MapMagnitude(const GainLaw& law, int kneePositive, int p);

// MapSample's 65536 results for one state, built once per run.
class SampleTable {
 public:
  explicit SampleTable(const GainLaw& law);
  uint16_t operator[](uint16_t m) const { return table_[m]; }
  // Maps the whole 16-bit little-endian samples of `bytes` in place; a last
  // lone byte is left as it is.
  void MapInPlace(unsigned char* bytes, size_t length) const;

 private:
  std::array<uint16_t, 65536> table_;
};

}  // namespace tarnwell
