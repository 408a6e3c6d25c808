/*
 * Predicts from a file's bytes what a conversion and a level scan should yield, then runs the real
 * ones and compares. CheckConversion and CheckScan write the source to disk, take the prediction
 * from ExpectConversion or ExpectScan, run ConvertFile or ScanLevels with a scripted host, and
 * return the first mismatch as text. The two predictions share the header and format rules but
 * walk the chunks separately, since a conversion copies what it passes and a scan skips it. Sample
 * values come from core's IntegerLaw, so the prediction is independent in the walk but not in the
 * arithmetic.
 */
#include "oracle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/law/sample_laws.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell::hardening {
namespace {

using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::Said;
using testing_support::ScriptedHost;
using testing_support::WriteFileBytes;

// The length is given because the literal holds NUL bytes: built from the pointer alone, the view
// would end after the first 01. The rate is little-endian, 44 AC 00 00 being 0xAC44, or 44100.
constexpr std::string_view kStandardFormat("\x01\x00\x02\x00\x44\xAC\x00\x00", 8);
// 441 frames of 4 bytes, which is 10 ms at 44100 frames a second.
constexpr uint64_t kWindowBytes = 1764;

// Maps the whole samples of `body` one by one; a last lone byte stays.
void MapSamples(std::string& body, const GainLaw& law) {
  const IntegerLaw sixteen(law, 16);
  // Testing j + 1 keeps the pair inside the body: with 7 bytes, j takes 0, 2 and 4, and byte 6 is
  // left as it was.
  for (size_t j = 0; j + 1 < body.size(); j += 2) {
    // The raw 16-bit pattern, 0 to 65535. Without the casts a byte of 0x80 or more would be
    // sign-extended where char is signed and spoil the other half.
    const int m = static_cast<unsigned char>(body[j]) | static_cast<unsigned char>(body[j + 1])
                                                            << 8;
    const int64_t r = sixteen.MapRaw(m);
    body[j] = static_cast<char>(r & 0xFF);
    body[j + 1] = static_cast<char>((r >> 8) & 0xFF);
  }
}

// The header outcome shared by both walks: empty when the walk may start.
std::vector<std::string> HeaderRefusal(std::string_view source) {
  // The length has to be tested first, since the next checks read up to byte 11.
  if (source.size() < 12) return {Said(Reason::kNotRiff)};
  if (source.substr(0, 4) != "RIFF" || source.substr(8, 4) != "WAVE" || Le32At(source, 4) == 0)
    return {Said(Reason::kBadHeader)};
  return {};
}

// A format chunk of a size outside 8..256 is refused before its body; one
// whose first 8 bytes are not stereo 44.1 kHz PCM, or whose block align and
// bits per sample (when it has them) are not 4 and 16, after those 8 bytes.
// A body cut short before the bytes in question is not judged on them.
bool FormatRefused(std::string_view body, uint32_t size) {
  // `size` is what the chunk claims, `body` only what the file holds of it. A claim of 300 is
  // refused even if the file ends at once, while a claim of 16 with 3 bytes present passes.
  if (size < 8 || size > 256) return true;
  if (body.size() < 8) return false;
  const bool standard =
      body.substr(0, 8) == kStandardFormat &&
      (body.size() < 16 || body.substr(12, 4) == std::string_view("\x04\x00\x10\x00", 4));
  return !standard;
}

// A refused run leaves no destination at all.
ExpectedConversion Refused(const std::string& box) {
  ExpectedConversion expected;
  expected.outcome = RunOutcome::kFailed;
  expected.boxes = {box};
  expected.exists = false;
  return expected;
}

}  // namespace

