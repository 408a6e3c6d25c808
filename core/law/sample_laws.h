// The gain law for every sample format: for B-bit integers the designed law
// at full scale F = 2^(B-1) (for B = 16 exactly the 16-bit law), for float
// samples the same curve on the magnitude at full scale 1.0, unrounded.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/law/curve_lanes.h"
#include "core/law/gain_law.h"
#include "core/riff/byte_order.h"

namespace tarnwell {

// The logarithmic branch c * ln(v - a) + b, tabled: per segment of 2^-11 of a
// power of two, its value, slope and curvature at the segment's start, and a
// bound on the rest of the Taylor series. Bracket gives an interval that
// holds the value the designed operations give (log, then * c, then + b, each
// rounded to a double); where both ends round to the same result, that is the
// result, and only where they do not is the logarithm taken.
class CurveTable {
 public:
  // Covers [from, to]; `law` solved at its full scale, N > 100.
  CurveTable(const GainLaw& law, double from, double to);
  // False where the table does not reach (the caller computes exactly).
  bool Bracket(double v, double& low, double& high) const {
    const uint64_t key = KeyOf(v);
    // One test for both ends: below the first key wraps around.
    if (key - firstKey_ >= nodes_.size()) return false;
    const Node& node = nodes_[key - firstKey_];
    if (node.rest < 0) return false;
    const double t = v - StartOf(key);  // exact: v and the start share their binade
    const double approx = node.y + t * (node.slope + t * node.bend);
    low = approx - slack_;
    high = approx + node.rest + slack_;
    return true;
  }
  // The designed operations, for the few values the table cannot settle.
  double Exact(double v) const;

  static constexpr int kSegmentBits = 11;

 private:
  struct alignas(32) Node {
    double y;
    double slope;
    double bend;
    double rest;  // the Taylor rest over the segment is within [0, rest]; < 0: not tabled
  };
  static uint64_t KeyOf(double v) { return std::bit_cast<uint64_t>(v) >> kKeyShift; }
  static double StartOf(uint64_t key) { return std::bit_cast<double>(key << kKeyShift); }
  static constexpr int kKeyShift = 52 - kSegmentBits;
  GainLaw law_;
  uint64_t firstKey_ = 0;
  double slack_ = 0;
  std::vector<Node> nodes_;
};

// B-bit integer samples as raw values 0..2^B-1 (two's complement), B <= 32,
// through the law exactly as designed: its curve solved at F = 2^(B-1), its
// knees there, and a logarithm per curved sample. At B = 16 this is the
// 16-bit law.
class ExactIntegerLaw {
 public:
  ExactIntegerLaw(const GainLaw& law, int bits);
  int64_t FullScale() const { return fullScale_; }
  const GainLaw& Solved() const { return law_; }
  int64_t MapRaw(int64_t m) const { return MapRawBy(m, DesignedCurve{law_}); }
  // A peak 0..F to its level.
  int64_t MapMagnitude(int64_t p) const {
    return MagnitudeBy(law_, knees_.positive, p, DesignedCurve{law_});
  }
  // The law's four regions on a signed value s (its raw value's result):
  // the line up to the positive knee, the curve to full scale, its mirror
  // image down to the negative knee, the line's mirror image beyond;
  // `curved` gives the curve's results (DesignedCurve, or a faster form of
  // the same).
  template <typename Curved>
  int64_t MapSignedBy(int64_t s, const Curved& curved) const {
    if (s >= 0) return MagnitudeBy(law_, knees_.positive, s, curved);
    const int64_t magnitude = -s;
    if (linearOnly_ || 2 * fullScale_ - magnitude >= knees_.negative) {
      const double line = LineAt(law_, static_cast<double>(magnitude));
      return static_cast<int64_t>(static_cast<double>(2 * fullScale_) - line);
    }
    return curved.Negative(static_cast<double>(magnitude));
  }
  // MapSignedBy on a raw value 0..2F-1.
  template <typename Curved>
  int64_t MapRawBy(int64_t m, const Curved& curved) const {
    return MapSignedBy(m < fullScale_ ? m : m - 2 * fullScale_, curved);
  }

