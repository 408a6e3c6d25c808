/*
 * Works out in memory what a conversion of any sample format should produce, then runs the real
 * one on disk and compares. Walk moves at_ through the source chunk by chunk and appends what it
 * passes to out_.destination, unchanged except for sample bodies, which go through MapInLayout.
 * The first format chunk sets shape_, and samples met before it are refused. The walkers share
 * out_: a helper that returns false has already put the final result there, and the caller returns
 * it as it stands.
 */
#include "any_format_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/jobs/conversion.h"
#include "core/law/sample_laws.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell::hardening {
namespace {

using testing_support::Said;

// Reads count bytes, at most 8, lowest first: 80 BB gives 0xBB80, 48000. The caller makes sure
// they exist, as indexing a string_view checks nothing.
uint64_t Le(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int k = count - 1; k >= 0; --k)
    value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

uint64_t Be(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int k = 0; k < count; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

struct Shape {
  bool isFloat;
  int bits;
  bool bigEndian = false;    // AIFF's samples
  bool signedBytes = false;  // AIFF's 8-bit samples
};

const char kGuidTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

std::optional<Shape> ShapeOf(std::string_view body) {
  if (body.size() < 16) return std::nullopt;
  uint64_t tag = Le(body, 0, 2);
  const uint64_t channels = Le(body, 2, 2);
  const uint64_t rate = Le(body, 4, 4);
  const uint64_t align = Le(body, 12, 2);
  const int bits = static_cast<int>(Le(body, 14, 2));
  int valid = bits;
  // The extensible form keeps its real tag in the first two bytes of a 16-byte identifier at 24;
  // the other 14 must match kGuidTail.
  if (tag == 0xFFFE) {
    if (body.size() < 40 || Le(body, 16, 2) < 22) return std::nullopt;
    if (body.substr(26, 14) != std::string_view(kGuidTail, 14)) return std::nullopt;
    if (Le(body, 18, 2) != 0) valid = static_cast<int>(Le(body, 18, 2));
    tag = Le(body, 24, 2);
  }
  const bool isFloat = tag == 3;
  if (tag != 1 && !isFloat) return std::nullopt;
  const bool sizeOk =
      isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  // Fewer valid bits than the container holds are accepted but not passed on: 24 valid bits in 32
  // are mapped as 32-bit samples.
  if (!sizeOk || valid > bits || channels < 1 || channels > 64 || rate == 0) return std::nullopt;
  if (align != channels * static_cast<uint64_t>(bits / 8)) return std::nullopt;
  return Shape{isFloat, bits};
}

// An AIFF or AIFF-C COMM body.
std::optional<Shape> CommonShapeOf(std::string_view body, bool compressed) {
  if (body.size() < (compressed ? 22u : 18u)) return std::nullopt;
  const int channels = static_cast<int16_t>(Be(body, 0, 2));
  const int bits = static_cast<int16_t>(Be(body, 6, 2));
  const int exponent = static_cast<int>(Be(body, 8, 2) & 0x7FFF);
  // An 80-bit extended number: 64-bit mantissa, exponent biased by 16383. For 48000 the exponent
  // is 16398 and the mantissa 0xBB80 * 2^48, and 16398 - 16383 - 63 = -48 cancels the shift.
  double rate = std::ldexp(static_cast<double>(Be(body, 10, 8)), exponent - 16383 - 63);
  if ((body[8] & 0x80) != 0) rate = -rate;
  rate = std::round(rate);
  if (!(rate >= 1 && rate <= 4294967295.0) || channels < 1 || channels > 64) return std::nullopt;
  const std::string type = compressed ? std::string(body.substr(18, 4)) : "NONE";
  // Odd widths take up whole bytes: 20 bits give 27 / 8 * 8 = 24.
  Shape shape{false, (bits + 7) / 8 * 8, true, true};
  if (type == "sowt") {
    shape.bigEndian = false;
  } else if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64") {
    shape.isFloat = true;
    // The type's name sets the width; the bits field of the body is ignored for floats.
    shape.bits = type.substr(2) == "32" ? 32 : 64;
    return shape;
  } else if (type != "NONE" && type != "twos") {
    return std::nullopt;
  }
  if (bits < 1 || shape.bits > 32) return std::nullopt;
  return shape;
}

// Whole samples of an AIFF shape as WAVE holds them, and back.
void Relay(std::string& bytes, const Shape& shape) {
  // Each step undoes itself when repeated, which lets MapInLayout use the same call before and
  // after the law. Both flags are false for a WAVE shape, so its bytes pass untouched. A partial
  // sample at the end stays as it is.
  const size_t size = static_cast<size_t>(shape.bits / 8);
  for (size_t j = 0; j + size <= bytes.size(); j += size) {
    if (size == 1 && shape.signedBytes) bytes[j] = static_cast<char>(bytes[j] ^ 0x80);
    if (size > 1 && shape.bigEndian)
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(j),
                   bytes.begin() + static_cast<std::ptrdiff_t>(j + size));
  }
}

