// convert and the chunks that store figures of the samples (bext loudness,
// PEAK, levl, ID3 ReplayGain tags): named when the result makes them wrong,
// and with --update-stored-figures given the result's own figures, in place,
// every other byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using nlohmann::json;

// With 16-bit stereo a frame is 4 bytes, so the tests below write one second of sample data as 4 *
// kRate bytes and get a frame count by dividing a byte count by 4.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Offset in the bext body of five 16-bit figures in hundredths: BextBody writes them here, and
// WithFiguresOf and ExpectBextIsMeasureOf look for them here.
constexpr size_t kBextLoudnessAt = 412;

// Six seconds of chords that swell and fade, the right channel softer.
std::string MusicSamples() {
  // The swell runs from 0.05 to 0.55 and the four sines are divided by 4, so a sample stays within
  // 0.55 of full scale and the source never clips. The changing level gives the loudness range and
  // the envelope something to measure.
  std::string data;
  const int frames = 6 * kRate;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = 0.3 + 0.25 * std::sin(2 * std::numbers::pi * 0.4 * t);
    double x = 0;
    for (const double f : {220.0, 277.2, 329.6, 1318.5})
      x += std::sin(2 * std::numbers::pi * f * t);
    for (int c = 0; c < kChannels; ++c) {
      const double v = swell * x / 4 * (c == 0 ? 1.0 : 0.6);
      // The mask turns a negative value into its 16-bit two's complement pattern before the
      // unsigned cast: -1 becomes 0xFFFF.
      data += Le16(static_cast<uint16_t>(static_cast<int>(std::lround(v * 32767)) & 0xFFFF));
    }
  }
  return data;
}

// bext of version 2 that says -23.00 LUFS and more, with a description and a
// coding history of odd length.
std::string BextBody() {
  // The fixed part is 602 zero bytes, and the replacements below keep its length, so the loudness
  // words stay at kBextLoudnessAt.
  std::string body(602, '\0');
  body.replace(0, 21, "Take 3, the interview");
  body.replace(256, 8, "Tarnwell");
  body[346] = 2;
  // Hundredths of a unit: -2300 is -23.00 and 520 is 5.20. Other tests look for these figures in
  // the warnings and in the JSON of measure, so a change here must be made there too.
  const int16_t words[] = {-2300, 520, -310, -1540, -1890};
  std::memcpy(&body[kBextLoudnessAt], words, sizeof words);
  // The history is 37 bytes, which makes the body 639 bytes long; a reader that forgets the pad
  // byte after an odd chunk loses its place in the chunks that follow.
  return body + "A=PCM,F=48000,W=16,M=stereo,T=test\r\n ";
}

// Version, time stamp, then a float peak and its frame for each channel: 24 bytes for stereo.
// ExpectPeakIsMeasureOf knows the old time stamp by its value.
std::string PeakBody() {
  std::string body = Le32(1) + Le32(1700000000);
  for (int c = 0; c < kChannels; ++c) body += Le32(0x3F000000) + Le32(17);  // 0.5 at frame 17
  return body;
}

// Format and points also serve as factors: the format number equals the bytes per value and the
// points number the values per channel and block, so sizes and steps are computed straight from
// them.
struct LevlShape {
  uint32_t format = 2;  // 1: 8-bit values, 2: 16-bit
  uint32_t points = 2;  // 1: magnitude, 2: positive and negative
  uint32_t block = 256;
};

