// The amplification text on any bytes: the reader follows its grammar and
// agrees with strtod, and the law it prepares stays sound (see
// tests/hardening/amplification_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "amplification_check.h"

namespace {

// Nine bytes starting with 0xFF (no text of the grammar starts so) carry a
// double instead, written out in full: the law is then tried across the
// whole range of N, not only at the values that texts reach easily.
std::string TextOf(const uint8_t* data, size_t size) {
  if (size == 9 && data[0] == 0xFF) {
    double n;
    std::memcpy(&n, data + 1, sizeof n);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", n);
    return text;
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = TextOf(data, size);
  const std::string broken = tarnwell::hardening::CheckAmplification(text);
  if (!broken.empty()) {
    std::fprintf(stderr, "amplification text of %zu bytes: %s\n", size, broken.c_str());
    std::abort();
  }
  return 0;
}