// The exact law on every whole sample of `bytes`.
void MapExactly(std::string& bytes, const Shape& shape, const GainLaw& law) {
  const size_t size = static_cast<size_t>(shape.bits / 8);
  const FloatLaw real(law);
  std::optional<IntegerLaw> integer;
  if (!shape.isFloat) integer.emplace(law, shape.bits);
  for (size_t j = 0; j + size <= bytes.size(); j += size) {
    char* at = bytes.data() + j;
    if (shape.isFloat && shape.bits == 32) {
      float x;
      std::memcpy(&x, at, 4);
      // NaN and infinities keep their bits (a round trip through double
      // would quiet a signalling NaN).
      if (!std::isfinite(x)) continue;
      const float y = static_cast<float>(real.Map(x));
      std::memcpy(at, &y, 4);
    } else if (shape.isFloat) {
      double x;
      std::memcpy(&x, at, 8);
      const double y = real.Map(x);
      std::memcpy(at, &y, 8);
    } else {
      uint64_t raw = Le(bytes, j, static_cast<int>(size));
      // 8-bit WAVE samples are unsigned around 128; flipping the top bit gives the two's
      // complement pattern: 0x80 becomes 0, and 0x00 becomes 0x80, which is -128.
      if (shape.bits == 8) raw ^= 0x80;
      uint64_t r = static_cast<uint64_t>(integer->MapRaw(static_cast<int64_t>(raw)));
      if (shape.bits == 8) r ^= 0x80;
      for (size_t k = 0; k < size; ++k) at[k] = static_cast<char>(r >> (8 * k));
    }
  }
}

// The law on the samples of any shape, in the container's layout.
void MapInLayout(std::string& bytes, const Shape& shape, const GainLaw& law) {
  Relay(bytes, shape);
  MapExactly(bytes, shape, law);
  Relay(bytes, shape);
}

// The length is given because the zero byte inside would end a plain C string early.
const std::string kWave64Tail("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
const std::string kWave64Riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);

// Good for one run, since at_ and out_ are not reset. It holds a view and a reference, so source
// and law must outlive it. at_ must not pass the end of in_, or Left would wrap around; each Copy
// therefore follows a check that the bytes are there.
class Walk {
 public:
  Walk(std::string_view source, const GainLaw& law) : in_(source), law_(law) {}

  // A walk that meets no format chunk has converted nothing: refused.
  ExpectedAnyFormat Run() {
    const ExpectedAnyFormat walked = Walked();
    if (walked.outcome == RunOutcome::kCompleted && !shape_) return Refused();
    return walked;
  }

 private:
  ExpectedAnyFormat Walked() {
    if (in_.size() < 12) return Stop(RunOutcome::kFailed, Said(Reason::kNotRiff));
    // Tested before the first Copy because WalkWave64 copies its 40-byte header from the start
    // itself.
    if (in_.substr(0, 12) == std::string_view(kWave64Riff).substr(0, 12)) return WalkWave64();
    Copy(12);
    const std::string_view form = in_.substr(0, 4);
    if (form == "FORM" && (in_.substr(8, 4) == "AIFF" || in_.substr(8, 4) == "AIFC"))
      return WalkIff(in_.substr(8, 4) == "AIFC");
    const bool wide = form == "RF64" || form == "BW64";
    if (in_.substr(8, 4) != "WAVE" || !(wide || form == "RIFF") ||
        (form == "RIFF" && Le(in_, 4, 4) == 0)) {
      return Stop(RunOutcome::kFailed, Said(Reason::kBadHeader));
    }
    if (wide && !ReadDs64()) return out_;
    while (Left() >= 8) {
      const std::string id(in_.substr(at_, 4));
      uint64_t size = Le(in_, at_ + 4, 4);
      Copy(8);
      // 0xFFFFFFFF stands for a size kept in the ds64 chunk instead.
      if (ds64_ && size == 0xFFFFFFFF) size = SizeFromDs64(id);
      if (id == "fmt " && !formatSeen_) {  // the first format chunk rules
        if (!TakeFormat(size, false, false)) return out_;
      } else if (id == "data") {
        if (!shape_) return Refused();
        if (!MapBody(size)) return out_;
      } else {
        // A chunk longer than the file is no failure in itself: the rest is copied, and the run
        // counts as completed if a format was found.
        if (Left() < size) return Finish(Left());
        Copy(size);
      }
      if (!PassPadByte(size)) return out_;
    }
    return Finish(Left());
  }