// A levl body of the right size for `frames`, its values all 0x55.
std::string LevlBody(const LevlShape& shape, size_t frames, uint32_t peakOfPeaks = 12) {
  // Rounds up, so that a last, shorter block has its peak frame too: 288000 frames in blocks of
  // 777 give 371.
  const uint32_t peakFrames = static_cast<uint32_t>((frames + shape.block - 1) / shape.block);
  // Eight 32-bit words, 32 bytes in all, with the peak of peaks at offset 24. The 28-byte time
  // stamp and 60 zero bytes after them bring the envelope to offset 120, which is 128 counted from
  // the chunk's own header.
  std::string body = Le32(1) + Le32(shape.format) + Le32(shape.points) + Le32(shape.block) +
                     Le32(kChannels) + Le32(peakFrames) + Le32(peakOfPeaks) + Le32(128);
  body += std::string("2024:01:02:03:04:05:678") + std::string(5, '\0') + std::string(60, '\0');
  // For six seconds in the default shape this is 1125 blocks * 2 channels * 2 points * 2 bytes =
  // 9000 bytes. The constant filler cannot match the envelope of a swelling signal, so a chunk
  // left unwritten is noticed.
  body += std::string(size_t{peakFrames} * kChannels * shape.points * shape.format, '\x55');
  return body;
}

// Kept apart from the samples so that a source is head + data + tail, and the expected result is
// the same head and tail around the mapped samples.
struct Layout {
  std::string head;  // everything before the samples
  std::string tail;  // everything after them
};

// fmt, bext, iXML, PEAK and levl (before or after the samples), then data.
Layout BwfLayout(const std::string& data, const LevlShape& shape, bool levlAfter) {
  // The envelope is sized for exactly these samples; a levl chunk with too few peak frames is a
  // layout the program refuses to rewrite.
  const size_t frames = data.size() / 4;
  const std::string levl = Chunk("levl", LevlBody(shape, frames));
  std::string chunks = Chunk("fmt ", FmtBody(1, kChannels, kRate, 16)) + Chunk("bext", BextBody()) +
                       Chunk("iXML", "<BWFXML><NOTE>kept</NOTE></BWFXML>") +
                       Chunk("PEAK", PeakBody()) + (levlAfter ? "" : levl);
  Layout layout;
  // The data header is added by hand because the samples are joined on later by the caller. The
  // RIFF size is therefore not final until the patch below.
  layout.head = Riff(chunks, 0) + "data" + Le32(static_cast<uint32_t>(data.size()));
  layout.tail = levlAfter ? levl : "";
  // The RIFF size of the whole.
  const uint32_t riff =
      static_cast<uint32_t>(layout.head.size() + data.size() + layout.tail.size() - 8);
  // The RIFF size stands at offset 4 and does not count its own 8-byte header, hence the 8 taken
  // off above.
  layout.head.replace(4, 4, Le32(riff));
  return layout;
}

// The offset of the body of the first chunk `id` in a RIFF file.
size_t BodyOf(const std::string& file, const std::string& id) {
  // Chunks begin after the 12 bytes of RIFF, size and WAVE, and a header needs 8 bytes to be
  // readable.
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size;
    std::memcpy(&size, &file[at + 4], 4);
    if (file.compare(at, 4, id) == 0) return at + 8;
    // An odd body is followed by a pad byte that its size does not count: the 639-byte bext moves
    // the offset on by 648.
    at += 8 + size + (size & 1);
  }
  // The fatal assertions of googletest need a function returning void, so this one records the
  // failure and still returns a number.
  ADD_FAILURE() << "no " << id << " chunk";
  return 0;
}

// Copying the bytes avoids an unaligned read, since fields may stand at any offset; the value
// comes out in the host's byte order, taken to be little-endian as in the file.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, &s[at], 4);
  return v;
}
int16_t S16At(const std::string& s, size_t at) {
  int16_t v;
  std::memcpy(&v, &s[at], 2);
  return v;
}

