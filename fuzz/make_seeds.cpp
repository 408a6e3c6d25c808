// Writes the seed corpus of the fuzz targets into DIR/conversion,
// DIR/level_scan and DIR/amplification. Made afresh at each fuzzing session
// from tests/hardening/seeds.cpp, so that no binary needs to be kept.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "seeds.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// Two leading bytes choose the amplification (see AmplificationFor): 66.6,
// 200 and a value from the continuous range.
const char* const kAmplifications[] = {"\x00\x02", "\x00\x0A", "\x9C\x40"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const char* target : {"", "/conversion", "/level_scan", "/amplification"})
    mkdir((root + target).c_str(), 0755);
  bool ok = true;
  for (const tarnwell::hardening::Seed& seed : tarnwell::hardening::WaveSeeds()) {
    for (int i = 0; i < 3; ++i) {
      const std::string input = std::string(kAmplifications[i], 2) + seed.bytes;
      const std::string name = seed.name + "-" + std::to_string(i);
      ok = Write(root + "/conversion/" + name, input) && ok;
      ok = Write(root + "/level_scan/" + name, input) && ok;
    }
  }
  int n = 0;
  for (const std::string& text : tarnwell::hardening::AmplificationSeeds())
    ok = Write(root + "/amplification/" + std::to_string(n++), text) && ok;
  // Doubles behind 0xFF, as amplification_fuzzer.cpp reads them.
  for (const double value : {12.5, 100.0001, 150.0, 3200.0}) {
    std::string bytes = "\xFF" + std::string(sizeof value, '\0');
    std::memcpy(bytes.data() + 1, &value, sizeof value);
    ok = Write(root + "/amplification/" + std::to_string(n++), bytes) && ok;
  }
  return ok ? 0 : 1;
}