uint32_t Le32At(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // Goes from the highest byte down, shifting each into place. Nothing checks the bounds, so the
  // caller must make sure that four bytes exist from `at`.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

ExpectedConversion ExpectConversion(std::string_view source, const GainLaw& law) {
  const std::vector<std::string> header = HeaderRefusal(source);
  if (!header.empty()) return Refused(header[0]);
  ExpectedConversion expected;
  std::string& out = expected.destination;
  out = source.substr(0, 12);
  size_t at = 12;
  bool formatSeen = false;  // the first format chunk rules
  // `at` moves only by bytes that are present, so it never passes the end and this unsigned
  // subtraction cannot wrap.
  while (source.size() - at >= 8) {
    const std::string_view id = source.substr(at, 4);
    const uint32_t size = Le32At(source, at + 4);
    out += source.substr(at, 8);
    at += 8;
    const size_t available = std::min<uint64_t>(size, source.size() - at);
    if (id == "fmt " && !formatSeen) {
      formatSeen = true;
      // Returns a fresh result, so the header and chunks already copied to `out` are dropped with
      // it.
      if (FormatRefused(source.substr(at, available), size)) return Refused(Said(Reason::kShape));
    }
    if (id == "data" && !formatSeen) return Refused(Said(Reason::kShape));
    std::string body(source.substr(at, available));
    // Applies to each "data" chunk after the format, not just the first one.
    if (id == "data") MapSamples(body, law);
    out += body;
    at += available;
    if (available < size) return expected;  // cut short: the walk ends quietly
    // The pad byte is not part of `size`. An odd last chunk may lack it, in which case nothing is
    // added.
    if (size % 2 != 0 && at < source.size()) out += source[at++];
  }
  out += source.substr(at);  // 0 to 7 bytes after the last chunk
  return expected;
}

ExpectedScan ExpectScan(std::string_view source) {
  ExpectedScan expected;
  expected.boxes = HeaderRefusal(source);
  if (!expected.boxes.empty()) {
    expected.outcome = RunOutcome::kFailed;
    return expected;
  }
  // A format the window refuses, or samples before any format: its box and
  // the empty chart.
  ExpectedScan refused;
  refused.outcome = RunOutcome::kFailed;
  refused.boxes = {Said(Reason::kShape)};
  // Positions may run past the end: a skip moves there and the next header
  // read finds nothing.
  uint64_t at = 12;
  bool formatSeen = false;  // the first format chunk rules
  // Written as an addition because `at` may lie beyond the end here; subtracting it from the size
  // would wrap to a huge number.
  while (at + 8 <= source.size()) {
    const std::string_view id = source.substr(at, 4);
    const bool data = id == "data";
    const uint64_t size = Le32At(source, at + 4);
    at += 8;
    if (id == "fmt " && !formatSeen) {
      formatSeen = true;
      const uint64_t available = std::min<uint64_t>(size, source.size() - at);
      if (FormatRefused(source.substr(at, available), static_cast<uint32_t>(size))) return refused;
    }
    if (data && !formatSeen) return refused;
    if (data) {
      const uint64_t available = std::min<uint64_t>(size, source.size() - at);
      if (available < size) {
        // Rounds down, unlike a complete chunk: 66001 bytes present under a larger claim give 37
        // windows, and the 733 bytes left over are not plotted.
        expected.windows += available / kWindowBytes;  // only the whole windows that came
        return expected;
      }
      // Rounds up, so a short last window counts: 66000 bytes give 38 windows, 1200 give one and
      // an empty chunk none.
      expected.windows += (size + kWindowBytes - 1) / kWindowBytes;
    }
    // The sum is done in 64 bits, so a claim of 0xFFFFFFFF plus its pad byte moves past the end
    // instead of wrapping to a position already visited.
    at += size + size % 2;
  }
  return expected;
}

namespace {

std::string Describe(const std::vector<std::string>& boxes) {
  std::string text = "[";
  for (const std::string& box : boxes) text += "\"" + box + "\" ";
  return text + "]";
}

// Where the destinations first differ, for a readable report.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  // When one text is the start of the other, this stops at the shorter length, and the sizes in
  // the report tell the two apart.
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  std::ostringstream report;
  report << "destination differs at byte " << i << " (sizes " << actual.size() << " and "
         << expected.size() << " expected)";
  return report.str();
}

// Called before the outcome is compared, so a handle or dialog left behind is reported first,
// whatever the run returned.
std::string CheckHostAfterwards(const ScriptedHost& host) {
  if (platform::OpenHandleCount() != 0) return "a file handle stayed open";
  if (host.visible) return "the progress dialog stayed up";
  for (int bar : host.bars) {
    if (bar < 0 || bar > 100) return "bar position " + std::to_string(bar);
  }
  return "";
}

}  // namespace

