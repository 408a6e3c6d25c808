/*
 * Turns a sample format and a gain law into an object that rewrites a byte buffer in place.
 * Integer samples of 8 and 16 bits go through lookup tables, 64-bit floats are mapped one by one,
 * and the other widths go to a span function picked for the processor. MakeSampleMapper assumes
 * WAVE's layout; MakeStoredSampleMapper sits above it and deals with samples stored otherwise, by
 * a table in their own byte order or by swapping before and after the mapping.
 */
#include "core/kernels/sample_mappers.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/kernels/mapping_forms.h"
#include "core/law/sample_laws.h"
#include "core/samples/codec.h"

namespace tarnwell {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are read as host words");

class ByteTableMapper : public SampleMapper {
 public:
  // 8-bit samples are unsigned: the raw two's-complement value is u ^ 0x80.
  explicit ByteTableMapper(const GainLaw& law) {
    const IntegerLaw eight(law, 8);
    for (int u = 0; u < 256; ++u) {
      // Byte 0x00 becomes raw 0x80, which is -128 in eight bits; the second flip returns the
      // mapped value to unsigned form, and the mask drops whatever lies above the low byte.
      table_[u] = static_cast<unsigned char>((eight.MapRaw(u ^ 0x80) ^ 0x80) & 0xFF);
    }
  }
  void MapInPlace(unsigned char* bytes, size_t length) const override {
    for (size_t j = 0; j < length; ++j) bytes[j] = table_[bytes[j]];
  }

 private:
  unsigned char table_[256];
};

// The 16-bit law through its table, for words in `order`.
class WordTableMapper : public SampleMapper {
 public:
  WordTableMapper(const GainLaw& law, ByteOrder order) : table_(law, order) {}
  void MapInPlace(unsigned char* bytes, size_t length) const override {
    table_.MapInPlace(bytes, length);
  }

 private:
  SampleTable table_;
};

// The widest form this processor runs, found once.
template <typename Span>
Span Widest(std::vector<MappingForm<Span>> (*forms)()) {
  // Relies on the form lists being ordered with the widest last and never being empty.
  return forms().back().map;
}

// Maps `Bytes`-byte samples through the widest vector form of `Law` that
// the processor runs.
template <typename Law, typename Span, size_t Bytes>
class VectorMapper : public SampleMapper {
 public:
  template <typename... LawArguments>
  explicit VectorMapper(Span map, const LawArguments&... law) : law_(law...), map_(map) {}
  void MapInPlace(unsigned char* bytes, size_t length) const override {
    // The division drops a partial sample at the end: 10 bytes of 3-byte samples give a count of
    // 3, and the last byte stays as it was.
    map_(law_, bytes, length / Bytes);
  }

 private:
  Law law_;
  Span map_;
};

class Float64Mapper : public SampleMapper {
 public:
  explicit Float64Mapper(const GainLaw& law) : law_(law) {}
  void MapInPlace(unsigned char* bytes, size_t length) const override {
    // With a length of 20, the samples at 0 and 8 are mapped and the last 4 bytes are left alone.
    // Copying through memcpy lets the buffer have any alignment.
    for (size_t j = 0; j + 8 <= length; j += 8) {
      double x;
      std::memcpy(&x, bytes + j, 8);
      const double y = law_.Map(x);
      std::memcpy(bytes + j, &y, 8);
    }
  }

 private:
  FloatLaw law_;
};

}  // namespace

std::unique_ptr<SampleMapper> MakeSampleMapper(const SampleFormat& format, const GainLaw& law) {
  if (format.encoding == SampleEncoding::kFloat) {
    if (format.containerBits == 64) return std::make_unique<Float64Mapper>(law);
    // A local static, so the forms are listed only on the first request and later mappers reuse
    // the pointer.
    static const Float32Span float32 = Widest(Float32Forms);
    return std::make_unique<VectorMapper<FloatLaw, Float32Span, 4>>(float32, law);
  }
  switch (format.containerBits) {
    case 8:
      return std::make_unique<ByteTableMapper>(law);
    case 16:
      return std::make_unique<WordTableMapper>(law, ByteOrder::kLittle);
    case 24: {
      static const IntegerSpan int24 = Widest(Int24Forms);
      return std::make_unique<VectorMapper<IntegerLaw, IntegerSpan, 3>>(int24, law, 24);
    }
    // Integer widths other than 8, 16 and 24 all land here and are taken as 4-byte samples.
    default: {
      static const IntegerSpan int32 = Widest(Int32Forms);
      return std::make_unique<VectorMapper<IntegerLaw, IntegerSpan, 4>>(int32, law, 32);
    }
  }
}

namespace {

// Another layout's samples through the mapper of WAVE's.
class RelaidMapper : public SampleMapper {
 public:
  RelaidMapper(const SampleFormat& format, std::unique_ptr<SampleMapper> wave)
      : format_(format), wave_(std::move(wave)) {}
  void MapInPlace(unsigned char* bytes, size_t length) const override {
    // The inner mapper reads WAVE's layout, so the bytes are swapped first; the same call
    // afterwards restores the stored layout, which depends on the swap being its own inverse.
    SwapLayout(bytes, length, format_);
    wave_->MapInPlace(bytes, length);
    SwapLayout(bytes, length, format_);
  }

 private:
  const SampleFormat format_;
  std::unique_ptr<SampleMapper> wave_;
};

}  // namespace

std::unique_ptr<SampleMapper> MakeStoredSampleMapper(const SampleFormat& format,
                                                     const GainLaw& law) {
  if (InWaveLayout(format)) return MakeSampleMapper(format, law);
  if (format.encoding == SampleEncoding::kInteger && format.containerBits == 16)
    return std::make_unique<WordTableMapper>(law, format.order);
  // MakeSampleMapper looks only at the encoding and container width, so the stored format can be
  // passed unchanged.
  return std::make_unique<RelaidMapper>(format, MakeSampleMapper(format, law));
}

}  // namespace tarnwell
