// core/kernels: the vector forms of the hot loops (mapping, peaks, the
// curve, the loudness meter's filter and true peaks), chosen once for the
// processor at run time.
//
// Forms of the 24-bit, 32-bit and 32-bit float mappings for wider processors: the
// same results bit for bit, several samples at a time. The widest form the
// processor runs is chosen once.
#pragma once

#include <cstddef>
#include <vector>

namespace tarnwell {

class IntegerLaw;
class FloatLaw;
struct CurveLanes;

// Maps `count` whole samples from `bytes` on in place.
using IntegerSpan = void (*)(const IntegerLaw& law, unsigned char* bytes, size_t count);
using Float32Span = void (*)(const FloatLaw& law, unsigned char* bytes, size_t count);

template <typename Span>
struct MappingForm {
  const char* name;
  Span map;
};

// Every form this processor runs, the portable one first, the widest last.
std::vector<MappingForm<IntegerSpan>> Int24Forms();
std::vector<MappingForm<IntegerSpan>> Int32Forms();
std::vector<MappingForm<Float32Span>> Float32Forms();

// The interval the vector forms take the curve to lie in, at `count` values
// v within [curve.from, curve.to]; for every vector form the processor runs.
using CurveSpan = void (*)(const CurveLanes& curve, const double* v, double* low, double* high,
                           size_t count);
std::vector<MappingForm<CurveSpan>> CurveForms();

}  // namespace tarnwell
