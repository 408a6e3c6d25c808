// An independent reading of how the conversion and the level overview walk a
// WAVE file, written apart from core/ so that the two can be checked against
// each other: the tests and the fuzz targets run every file through both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/jobs/levels.h"
#include "core/law/gain_law.h"

namespace tarnwell::hardening {

struct ExpectedConversion {
  std::string destination;
  bool exists = true;  // false after a refusal: the destination is never made
  RunOutcome outcome = RunOutcome::kCompleted;
  std::vector<std::string> boxes;
};

// What a run that meets no fault, no Cancel and an existing-destination-free
// folder does with `source` at the accepted law `law`: unsigned sizes, the pad
// byte after an odd body copied unchanged, a body cut short by the end of the
// file kept, every whole "data" sample mapped and a lone last byte kept.
ExpectedConversion ExpectConversion(std::string_view source, const GainLaw& law);

struct ExpectedScan {
  RunOutcome outcome = RunOutcome::kCompleted;
  std::vector<std::string> boxes;
  uint64_t windows = 0;  // plotted 10 ms windows, each one segment per channel
};

ExpectedScan ExpectScan(std::string_view source);

// Runs ConvertFile from `dir`/in.wav to `dir`/out.wav (neither needs to exist
// beforehand) and checks it against ExpectConversion, the source unchanged, no
// handle left open, the dialog closed and the bar within 0..100. Returns the
// first property that does not hold, or an empty text.
std::string CheckConversion(const std::string& dir, const std::string& source,
                            std::string_view ampText);

// The same for ScanLevels with `law`: outcome, boxes, the number of windows,
// every segment inside the chart and moving forward, the file closed.
std::string CheckScan(const std::string& dir, const std::string& source, const GainLaw& law);

// An amplification text for any two bytes, always within 12.5..3200, with the
// values where the law changes shape picked more often.
std::string AmplificationFor(uint8_t high, uint8_t low);

uint32_t Le32At(std::string_view bytes, size_t at);

}  // namespace tarnwell::hardening