 protected:
  GainLaw law_;  // solved at this full scale
  int64_t fullScale_;
  bool linearOnly_;
  Knees knees_;  // zero when linearOnly_
};

// The exact law with the logarithmic branch tabled, for whole runs.
class IntegerLaw : public ExactIntegerLaw {
 public:
  IntegerLaw(const GainLaw& law, int bits);
  // What a vector form needs to repeat MapSigned lane by lane.
  struct Lanes {
    double n;
    double wrap;  // 2F
    bool linearOnly;
    int64_t kneePositive;           // largest positive value on the line
    int64_t kneeNegativeMagnitude;  // largest negative magnitude on the line
    CurveLanes curve;
  };
  const Lanes& ForLanes() const { return lanes_; }
  // As MapRaw on a signed value (its raw value's result), the curve through
  // the table.
  int64_t MapSigned(int64_t s) const { return MapSignedBy(s, Tabled{*this}); }

 private:
  struct Tabled {
    const IntegerLaw& law;
    int64_t Positive(double v) const { return law.CurvePositive(v); }
    int64_t Negative(double magnitude) const { return law.CurveNegative(magnitude); }
  };
  int64_t CurvePositive(double v) const {
    double low, high;
    if (table_->Bracket(v, low, high)) {
      const int64_t r = static_cast<int64_t>(low);
      if (r == static_cast<int64_t>(high)) return r;
    }
    return static_cast<int64_t>(table_->Exact(v));
  }
  int64_t CurveNegative(double magnitude) const {
    const double wrap = static_cast<double>(2 * fullScale_);
    double low, high;
    if (table_->Bracket(magnitude, low, high)) {
      const int64_t r = static_cast<int64_t>(wrap - high);
      if (r == static_cast<int64_t>(wrap - low)) return r;
    }
    return static_cast<int64_t>(wrap - table_->Exact(magnitude));
  }

  std::unique_ptr<CurveTable> table_;
  Lanes lanes_;
};

// The 16-bit law's 65536 results for one state, built once per run: the
// speed form of ExactIntegerLaw at 16 bits.
class SampleTable {
 public:
  explicit SampleTable(const GainLaw& law);
  // The same results for words that stand in `order` (big-endian ones, as
  // AIFF holds them, are looked up as they are, with no swap either way).
  SampleTable(const GainLaw& law, ByteOrder order);
  uint16_t operator[](uint16_t m) const { return table_[m]; }
  // Maps the whole 16-bit little-endian samples of `bytes` in place; a last
  // lone byte is left as it is.
  void MapInPlace(unsigned char* bytes, size_t length) const;

 private:
  std::array<uint16_t, 65536> table_;
};

// Float samples: the magnitude through the law at full scale 1.0 in double
// precision, the sign kept; NaN and infinities are left as they are.
class FloatLaw {
 public:
  explicit FloatLaw(const GainLaw& law);
  double Map(double x) const;     // exact, a logarithm per curved sample
  float MapFloat(float x) const;  // as Map, rounded once to float
  double MapMagnitude(double p) const;
  // What a vector form needs to repeat MapFloat lane by lane.
  struct Lanes {
    double n;
    bool linearOnly;
    double knee;      // magnitudes above it are curved
    float kneeFloor;  // the largest float at or below the knee
    CurveLanes curve;
  };
  const Lanes& ForLanes() const { return lanes_; }

 private:
  bool Curved(double magnitude) const { return !linearOnly_ && magnitude > knee_; }
  GainLaw law_;
  bool linearOnly_;
  double knee_ = 0;
  std::unique_ptr<CurveTable> table_;
  Lanes lanes_;
};

}  // namespace tarnwell
