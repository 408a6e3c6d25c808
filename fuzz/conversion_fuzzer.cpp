// The conversion's chunk walk on any file, by the designed run and by the
// --any-format run. The first two bytes choose the amplification, the rest is
// the source; each run must agree byte for byte with its independent walk
// (tests/hardening/oracle.h, any_format_oracle.h), leave the source as it
// was and close everything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "any_format_oracle.h"
#include "oracle.h"
#include "wave_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // One folder for the whole session; run.sh points TMPDIR at a tmpfs.
  static const tarnwell::testing_support::ScratchDir dir;
  const std::string amp = tarnwell::hardening::AmplificationFor(data[0], data[1]);
  const std::string source(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string broken = tarnwell::hardening::CheckConversion(dir.path(), source, amp);
  if (!broken.empty()) {
    std::fprintf(stderr, "conversion at N = %s: %s\n", amp.c_str(), broken.c_str());
    std::abort();
  }
  // The same file through the --any-format run, against its own reading.
  const std::string brokenAny =
      tarnwell::hardening::CheckAnyFormatConversion(dir.path(), source, amp);
  if (!brokenAny.empty()) {
    std::fprintf(stderr, "--any-format conversion at N = %s: %s\n", amp.c_str(), brokenAny.c_str());
    std::abort();
  }
  return 0;
}