std::string CheckConversion(const std::string& dir, const std::string& source,
                            std::string_view ampText) {
  const std::string in = dir + "/in.wav";
  const std::string out = dir + "/out.wav";
  WriteFileBytes(in, source);
  // A destination left by an earlier call would make this an overwriting run, which the prediction
  // does not cover, and could pass for output of a refused run.
  unlink(out.c_str());
  GainLaw law;
  // The prediction holds for accepted laws only, so a refused text ends the check before anything
  // is converted.
  if (ReadAmplification(law, ampText) != LawVerdict::kAccepted) return "amplification refused";
  const ExpectedConversion expected = ExpectConversion(source, law);
  ScriptedHost host;
  const RunOutcome outcome = ConvertFile(in, out, law, host, ShapeRules::kWindow);
  if (std::string broken = CheckHostAfterwards(host); !broken.empty()) return broken;
  if (ReadFileBytes(in) != source) return "the source changed";
  if (outcome != expected.outcome) {
    return "outcome " + std::to_string(static_cast<int>(outcome)) + ", expected " +
           std::to_string(static_cast<int>(expected.outcome));
  }
  if (host.boxes != expected.boxes)
    return "boxes " + Describe(host.boxes) + ", expected " + Describe(expected.boxes);
  if (!expected.exists) return PathExists(out) ? "a refused run left a destination" : "";
  const std::string written = ReadFileBytes(out);
  if (written != expected.destination) return FirstDifference(written, expected.destination);
  // Both walks agree by now. This holds the result against the source itself, which would catch a
  // mistake in length that they share.
  if (outcome == RunOutcome::kCompleted && written.size() != source.size())
    return "a completed run wrote a destination of another length";
  return "";
}

namespace {

// Checks every segment as it is drawn; the first fault is kept.
class CheckingPlotter : public LevelPlotter {
 public:
  void ClearChart() override { ++clears; }
  void Segment(LevelChannel channel, int t0, int level0, int t1, int level1) override {
    // Segments must come in pairs, right before left: an even count so far means that the right
    // channel is due.
    const LevelChannel expected = segments % 2 == 0 ? LevelChannel::kRight : LevelChannel::kLeft;
    // Counted before the early return, so the total stays exact after a fault and the report
    // numbers segments from 1.
    ++segments;
    if (!fault.empty()) return;
    std::ostringstream where;
    where << "segment " << segments << " (" << t0 << "," << level0 << ")->(" << t1 << "," << level1
          << ")";
    if (channel != expected) fault = where.str() + ": channels out of turn";
    // With t0 not below 0, t1 below the limit and t0 not after t1, both ends lie on the chart.
    // Equal times are allowed.
    if (t0 < 0 || t1 >= kLevelTimeSteps || t0 > t1) fault = where.str() + ": time outside";
    for (int level : {level0, level1}) {
      if (level < 0 || level > kLevelTop) fault = where.str() + ": level outside";
    }
  }
  int clears = 0;
  uint64_t segments = 0;
  std::string fault;
};

}  // namespace

std::string CheckScan(const std::string& dir, const std::string& source, const GainLaw& law) {
  const std::string in = dir + "/scan.wav";
  WriteFileBytes(in, source);
  const ExpectedScan expected = ExpectScan(source);
  ScriptedHost host;
  CheckingPlotter plotter;
  const RunOutcome outcome = ScanLevels(in, law, host, plotter, LevelRules::kWindow);
  if (std::string broken = CheckHostAfterwards(host); !broken.empty()) return broken;
  if (!plotter.fault.empty()) return plotter.fault;
  // Holds for refused sources too: the chart is wiped once even when no segment follows.
  if (plotter.clears != 1) return "the chart was not wiped once";
  if (outcome != expected.outcome) {
    return "outcome " + std::to_string(static_cast<int>(outcome)) + ", expected " +
           std::to_string(static_cast<int>(expected.outcome));
  }
  if (host.boxes != expected.boxes)
    return "boxes " + Describe(host.boxes) + ", expected " + Describe(expected.boxes);
  if (plotter.segments != 2 * expected.windows) {
    return std::to_string(plotter.segments) + " segments, expected " +
           std::to_string(2 * expected.windows);
  }
  return "";
}

std::string AmplificationFor(uint8_t high, uint8_t low) {
  static constexpr double kShapes[] = {12.5,  50,  66.6, 99.99, 100, 100.001, 100.1,
                                       100.5, 102, 150,  200,   300, 400,     3200};
  double n;
  if (high < 0x40) {
    // A quarter of the values of `high` land here, and `low` wraps round the 14 entries: 14 gives
    // 12.5 again.
    n = kShapes[low % std::size(kShapes)];
  } else {
    // The two bytes form a number from 0 to 0xBFFF, scaled onto the range: 0x40 and 0x00 give
    // 12.5, 0xFF and 0xFF give 3200.
    n = 12.5 + ((high - 0x40) << 8 | low) / double(0xBFFF) * 3187.5;
  }
  char text[40];
  // 17 significant digits are enough for the text to read back as the same double.
  std::snprintf(text, sizeof text, "%.17g", n);
  return text;
}

}  // namespace tarnwell::hardening