// Runs without --amp, so the figures under "source" describe the file as it stands. The checkers
// below compare the chunks with this separate measurement and not with what convert reported.
json MeasureOf(const std::string& path) {
  const Finished run = RunCli({"measure", path, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out.substr(0, run.out.find('\n')));
}

// The bytes of `updated` where the stored figures stand, put over `plain`:
// what the updated file must be, every other byte the plain conversion's.
std::string WithFiguresOf(std::string plain, const std::string& updated) {
  // Copies a range to the same offset, so both files must have the same length and layout; the
  // caller asserts equal sizes first.
  const auto take = [&](size_t from, size_t count) {
    plain.replace(from, count, updated, from, count);
  };
  // Five 16-bit words; the version, texts and coding history around them remain those of the plain
  // conversion.
  take(BodyOf(updated, "bext") + kBextLoudnessAt, 10);
  // Skips the version and takes the time stamp and both channel entries, 20 bytes for stereo.
  take(BodyOf(updated, "PEAK") + 4, 4 + 8 * kChannels);
  const size_t levl = BodyOf(updated, "levl");
  take(levl + 24, 4);   // the peak of peaks
  take(levl + 32, 28);  // the time stamp
  uint32_t size;
  // A chunk's size field is the 4 bytes just before its body; the envelope runs from offset 120 to
  // the end of that size.
  std::memcpy(&size, &updated[levl - 4], 4);
  take(levl + 120, size - 120);
  return plain;
}

// Every value of the levl envelope, recomputed from the result's samples.
void ExpectEnvelopeOf(const std::string& file, const LevlShape& shape) {
  // Finds the blocks by walking the samples, in the order the values are stored: block, then
  // channel, then positive before negative.
  const size_t levl = BodyOf(file, "levl");
  const size_t data = BodyOf(file, "data");
  const size_t frames = U32At(file, data - 4) / 4;
  // The largest value a stored point may take. Full scale negative, 32768, would exceed it and is
  // held down to it by the min below.
  const double top = shape.format == 1 ? 127 : 32767;
  size_t at = levl + 120;
  for (size_t first = 0; first < frames; first += shape.block) {
    for (int c = 0; c < kChannels; ++c) {
      // Both start at zero, so a block without negative samples stores 0 for its negative point,
      // and the other way round.
      int high = 0, low = 0;
      for (size_t f = first; f < std::min(frames, first + shape.block); ++f) {
        const int s = S16At(file, data + 4 * f + 2 * c);
        high = std::max(high, s);
        low = std::min(low, s);
      }
      // Gives 1 for 16-bit values and 1/256 for 8-bit ones, where a magnitude of 8000 becomes
      // 31.25 and is stored as 31.
      const double scale = (top + 1) / 32768.0;
      // With one point per block the larger of the two magnitudes is stored, and the second entry
      // here goes unread.
      const double values[] = {static_cast<double>(shape.points == 1 ? std::max(high, -low) : high),
                               static_cast<double>(-low)};
      for (uint32_t p = 0; p < shape.points; ++p) {
        const int expected = static_cast<int>(std::min(top, std::floor(values[p] * scale)));
        // Read as unsigned in both widths, because the negative point too is stored as a
        // magnitude.
        const int stored = shape.format == 1 ? static_cast<unsigned char>(file[at])
                                             : static_cast<uint16_t>(S16At(file, at));
        // Stops at the first wrong value; one shifted block would otherwise report thousands of
        // mismatches.
        ASSERT_EQ(stored, expected) << "block at frame " << first << ", channel " << c;
        at += shape.format;
      }
    }
  }
}

void ExpectBextIsMeasureOf(const std::string& file, const json& measured) {
  const size_t words = BodyOf(file, "bext") + kBextLoudnessAt;
  // The order must be that of the five words in the bext body, since the index picks both the key
  // and the word.
  const char* keys[] = {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                        "max_momentary_lufs", "max_short_term_lufs"};
  for (int k = 0; k < 5; ++k) {
    const json& figure = measured["source"][keys[k]];
    // A figure that cannot be measured might not be a number; asserting first gives a readable
    // failure where get<double> would throw.
    ASSERT_TRUE(figure.is_number()) << keys[k];
    // One step of the stored word is 0.01, and the 1e-9 keeps floating-point error from failing a
    // difference of exactly one step.
    EXPECT_NEAR(S16At(file, words + 2 * k) / 100.0, figure.get<double>(), 0.01 + 1e-9) << keys[k];
  }
}

// Each channel's PEAK entry: the result's sample peak, at a frame that holds it.
void ExpectPeakIsMeasureOf(const std::string& file, const json& measured) {
  const size_t peak = BodyOf(file, "PEAK");
  const size_t data = BodyOf(file, "data");
  EXPECT_EQ(U32At(file, peak), 1u);
  EXPECT_NE(U32At(file, peak + 4), 1700000000u) << "the time stamp is renewed";
  for (int c = 0; c < kChannels; ++c) {
    float value;
    std::memcpy(&value, &file[peak + 8 + 8 * c], 4);
    const uint32_t position = U32At(file, peak + 12 + 8 * c);
    // The stored value may be negative, so its magnitude goes into the logarithm. The tolerance is
    // slightly more than half of a hundredth of a dB.
    EXPECT_NEAR(20 * std::log10(std::fabs(value)),
                measured["source"]["sample_peak_dbfs_by_channel"][c].get<double>(), 0.006);
    // Multiplying by 32768 is exact in a float, so equality is a fair test: a stored 0.5 must
    // point at a sample of 16384. The sign has to agree as well.
    EXPECT_EQ(value * 32768, S16At(file, data + 4 * position + 2 * c)) << "channel " << c;
  }
}

struct UpdateCase {
  const char* name;
  LevlShape levl;
  bool levlAfter;
};

class StoredFiguresUpdate : public testing::TestWithParam<UpdateCase> {};

// Converts the same source twice, without and with the option, and uses the first result as the
// reference for the second. One comparison shows that nothing else moved, and the separate
// checkers show that the new figures are true.
TEST_P(StoredFiguresUpdate, WritesTheResultsOwnFiguresAndNothingElse) {
  ScratchDir dir;
  const std::string data = MusicSamples();
  const Layout layout = BwfLayout(data, GetParam().levl, GetParam().levlAfter);
  WriteFileBytes(dir.Path("take.wav"), layout.head + data + layout.tail);

  const Finished plain =
      RunCli({"convert", dir.Path("take.wav"), dir.Path("plain.wav"), "-a", "400"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plainBytes = ReadFileBytes(dir.Path("plain.wav"));
  // The source's figures are now wrong for these samples, yet they must stay in the file; the
  // warnings checked next are all that tells of it.
  EXPECT_EQ(plainBytes, layout.head + Mapped(data, LawAt(400)) + layout.tail)
      << "without the option every byte but the samples stays";
  for (const char* id : {"bext", "PEAK", "levl"})
    EXPECT_NE(plain.err.find("plain.wav: the " + std::string(id) + " chunk"), std::string::npos)
        << plain.err;
  EXPECT_NE(plain.err.find("-23.00 LUFS"), std::string::npos) << plain.err;

  const Finished updated = RunCli({"convert", dir.Path("take.wav"), dir.Path("true.wav"), "-a",
                                   "400", "--update-stored-figures"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  const std::string result = ReadFileBytes(dir.Path("true.wav"));
  // Must come before WithFiguresOf, which copies ranges between the two results by offset.
  ASSERT_EQ(result.size(), plainBytes.size());
  // This takes the figures from the result itself, so it says nothing about their being right;
  // that is left to the checks that follow.
  EXPECT_EQ(result, WithFiguresOf(plainBytes, result)) << "only the stored figures change";
  const json measured = MeasureOf(dir.Path("true.wav"));
  ExpectBextIsMeasureOf(result, measured);
  ExpectPeakIsMeasureOf(result, measured);
  ExpectEnvelopeOf(result, GetParam().levl);
  const size_t levl = BodyOf(result, "levl");
  EXPECT_NE(result.compare(levl + 32, 23, "2024:01:02:03:04:05:678"), 0) << "time stamp renewed";
}

// Blocks of 256 and 1000 divide the 288000 frames evenly, while 777 leaves a last block of 510
// frames. The cases also vary the value width, the points and the side of the samples on which
// levl stands.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StoredFiguresUpdate,
    testing::Values(UpdateCase{"Levl16BitTwoPointsAfterTheSamples", {2, 2, 256}, true},
                    UpdateCase{"Levl8BitMagnitudesBeforeTheSamples", {1, 1, 1000}, false},
                    UpdateCase{"Levl16BitOddBlockBeforeTheSamples", {2, 2, 777}, false}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// The peak of peaks is the frame of the first largest magnitude in the result.
TEST(StoredFigures, LevlPeakOfPeaksIsTheFirstLoudestFrame) {
  ScratchDir dir;
  std::string data = MusicSamples();
  const Layout layout = BwfLayout(data, {}, false);
  WriteFileBytes(dir.Path("take.wav"), layout.head + data + layout.tail);
  ASSERT_EQ(RunCli({"convert", dir.Path("take.wav"), dir.Path("out.wav"), "-a", "250",
                    "--update-stored-figures"})
                .status,
            0);
  const std::string result = ReadFileBytes(dir.Path("out.wav"));
  const size_t at = BodyOf(result, "data");
  const size_t frames = data.size() / 4;
  // Starting below any magnitude lets the first frame be taken, and the strict comparison below
  // then keeps the earliest of equal peaks.
  int loudest = -1;
  size_t frame = 0;
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < kChannels; ++c) {
      // Widened to int before abs, so that -32768 gives 32768.
      const int s = std::abs(static_cast<int>(S16At(result, at + 4 * f + 2 * c)));
      if (s > loudest) loudest = s, frame = f;
    }
  }
  EXPECT_EQ(U32At(result, BodyOf(result, "levl") + 24), frame);
}

// Layouts this program does not write back stay as they were, with a line.
struct OddCase {
  const char* name;
  // A whole chunk with its header, ready to be placed before the data.
  std::string chunk;
  const char* id;
};

class StoredFiguresNotUnderstood : public testing::TestWithParam<OddCase> {};

TEST_P(StoredFiguresNotUnderstood, LeavesTheChunkWithALine) {
  ScratchDir dir;
  // One second, 48000 frames; the LevlTooFewPeakFrames case depends on this length.
  const std::string data = MusicSamples().substr(0, 4 * kRate);
  const std::string file = Riff(Chunk("fmt ", FmtBody(1, kChannels, kRate, 16)) + GetParam().chunk +
                                Chunk("data", data));
  WriteFileBytes(dir.Path("take.wav"), file);
  const Finished run = RunCli({"convert", dir.Path("take.wav"), dir.Path("out.wav"), "-a", "300",
                               "--update-stored-figures"});
  // A chunk that cannot be updated does not fail the run: the samples are converted and the user
  // gets a line about the chunk.
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected = file;
  // The samples are the last thing in this file and even in length, so they can be found by
  // counting back from the end.
  expected.replace(expected.size() - data.size(), data.size(), Mapped(data, LawAt(300)));
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), expected);
  EXPECT_NE(run.err.find("out.wav: the " + std::string(GetParam().id) +
                         " chunk has a layout that is not understood; left as it was"),
            std::string::npos)
      << run.err;
}

// PeakForOneChannel keeps 8 bytes of header and one 8-byte entry in a stereo file.
// LevlTooFewPeakFrames is built for 24000 frames and so has 94 blocks where the file's 48000
// frames need 188.
INSTANTIATE_TEST_SUITE_P(
    Odd, StoredFiguresNotUnderstood,
    testing::Values(OddCase{"PeakVersion2", Chunk("PEAK", Le32(2) + PeakBody().substr(4)), "PEAK"},
                    OddCase{"PeakForOneChannel", Chunk("PEAK", PeakBody().substr(0, 16)), "PEAK"},
                    OddCase{"LevlFormat3",
                            Chunk("levl",
                                  [] {
                                    std::string b = LevlBody({}, kRate);
                                    // Patched after building, so the body keeps the size of a
                                    // 16-bit envelope and the format number alone is odd.
                                    b.replace(4, 4, Le32(3));
                                    return b;
                                  }()),
                            "levl"},
                    OddCase{"LevlTooFewPeakFrames", Chunk("levl", LevlBody({}, kRate / 2)),
                            "levl"}),
    [](const testing::TestParamInfo<OddCase>& info) { return info.param.name; });

// ID3 tags vary in size: never rewritten, but named with what a player would do.
TEST(StoredFigures, NamesReplayGainTagsAndWhatAPlayerWouldAdd) {
  ScratchDir dir;
  const std::string data = MusicSamples().substr(0, 4 * kRate);
  // An encoding byte, the description, a zero byte and the value: 31 bytes here.
  const std::string txxx =
      std::string("\x03", 1) + "REPLAYGAIN_TRACK_GAIN" + std::string(1, '\0') + "+8.00 dB";
  // Strings with zero bytes are given explicit lengths, as a plain literal would end at the first
  // zero. A size fits in its last byte while it is below 128, as the 31 here and the 41 of the
  // whole frame are.
  std::string frame = "TXXX" + std::string("\0\0\0", 3) + static_cast<char>(txxx.size()) +
                      std::string(2, '\0') + txxx;
  const std::string tag =
      std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size()) + frame;
  const std::string file = Riff(Chunk("fmt ", FmtBody(1, kChannels, kRate, 16)) +
                                Chunk("data", data) + Chunk("id3 ", tag));
  WriteFileBytes(dir.Path("take.wav"), file);
  // The file must come out the same with and without the option. The second round overwrites the
  // first one's result, hence -y in the arguments.
  for (const bool update : {false, true}) {
    std::vector<std::string> args = {
        "convert", dir.Path("take.wav"), dir.Path("out.wav"), "-a", "300", "-y", "--json"};
    if (update) args.push_back("--update-stored-figures");
    const Finished run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = file;
    // A chunk follows the samples here, so they are located by BodyOf and not from the end.
    expected.replace(BodyOf(file, "data"), data.size(), Mapped(data, LawAt(300)));
    EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), expected);
    EXPECT_NE(run.err.find("REPLAYGAIN_TRACK_GAIN +8.00 dB): a player would add +8.00 dB to this "
                           "result"),
              std::string::npos)
        << run.err;
    const json line = json::parse(run.out);
    ASSERT_EQ(line["stored_figures"].size(), 1u) << run.out;
    EXPECT_EQ(line["stored_figures"][0]["state"], "tags_left");
    EXPECT_EQ(line["stored_figures"][0]["tags"]["REPLAYGAIN_TRACK_GAIN"], "+8.00 dB");
  }
}

