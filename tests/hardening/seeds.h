// Small WAVE files of every shape the walks tell apart: the seed corpus of the
// fuzz targets, and a table the tests run through the independent walk.
#pragma once

#include <string>
#include <vector>

namespace tarnwell::hardening {

struct Seed {
  std::string name;
  std::string bytes;
};

std::vector<Seed> WaveSeeds();

// Amplification texts, accepted and refused, for the number reader.
std::vector<std::string> AmplificationSeeds();

}  // namespace tarnwell::hardening