  // The pad byte after an odd body; false when the file ends before it.
  bool PassPadByte(uint64_t size) {
    if (size % 2 == 0) return true;
    if (Left() == 0) return false;
    Copy(1);
    return true;
  }

  // The first format chunk rules; false when the walk ends at it.
  bool TakeFormat(uint64_t size, bool common, bool compressed) {
    formatSeen_ = true;
    if (size > 256) return Refused(), false;
    // A cut-off format chunk leaves shape_ empty, so Run turns this ending into a refusal.
    if (Left() < size) return Finish(Left()), false;
    const std::string_view body = in_.substr(at_, size);
    shape_ = common ? CommonShapeOf(body, compressed) : ShapeOf(body);
    Copy(size);
    if (!shape_) return Refused(), false;
    return true;
  }

  // A body of samples: false when the file ends inside it.
  bool MapBody(uint64_t size) {
    // When the file ends early, the samples that are there are still mapped: with 16-bit samples,
    // size 10 and 7 bytes left, three samples go through the law and the last byte is copied.
    const uint64_t available = std::min<uint64_t>(size, Left());
    std::string body(in_.substr(at_, available));
    MapInLayout(body, *shape_, law_);
    out_.destination += body;
    at_ += available;
    return available == size;
  }

  ExpectedAnyFormat WalkIff(bool compressed) {
    while (Left() >= 8) {
      const std::string id(in_.substr(at_, 4));
      const uint64_t size = Be(in_, at_ + 4, 4);
      Copy(8);
      if (id == "COMM" && !formatSeen_) {
        if (!TakeFormat(size, true, compressed)) return out_;
      } else if (id == "SSND" && size >= 8) {
        if (Left() < 8) return Finish(Left());
        // The body opens with an 8-byte header whose first field is an offset to the samples, held
        // to the body's length. With size 108 and an offset of 4, 4 bytes are copied and 108 - 8 -
        // 4 = 96 are mapped.
        const uint64_t skipped = std::min<uint64_t>(Be(in_, at_, 4), size - 8);
        Copy(8);
        if (Left() < skipped) return Finish(Left());
        Copy(skipped);
        if (!shape_) return Refused();
        if (!MapBody(size - 8 - skipped)) return out_;
      } else {
        if (Left() < size) return Finish(Left());
        Copy(size);
      }
      if (!PassPadByte(size)) return out_;
    }
    return Finish(Left());
  }

  ExpectedAnyFormat WalkWave64() {
    if (in_.size() < 40) return Stop(RunOutcome::kFailed, Said(Reason::kNotRiff));
    if (in_.substr(0, 16) != kWave64Riff || in_.substr(24, 4) != "wave" ||
        in_.substr(28, 12) != kWave64Tail)
      return Stop(RunOutcome::kFailed, Said(Reason::kBadHeader));
    Copy(40);
    while (Left() >= 24) {
      const std::string_view guid = in_.substr(at_, 16);
      const bool named = guid.substr(4) == kWave64Tail;
      const uint64_t whole = Le(in_, at_ + 16, 8);
      // The size counts its own 24-byte header; a smaller value is taken as an empty body so that
      // the subtraction cannot wrap.
      const uint64_t size = whole > 24 ? whole - 24 : 0;
      Copy(24);
      if (named && guid.substr(0, 4) == "fmt " && !formatSeen_) {
        if (!TakeFormat(size, false, false)) return out_;
      } else if (named && guid.substr(0, 4) == "data") {
        if (!shape_) return Refused();
        if (!MapBody(size)) return out_;
      } else {
        if (Left() < size) return Finish(Left());
        Copy(size);
      }
      // Bodies are padded to 8 bytes: size 13 gives 3, and the outer % 8 turns the 8 of size 16
      // into 0.
      const uint64_t pad = (8 - size % 8) % 8;
      if (Left() < pad) return Finish(Left());
      Copy(pad);
    }
    return Finish(Left());
  }