// Every way of converting writes the figures of what it wrote.
struct ModeCase {
  const char* name;
  std::vector<std::string> args;  // after the source; the result is out/take.wav or the source
  // Tells the test where to read the results: over the sources, or in the out folder under the
  // same names.
  bool inPlace;
};

class StoredFiguresModes : public testing::TestWithParam<ModeCase> {};

TEST_P(StoredFiguresModes, EveryResultSaysWhatItMeasures) {
  ScratchDir dir;
  const std::string data = MusicSamples();
  const Layout layout = BwfLayout(data, {}, true);
  WriteFileBytes(dir.Path("take.wav"), layout.head + data + layout.tail);
  WriteFileBytes(dir.Path("other.wav"), layout.head + data + layout.tail);
  std::vector<std::string> args = {"convert", dir.Path("take.wav"), dir.Path("other.wav")};
  for (std::string arg : GetParam().args) {
    // The scratch folder does not exist yet when the parameters are built, so DIR stands in for
    // its path until now.
    if (arg == "DIR") arg = dir.Path("out");
    args.push_back(arg);
  }
  args.push_back("--update-stored-figures");
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"take.wav", "other.wav"}) {
    const std::string path =
        GetParam().inPlace ? dir.Path(name) : dir.Path(std::string("out/") + name);
    const std::string result = ReadFileBytes(path);
    const json measured = MeasureOf(path);
    ExpectBextIsMeasureOf(result, measured);
    ExpectPeakIsMeasureOf(result, measured);
    // The empty shape means the defaults, which must be the ones given to BwfLayout above.
    ExpectEnvelopeOf(result, {});
  }
}

