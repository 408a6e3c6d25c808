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

// WAVE files, then AIFF, AIFF-C and Wave64 ones (ContainerSeeds).
std::vector<Seed> WaveSeeds();
std::vector<Seed> ContainerSeeds(const std::string& pcm, const std::string& twoBlocks);

// Amplification texts, accepted and refused, for the number reader.
std::vector<std::string> AmplificationSeeds();

}  // namespace tarnwell::hardening