  bool ReadDs64() {
    if (Left() < 8) {
      Finish(Left());
      Refused();
      return false;
    }
    const bool named = in_.substr(at_, 4) == "ds64";
    const uint64_t size = Le(in_, at_ + 4, 4);
    Copy(8);
    if (!named || size > 65536) return Refused(), false;
    if (Left() < size) {
      Finish(Left());
      Refused();
      return false;
    }
    const std::string_view body = in_.substr(at_, size);
    Copy(size);
    // 28 fixed bytes, then entries of 12. The first test keeps size - 28 from wrapping and the
    // read at 24 inside the body; the second bounds the loop below: 52 bytes hold at most (52 -
    // 28) / 12 = 2 entries.
    if (size < 28 || Le(body, 24, 4) > (size - 28) / 12) return Refused(), false;
    dataSize_ = Le(body, 8, 8);
    for (size_t k = 0; k < Le(body, 24, 4); ++k) {
      table_.push_back({std::string(body.substr(28 + 12 * k, 4)), Le(body, 28 + 12 * k + 4, 8)});
    }
    ds64_ = true;
    if (size % 2 != 0 && Left() > 0) Copy(1);
    // True both when the pad byte is missing and when it was the last byte. No format has been
    // read yet, so Run makes this a refusal.
    if (size % 2 != 0 && Left() == 0) {
      done_ = true;
    }
    return !done_;
  }

  // The data size has its own field and ignores the table; for other ids the first match wins.
  // Without a match the marker itself comes back and is used as a plain size.
  uint64_t SizeFromDs64(const std::string& id) const {
    if (id == "data") return dataSize_;
    for (const auto& [name, size] : table_) {
      if (name == id) return size;
    }
    return 0xFFFFFFFF;
  }

  uint64_t Left() const { return in_.size() - at_; }
  void Copy(uint64_t count) {
    out_.destination += in_.substr(at_, count);
    at_ += count;
  }
  ExpectedAnyFormat Finish(uint64_t count) {
    Copy(count);
    return out_;
  }
  ExpectedAnyFormat Stop(RunOutcome outcome, const std::string& box) {
    out_.outcome = outcome;
    out_.box = box;
    return out_;
  }
  ExpectedAnyFormat Refused() { return Stop(RunOutcome::kFailed, Said(Reason::kShape)); }

  std::string_view in_;
  const GainLaw& law_;
  size_t at_ = 0;
  ExpectedAnyFormat out_;
  std::optional<Shape> shape_;
  bool ds64_ = false;
  bool formatSeen_ = false;
  bool done_ = false;
  uint64_t dataSize_ = 0;
  std::vector<std::pair<std::string, uint64_t>> table_;
};

}  // namespace

ExpectedAnyFormat ExpectAnyFormatConversion(std::string_view source, const GainLaw& law) {
  return Walk(source, law).Run();
}

std::string CheckAnyFormatConversion(const std::string& dir, const std::string& source,
                                     std::string_view ampText) {
  using testing_support::ReadFileBytes;
  const std::string in = dir + "/in.wav";
  const std::string out = dir + "/out.wav";
  testing_support::WriteFileBytes(in, source);
  // A file left by an earlier call could otherwise pass for this run's output, or break the test
  // that a failed run leaves none.
  platform::DeleteFile(out);
  testing_support::ScriptedHost host;
  GainLaw law;
  testing_support::TextLaw read(law, ampText, host);
  const Outcome outcome = ConvertFile(in, out, read, host, ShapeRules::kEveryShape);
  const bool refusal = outcome.shape.problem != ShapeProblem::kNone;
  // The expectation needs the N that reaches law through read, so it is worked out after the run.
  const ExpectedAnyFormat expected = ExpectAnyFormatConversion(source, law);
  if (ReadFileBytes(in) != source) return "the source changed";
  if (platform::OpenHandleCount() != 0) return "a handle stayed open";
  if (host.visible) return "the dialog stayed up";
  for (int bar : host.bars) {
    if (bar < 0 || bar > 100) return "the bar left 0..100";
  }
  if (outcome.ending != expected.outcome) return "the outcome differs";
  const std::vector<std::string> boxes =
      expected.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected.box};
  if (host.boxes != boxes) return "the boxes differ";
  if (refusal != (expected.box == Said(Reason::kShape))) {
    return "a refusal line without a refusal, or none with one";
  }
  // A refused or failed run leaves no destination.
  if (expected.outcome == RunOutcome::kFailed) {
    return testing_support::PathExists(out) ? "a refused run left a destination" : "";
  }
  if (ReadFileBytes(out) != expected.destination) return "the destination differs";
  return "";
}

}  // namespace tarnwell::hardening