// Target gives no -a, so the figures have to belong to an N that the run itself found.
INSTANTIATE_TEST_SUITE_P(
    Modes, StoredFiguresModes,
    testing::Values(ModeCase{"Batch", {"-o", "DIR", "-a", "300", "-j", "2"}, false},
                    ModeCase{"InPlace", {"--in-place", "-a", "300"}, true},
                    ModeCase{"Target", {"-o", "DIR", "--target-lufs", "-16"}, false}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// An album's files take one N, but each file's chunks hold its own figures:
// a quiet take's bext says how loud that take is, not the album.
TEST(StoredFiguresAlbum, EachFileHoldsItsOwnFigures) {
  ScratchDir dir;
  const std::string loud = MusicSamples();
  std::string quiet;
  for (size_t k = 0; k + 1 < loud.size(); k += 2) {
    // Going through uint8_t stops a byte of 0x80 or more from spreading its sign over the other
    // one: 0xFE, 0xFF gives 0xFFFE, which is -2.
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(loud[k]) |
                                        static_cast<uint8_t>(loud[k + 1]) << 8);
    // A quarter of the amplitude is about 12 dB lower.
    quiet += Le16(static_cast<uint16_t>(static_cast<int16_t>(v / 4)));
  }
  const Layout loudLayout = BwfLayout(loud, {}, true);
  const Layout quietLayout = BwfLayout(quiet, {}, true);
  WriteFileBytes(dir.Path("loud.wav"), loudLayout.head + loud + loudLayout.tail);
  WriteFileBytes(dir.Path("quiet.wav"), quietLayout.head + quiet + quietLayout.tail);
  const Finished run =
      RunCli({"convert", dir.Path("loud.wav"), dir.Path("quiet.wav"), "-o", dir.Path("out"),
              "--album", "--target-lufs", "-16", "--update-stored-figures", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> integrated;
  for (const char* name : {"loud.wav", "quiet.wav"}) {
    const std::string path = dir.Path(std::string("out/") + name);
    const std::string result = ReadFileBytes(path);
    const json measured = MeasureOf(path);
    ExpectBextIsMeasureOf(result, measured);
    ExpectPeakIsMeasureOf(result, measured);
    integrated.push_back(measured["source"]["integrated_lufs"].get<double>());
  }
  // Bringing each file to -16 separately would close the gap of about 12 LU; more than 10 must
  // remain, which leaves room for the curve to squeeze the two takes a little closer.
  EXPECT_GT(integrated[0] - integrated[1], 10) << "the takes kept their levels apart";
}

// Standard output has had its bytes before the figures are known.
TEST(StoredFigures, StandardOutputKeepsTheChunksWithALine) {
  ScratchDir dir;
  const std::string data = MusicSamples().substr(0, 4 * kRate);
  const Layout layout = BwfLayout(data, {}, false);
  // With levl before the samples the tail is empty, so head and data make the whole file.
  WriteFileBytes(dir.Path("take.wav"), layout.head + data);
  const Finished run =
      RunShell("$CLI convert " + ShellQuoted(dir.Path("take.wav")) +
               " - -a 300 --update-stored-figures > " + ShellQuoted(dir.Path("out.wav")));
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole output is compared, so a message that strayed into standard output would fail here
  // too.
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), layout.head + Mapped(data, LawAt(300)));
  EXPECT_NE(run.err.find("the bext chunk is left as it was: standard output cannot be rewritten"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// measure --json: each chunk that stores figures, what it says beside what
// the result at N measures; after --update-stored-figures the two agree.
TEST(StoredFiguresMeasure, ListsWhatEachChunkSaysAndWhatTheFileMeasures) {
  ScratchDir dir;
  const std::string data = MusicSamples();
  const Layout layout = BwfLayout(data, {}, true);
  WriteFileBytes(dir.Path("take.wav"), layout.head + data + layout.tail);
  const Finished before = RunCli({"measure", dir.Path("take.wav"), "--json", "-a", "400"});
  ASSERT_EQ(before.status, 0) << before.err;
  const json m = json::parse(before.out);
  // The names come in file order, with levl last because this layout puts it after the samples.
  EXPECT_EQ(m["stale_chunks"], json({"bext", "PEAK", "levl"}));
  const json& stored = m["stored_figures"];
  ASSERT_EQ(stored.size(), 3u) << stored;
  EXPECT_EQ(stored[0]["id"], "bext");
  // The head is the start of the file, so an offset found in it holds for the whole.
  EXPECT_EQ(stored[0]["offset"], BodyOf(layout.head, "bext"));
  EXPECT_EQ(stored[0]["says"], json({{"integrated_lufs", -23.0},
                                     {"loudness_range_lu", 5.2},
                                     {"true_peak_dbtp", -3.1},
                                     {"max_momentary_lufs", -15.4},
                                     {"max_short_term_lufs", -18.9}}));
  // Compared exactly: both places must give the one measurement made at N = 400.
  for (const char* key : {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                          "max_momentary_lufs", "max_short_term_lufs"})
    EXPECT_EQ(stored[0]["measures"][key], m["after"][key]) << key;
  // The second channel's entry from PeakBody: 0.5 of full scale is -6.02 dB, at frame 17.
  EXPECT_EQ(stored[1]["says"]["peaks"][1], json({{"sample_peak_dbfs", -6.02}, {"frame", 17}}));
  EXPECT_EQ(stored[1]["measures"]["sample_peak_dbfs_by_channel"],
            m["after"]["sample_peak_dbfs_by_channel"]);

  ASSERT_EQ(RunCli({"convert", dir.Path("take.wav"), dir.Path("out.wav"), "-a", "400",
                    "--update-stored-figures"})
                .status,
            0);
  // Measured without -a, so "measures" now describes the converted file itself, which its
  // rewritten chunks should match.
  const json after = MeasureOf(dir.Path("out.wav"));
  const json& bext = after["stored_figures"][0];
  for (const char* key : {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                          "max_momentary_lufs", "max_short_term_lufs"})
    EXPECT_NEAR(bext["says"][key].get<double>(), bext["measures"][key].get<double>(), 0.01 + 1e-9)
        << key;
  const json& peaks = after["stored_figures"][1];
  for (int c = 0; c < kChannels; ++c)
    EXPECT_NEAR(peaks["says"]["peaks"][c]["sample_peak_dbfs"].get<double>(),
                peaks["measures"]["sample_peak_dbfs_by_channel"][c].get<double>(), 0.01 + 1e-9);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// N = 100 leaves the samples, and so the stored figures, as they are.
TEST(StoredFiguresAtN100, NameNoChunk) {
  ScratchDir dir;
  // Two seconds of sound.
  const std::string data = MusicSamples().substr(0, 8 * kRate);
  const Layout layout = BwfLayout(data, {}, false);
  WriteFileBytes(dir.Path("take.wav"), layout.head + data);
  // Without -a the amount is 100.
  const Finished same = RunCli({"convert", dir.Path("take.wav"), dir.Path("same.wav")});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err.find(" chunk"), std::string::npos) << same.err;
  // The counterpart: one step up is enough to bring the warning, so the quiet run above is not
  // quiet merely because these chunks go unnoticed.
  const Finished louder =
      RunCli({"convert", dir.Path("take.wav"), dir.Path("louder.wav"), "-a", "101"});
  EXPECT_NE(louder.err.find("louder.wav: the bext chunk says -23.00 LUFS"), std::string::npos)
      << louder.err;
}

}  // namespace
}  // namespace tarnwell
