// Stands in for the pictures where the program is built without Qt.
#include <cstdio>
#include <string>

#include "cli/language.h"
#include "cli/pictures.h"
#include "cli/terminal_host.h"

namespace tarnwell::cli {
namespace {

void SayUnavailable() {
  const std::string line =
      Line("", Tr(N_("this build of tarnwell-cli draws no pictures (it was built without Qt)")));
  std::fputs(line.c_str(), stderr);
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
