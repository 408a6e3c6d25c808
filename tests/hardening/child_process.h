// Runs a piece of a test in a forked child: to drop privileges, to measure
// the peak memory of one run alone, or to act as another process on a file.
#pragma once

#include <functional>
#include <string>

namespace tarnwell::hardening {

struct ChildResult {
  bool exited = false;  // false when the child died of a signal
  std::string report;   // what the body returned: empty when all held
  long peakKiB = 0;     // the child's peak resident size (ru_maxrss)
};

ChildResult RunInChild(const std::function<std::string()>& body);

// Gives up root for the "nobody" user and group; true when that worked.
bool BecomeNobody();

}  // namespace tarnwell::hardening
