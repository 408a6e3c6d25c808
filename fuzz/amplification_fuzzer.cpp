// The amplification text on any bytes: the reader follows its grammar and
// agrees with strtod, and the law it prepares stays sound (see
// tests/hardening/amplification_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amplification_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string broken = tarnwell::hardening::CheckAmplification(text);
  if (!broken.empty()) {
    std::fprintf(stderr, "amplification text of %zu bytes: %s\n", size, broken.c_str());
    std::abort();
  }
  return 0;
}
