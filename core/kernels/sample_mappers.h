// The mapping of a run's samples: the law for the format's samples in the
// widest vector form this processor runs, chosen once.
#pragma once

#include <cstddef>
#include <memory>

#include "core/law/gain_law.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

// Maps the whole samples of a run of bytes in place; chosen once per run.
class SampleMapper {
 public:
  virtual ~SampleMapper() = default;
  // `length` is a whole number of samples.
  virtual void MapInPlace(unsigned char* bytes, size_t length) const = 0;
};

// `law` holds an accepted N (its coefficients at any full scale). Maps
// samples in WAVE's layout (little-endian, 8-bit unsigned), whatever the
// layout `format` names.
std::unique_ptr<SampleMapper> MakeSampleMapper(const SampleFormat& format, const GainLaw& law);

// Maps samples as they stand in the file, in the layout `format` names: the
// same law and tables, the samples of another layout put in WAVE's and back
// (16-bit big-endian ones through their own table's order).
std::unique_ptr<SampleMapper> MakeStoredSampleMapper(const SampleFormat& format,
                                                     const GainLaw& law);

}  // namespace tarnwell
