// Something that sees the samples of a run's data bodies as they pass, in
// file order: a measurement of the source as it is read, or of a
// conversion's mapped result on its way to the destination.
#pragma once

#include <cstddef>

#include "core/riff/sample_format.h"

namespace tarnwell {

class SampleObserver {
 public:
  virtual ~SampleObserver() = default;
  // The shape of the samples to come; once, before any of them.
  virtual void Begin(const SampleFormat& format) = 0;
  // The next bytes of sample data: whole samples, not always whole frames.
  virtual void Take(const unsigned char* bytes, size_t size) = 0;
  // Asked once a conversion has written its whole source, before the result
  // takes the destination's place: false drops the result, and the
  // destination stays as it was.
  virtual bool KeepsResult() { return true; }
};

}  // namespace tarnwell
