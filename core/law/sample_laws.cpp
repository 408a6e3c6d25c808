#include "core/law/sample_laws.h"

#include "core/samples/codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarnwell {
namespace {

// The tables reach this far beyond full scale for float samples; louder ones
// are rare and computed exactly.
constexpr double kFloatTableReach = 16.0;

}  // namespace

CurveTable::CurveTable(const GainLaw& law, double from, double to) : law_(law) {
  firstKey_ = KeyOf(from);
  const uint64_t lastKey = KeyOf(to);
  nodes_.resize(lastKey - firstKey_ + 1);
  double largestLog = 0;
  double largestValue = 0;
  for (size_t k = 0; k < nodes_.size(); ++k) {
    Node& node = nodes_[k];
    const double x = StartOf(firstKey_ + k);
    const double width = StartOf(firstKey_ + k + 1) - x;
    const double u = x - law_.coefA;
    if (!(u > width)) {
      // Too close to the pole at a for the series: always computed exactly.
      node = {0, 0, 0, -1};
      continue;
    }
    node.y = Exact(x);
    node.slope = law_.coefC / u;
    node.bend = -law_.coefC / (2 * u * u);
    // ln(u + t) - (ln u + t/u - t^2/2u^2) lies in [0, t^3/3u^3]; the bound is
    // widened a little for its own rounding.
    const double ratio = width / u;
    node.rest = law_.coefC * ratio * ratio * ratio / 3 * (1 + 1e-9);
    largestLog = std::max({largestLog, std::fabs(std::log(u)), std::fabs(std::log(u + width))});
    largestValue = std::max({largestValue, std::fabs(node.y), std::fabs(Exact(x + width))});
  }
  // What the designed operations may differ from the true curve (the
  // rounding of v - a, of the logarithm, of the product and of the sum), and
  // what the evaluation above may add, with a wide margin.
  slack_ =
      std::ldexp(law_.coefC * (largestLog + 16) + std::fabs(law_.coefB) + largestValue + to, -44);
}

double CurveTable::Exact(double v) const {
  return CurveAt(law_, v);
}

ExactIntegerLaw::ExactIntegerLaw(const GainLaw& law, int bits)
    : law_(SolvedAtFullScale(law, std::ldexp(1.0, bits - 1))),
      fullScale_(int64_t{1} << (bits - 1)),
      linearOnly_(law.ampPercent <= 100),
      knees_(linearOnly_ ? Knees{} : ComputeKnees(law_)) {}

IntegerLaw::IntegerLaw(const GainLaw& law, int bits) : ExactIntegerLaw(law, bits) {
  lanes_ = {law_.ampPercent, static_cast<double>(2 * fullScale_), linearOnly_, 0, 0, {}};
  if (linearOnly_) return;
  const double from = static_cast<double>(knees_.positive + 1);
  const double to = static_cast<double>(fullScale_);
  table_ = std::make_unique<CurveTable>(law_, from, to);
  lanes_.kneePositive = knees_.positive;
  lanes_.kneeNegativeMagnitude = 2 * fullScale_ - knees_.negative;
  lanes_.curve = CurveLanesOver(law_, from, to);
}

namespace {

// The curve's value at each magnitude up to full scale, worked out once: a
// magnitude above the knee meets the curve for both signs, and the logarithm
// is most of a short run's start-up.
class RememberedCurve {
 public:
  explicit RememberedCurve(const ExactIntegerLaw& law)
      : law_(law.Solved()),
        wrap_(static_cast<double>(2 * law.FullScale())),
        values_(law.Solved().ampPercent > 100 ? static_cast<size_t>(law.FullScale()) + 1 : 0,
                std::nan("")) {}
  int64_t Positive(double v) const { return static_cast<int64_t>(At(v)); }
  int64_t Negative(double v) const { return static_cast<int64_t>(wrap_ - At(v)); }

 private:
  double At(double v) const {
    double& value = values_[static_cast<size_t>(v)];
    if (std::isnan(value)) value = CurveAt(law_, v);
    return value;
  }
  const GainLaw& law_;
  double wrap_;
  mutable std::vector<double> values_;
};

}  // namespace

SampleTable::SampleTable(const GainLaw& law) {
  const ExactIntegerLaw sixteen(law, 16);
  const RememberedCurve curve(sixteen);
  for (int m = 0; m < 65536; ++m) {
    table_[m] = static_cast<uint16_t>(sixteen.MapRawBy(m, curve) & 0xFFFF);
  }
}

SampleTable::SampleTable(const GainLaw& law, ByteOrder order) : SampleTable(law) {
  if (order == ByteOrder::kLittle) return;
  const std::array<uint16_t, 65536> little = table_;
  for (int h = 0; h < 65536; ++h) {
    const uint16_t m = __builtin_bswap16(static_cast<uint16_t>(h));
    table_[h] = __builtin_bswap16(little[m]);
  }
}

void SampleTable::MapInPlace(unsigned char* bytes, size_t length) const {
  static_assert(std::endian::native == std::endian::little, "samples are mapped as host words");
  // Four samples per 64-bit word: one load and one store for four lookups.
  size_t j = 0;
  for (; j + 8 <= length; j += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + j, 8);
    const uint64_t mapped =
        uint64_t{table_[word & 0xFFFF]} | uint64_t{table_[(word >> 16) & 0xFFFF]} << 16 |
        uint64_t{table_[(word >> 32) & 0xFFFF]} << 32 | uint64_t{table_[word >> 48]} << 48;
    std::memcpy(bytes + j, &mapped, 8);
  }
  for (; j + 2 <= length; j += 2) {
    uint16_t m;
    std::memcpy(&m, bytes + j, 2);
    const uint16_t r = table_[m];
    std::memcpy(bytes + j, &r, 2);
  }
}

FloatLaw::FloatLaw(const GainLaw& law)
    : law_(SolvedAtFullScale(law, 1.0)), linearOnly_(law.ampPercent <= 100) {
  lanes_ = {law_.ampPercent, linearOnly_, 0, 0, {}};
  if (linearOnly_) return;
  knee_ = KneeOf(1.0, law_.ampPercent);
  table_ = std::make_unique<CurveTable>(law_, knee_, kFloatTableReach);
  lanes_.knee = knee_;
  lanes_.kneeFloor = static_cast<float>(knee_);
  if (lanes_.kneeFloor > knee_) lanes_.kneeFloor = std::nextafter(lanes_.kneeFloor, 0.0f);
  lanes_.curve = CurveLanesOver(law_, knee_, kFloatTableReach);
}

double FloatLaw::MapMagnitude(double p) const {
  if (!Curved(p)) return LineAt(law_, p);
  return CurveAt(law_, p);
}

double FloatLaw::Map(double x) const {
  if (!std::isfinite(x)) return x;
  return std::copysign(MapMagnitude(std::fabs(x)), x);
}

float FloatLaw::MapFloat(float x) const {
  if (!std::isfinite(x)) return x;
  const double magnitude = std::fabs(static_cast<double>(x));
  if (!Curved(magnitude)) {
    return std::copysign(static_cast<float>(LineAt(law_, magnitude)), x);
  }
  double low, high;
  if (table_->Bracket(magnitude, low, high)) {
    const float result = static_cast<float>(low);
    if (result == static_cast<float>(high)) return std::copysign(result, x);
  }
  return std::copysign(static_cast<float>(table_->Exact(magnitude)), x);
}

}  // namespace tarnwell
