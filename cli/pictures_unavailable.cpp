// Stands in for the pictures where the program is built without Qt.
#include <cstdio>

#include "cli/pictures.h"

namespace tarnwell::cli {
namespace {

void SayUnavailable() {
  std::fputs("tarnwell-cli: built without Qt; pictures cannot be drawn\n", stderr);
}

}  // namespace

bool WriteCurvePicture(const GainLaw&, const PngWriter&) {
  SayUnavailable();
  return false;
}

RunOutcome WriteLevelPicture(const std::string&, const GainLaw&, RunHost&, const PngWriter&, bool) {
  SayUnavailable();
  return RunOutcome::kFailed;
}

}  // namespace tarnwell::cli
