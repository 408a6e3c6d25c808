// The level overview's walk on any file. The first two bytes choose the
// amplification, the rest is the source; the walk must end, draw only inside
// the chart and exactly the windows the independent walk counts, and close
// the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/law/gain_law.h"
#include "oracle.h"
#include "wave_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const tarnwell::testing_support::ScratchDir dir;
  const std::string amp = tarnwell::hardening::AmplificationFor(data[0], data[1]);
  tarnwell::GainLaw law;
  if (tarnwell::ReadAmplification(law, amp) != tarnwell::LawVerdict::kAccepted) std::abort();
  const std::string source(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string broken = tarnwell::hardening::CheckScan(dir.path(), source, law);
  if (!broken.empty()) {
    std::fprintf(stderr, "level overview at N = %s: %s\n", amp.c_str(), broken.c_str());
    std::abort();
  }
  return 0;
}
