// AIFF, AIFF-C and Wave64 through the one walk: each converts as its WAVE
// twin does, sample for sample, with every other byte as it was; their
// headers, layouts and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "core/jobs/conversion.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/samples/codec.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using testing_support::Container;

// Stereo samples of the shape in WAVE's layout: loud integers, or floats
// that reach past full scale.
std::string TwinSamples(const SampleShape& shape, size_t frames, uint32_t seed) {
  const size_t count = frames * 2;
  if (!shape.isFloat) {
    // The count asked for is half the byte count, rounded up, and the resize then cuts the result
    // to the exact length: 1001 stereo frames of 24 bits are 6006 bytes, so 3003 are asked for.
    std::string bytes = LoudSamples((count * shape.bits / 8 + 1) / 2, seed);
    bytes.resize(count * shape.bits / 8);
    return bytes;
  }
  std::mt19937 random(seed);
  // Both float widths start from the same draws in double, and the 32-bit case narrows them. The
  // bytes are appended as the host holds them, which is WAVE's order on a little-endian host.
  std::uniform_real_distribution<double> any(-1.5, 1.5);
  std::string bytes;
  for (size_t k = 0; k < count; ++k) {
    const double x = any(random);
    if (shape.bits == 32) {
      const float f = static_cast<float>(x);
      bytes.append(reinterpret_cast<const char*>(&f), 4);
    } else {
      bytes.append(reinterpret_cast<const char*>(&x), 8);
    }
  }
  return bytes;
}

struct ContainerRow {
  const char* name;
  Container container;
  SampleShape shape;
  const char* compression;  // AIFF-C's type
  // Stereo samples take an even number of bytes, so an odd offset makes the SSND body odd: 8 + 5 +
  // 6006 = 6019 in Aiff24WithOffset, which puts a pad byte right after the samples.
  uint32_t offset;          // the SSND offset
};

// The shape's fields are bits, isFloat, bigEndian and signedBytes. The "sowt" rows are
// little-endian although their container is IFF, so the order has to come from the compression
// type and not from the container.
const ContainerRow kRows[] = {
    {"Aiff16", Container::kAiff, {16, false, true, true}, "", 0},
    {"Aiff24WithOffset", Container::kAiff, {24, false, true, true}, "", 5},
    {"Aiff8Signed", Container::kAiff, {8, false, true, true}, "", 0},
    {"Aiff32", Container::kAiff, {32, false, true, true}, "", 3},
    {"AiffCNone16", Container::kAiffC, {16, false, true, true}, "NONE", 4},
    {"AiffCTwos24", Container::kAiffC, {24, false, true, true}, "twos", 0},
    {"AiffCSowt16", Container::kAiffC, {16, false, false, true}, "sowt", 2},
    {"AiffCSowt24", Container::kAiffC, {24, false, false, true}, "sowt", 0},
    {"AiffCFl32", Container::kAiffC, {32, true, true, true}, "fl32", 0},
    {"AiffCFL32", Container::kAiffC, {32, true, true, true}, "FL32", 1},
    {"AiffCFl64", Container::kAiffC, {64, true, true, true}, "fl64", 0},
    {"AiffCFL64", Container::kAiffC, {64, true, true, true}, "FL64", 0},
    {"Wave64Pcm16", Container::kWave64, {16, false, false, false}, "", 0},
    {"Wave64Pcm24", Container::kWave64, {24, false, false, false}, "", 0},
    {"Wave64Float32", Container::kWave64, {32, true, false, false}, "", 0},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages; without
// it a failing row would be printed as raw bytes.
void PrintTo(const ContainerRow& row, std::ostream* os) {
  *os << row.name;
}

class ContainerConversion : public ::testing::TestWithParam<ContainerRow> {};

// The result keeps every byte but the samples; its samples, put in WAVE's
// layout, are those of the WAVE twin's result.
TEST_P(ContainerConversion, MapsAsTheWaveTwinAndKeepsEveryOtherByte) {
  const ContainerRow& row = GetParam();
  ScratchDir dir;
  // The twin keeps the width and the number type and differs only in layout, so both files hold
  // the same sample values and one law must give the same results.
  SampleShape twinShape = row.shape;
  twinShape.bigEndian = false;
  twinShape.signedBytes = false;
  // 1001 frames: an odd count, so that the bodies of 8- and 24-bit samples
  // are odd and padded.
  const std::string samples = TwinSamples(row.shape, 1001, 7);
  const Built twin = BuildFile(Container::kWave, twinShape, "", samples, 48000, 0);
  const Built file =
      BuildFile(row.container, row.shape, row.compression, samples, 48000, row.offset);
  WriteFileBytes(dir.Path("twin.wav"), twin.bytes);
  WriteFileBytes(dir.Path("file"), file.bytes);
  ScriptedHost twinHost, fileHost;
  // An ASSERT, because a twin that did not convert would leave nothing to compare the other file
  // with.
  ASSERT_EQ(ConvertFile(dir.Path("twin.wav"), dir.Path("twin-out.wav"), LawAt(400), twinHost,
                        ShapeRules::kEveryShape)
                .ending,
            RunOutcome::kCompleted);
  const Outcome outcome =
      ConvertFile(dir.Path("file"), dir.Path("out"), LawAt(400), fileHost, ShapeRules::kEveryShape);
  // The shape's problem is printed so that a row that is refused says why.
  ASSERT_EQ(outcome.ending, RunOutcome::kCompleted) << static_cast<int>(outcome.shape.problem);
  const std::string twinResult = ReadFileBytes(dir.Path("twin-out.wav"));
  const std::string result = ReadFileBytes(dir.Path("out"));
  // Checked first and fatally: substr throws when it starts past the end, so a short result would
  // end in an exception and not in a clear failure.
  ASSERT_EQ(result.size(), file.bytes.size());
  // The bytes before the samples take in the container's header, the chunks in front, the sound
  // chunk's own header and, in AIFF, the offset bytes.
  EXPECT_EQ(result.substr(0, file.samplesAt), file.bytes.substr(0, file.samplesAt));
  // From here on come any padding of the sound chunk and the chunk after it, so a sample run that
  // is one byte too long shows up.
  const size_t end = file.samplesAt + file.samplesSize;
  EXPECT_EQ(result.substr(end), file.bytes.substr(end));
  const std::string mapped = twinResult.substr(twin.samplesAt, twin.samplesSize);
  // Guards the test itself: if the law left the samples as they were, a plain copy of the file
  // would pass the comparison below.
  ASSERT_NE(mapped, samples) << "the law changes these samples";
  const std::string resultSamples = result.substr(file.samplesAt, file.samplesSize);
  const bool relaid = row.container != Container::kWave64;
  // Relaid undoes itself, so the one call brings the result back to WAVE's layout; Wave64 is
  // already in it. Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of a failure
  // message.
  EXPECT_TRUE((relaid ? Relaid(resultSamples, row.shape) : resultSamples) == mapped);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// holds for the names in kRows.
INSTANTIATE_TEST_SUITE_P(Layouts, ContainerConversion, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What each COMM chunk says: sizes rounded up to whole bytes, the valid bits
// kept, the layout of the samples, the rate rounded.
TEST(CommonChunk, ReadsEachCompressionAndSize) {
  struct Case {
    uint16_t bits;
    const char* compression;  // nullptr: AIFF
    double rate;
    int containerBits;
    SampleEncoding encoding;
    ByteOrder order;
    uint32_t expectedRate;
  };
  // 12 bits take a 16-bit container and 20 bits a 24-bit one, while validBits stays 12 and 20. The
  // last two rates pin the rounding: 11025.4 goes down to 11025, and the half in 11024.5 goes up
  // to 11025.
  const Case cases[] = {
      {16, nullptr, 44100, 16, SampleEncoding::kInteger, ByteOrder::kBig, 44100},
      {12, nullptr, 8000, 16, SampleEncoding::kInteger, ByteOrder::kBig, 8000},
      {20, "NONE", 96000, 24, SampleEncoding::kInteger, ByteOrder::kBig, 96000},
      {24, "sowt", 48000, 24, SampleEncoding::kInteger, ByteOrder::kLittle, 48000},
      {32, "fl32", 22050, 32, SampleEncoding::kFloat, ByteOrder::kBig, 22050},
      {64, "FL64", 11025.4, 64, SampleEncoding::kFloat, ByteOrder::kBig, 11025},
      {8, nullptr, 11024.5, 8, SampleEncoding::kInteger, ByteOrder::kBig, 11025},
  };
  for (const Case& c : cases) {
    // A null compression does two things: the body is built without a type, and the reader is told
    // that it is plain AIFF.
    const std::string body = Common(2, 10, c.bits, c.rate, c.compression ? c.compression : "");
    const FormatReading reading = ReadCommonChunk(
        reinterpret_cast<const unsigned char*>(body.data()), body.size(), c.compression != nullptr);
    ASSERT_TRUE(reading.format) << c.bits << " " << static_cast<int>(reading.refusal.problem);
    EXPECT_EQ(reading.format->containerBits, c.containerBits) << c.bits;
    EXPECT_EQ(reading.format->validBits,
              c.encoding == SampleEncoding::kFloat ? c.containerBits : c.bits);
    EXPECT_EQ(reading.format->encoding, c.encoding) << c.bits;
    EXPECT_EQ(reading.format->order, c.order) << c.bits;
    EXPECT_EQ(reading.format->rate, c.expectedRate) << c.rate;
    // Two channels of whole containers: the 20-bit row gives 2 * 24 / 8 = 6 bytes, not 5.
    EXPECT_EQ(reading.format->blockAlign, 2 * c.containerBits / 8);
    EXPECT_TRUE(reading.format->signedBytes);
  }
}

TEST(CommonChunk, RefusesWhatIsNotRead) {
  struct Case {
    const char* name;
    std::string body;
    bool compressed;
    ShapeProblem problem;
  };
  // Each body has one thing wrong, so the problem reported can only be that one. An AIFF body
  // needs 18 bytes and the first is cut to 17; the second has all 18 but is read as AIFF-C, which
  // needs a type after them. 1e12 is a valid extended number but does not fit in 32 bits.
  const Case cases[] = {
      {"AiffShort", Common(2, 10, 16, 44100, "").substr(0, 17), false,
       ShapeProblem::kCommonTooShort},
      {"AiffCWithoutItsType", Common(2, 10, 16, 44100, ""), true, ShapeProblem::kCommonTooShort},
      {"MuLaw", Common(2, 10, 16, 44100, "ulaw"), true, ShapeProblem::kCompression},
      {"RateZero", Common(2, 10, 16, 0, ""), false, ShapeProblem::kRateRange},
      {"RateBeyond32Bits", Common(2, 10, 16, 1e12, ""), false, ShapeProblem::kRateRange},
      {"FortyBits", Common(2, 10, 40, 44100, ""), false, ShapeProblem::kIntegerBits},
      {"NoChannels", Common(0, 10, 16, 44100, ""), false, ShapeProblem::kChannels},
  };
  for (const Case& c : cases) {
    const FormatReading reading = ReadCommonChunk(
        reinterpret_cast<const unsigned char*>(c.body.data()), c.body.size(), c.compressed);
    EXPECT_FALSE(reading.format) << c.name;
    EXPECT_EQ(reading.refusal.problem, c.problem) << c.name;
  }
}

TEST(ExtendedNumbers, ReadAsTheirValue) {
  // Each rate is exact in a double and in the extended form, so the comparison needs no tolerance.
  // 22050.5 tests the bits below one, and 4294967295 is the largest 32-bit value.
  for (const double rate : {1.0, 8000.0, 44100.0, 48000.0, 192000.0, 22050.5, 4294967295.0}) {
    const std::string bytes = Extended(rate);
    EXPECT_EQ(ExtendedValue(reinterpret_cast<const unsigned char*>(bytes.data())), rate);
  }
  // Written by hand, since Extended takes no negative rate. 0xC00E is the sign bit with exponent
  // 0x400E, which is 15 above the bias, and the mantissa's top 16 bits, 0xAC44, are 44100.
  const unsigned char negative[10] = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ExtendedValue(negative), -44100.0);
}

// The one reader of words: each order, each width.
TEST(ByteOrders, ReadAndWriteEachWidth) {
  // All eight bytes differ, so a word read in the wrong order, or from the wrong place, can't
  // match by chance.
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(Word16At(bytes, ByteOrder::kLittle), 0x0201);
  EXPECT_EQ(Word16At(bytes, ByteOrder::kBig), 0x0102);
  EXPECT_EQ(Word32At(bytes, ByteOrder::kLittle), 0x04030201u);
  EXPECT_EQ(Word32At(bytes, ByteOrder::kBig), 0x01020304u);
  EXPECT_EQ(Word64At(bytes, ByteOrder::kLittle), 0x0807060504030201u);
  EXPECT_EQ(Word64At(bytes, ByteOrder::kBig), 0x0102030405060708u);
  unsigned char out[4] = {};
  PutWord<4>(out, 0x0A0B0C0D, ByteOrder::kBig);
  EXPECT_EQ(Word32At(out, ByteOrder::kBig), 0x0A0B0C0Du);
  // Writes over the big-endian word, so the first byte must change from 0x0A to the low byte 0x0D.
  PutWord<4>(out, 0x0A0B0C0D, ByteOrder::kLittle);
  EXPECT_EQ(out[0], 0x0D);
}

// Another layout is put in WAVE's and back by one call.
TEST(SampleLayouts, SwapIntoWaveLayoutAndBack) {
  SampleFormat big;
  big.containerBits = 24;
  big.order = ByteOrder::kBig;
  // Two samples, so that reversing the whole buffer at once would fail: it would put 0xEF first,
  // where 0x56 is expected.
  unsigned char bytes[6] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
  SwapLayout(bytes, sizeof bytes, big);
  const unsigned char wave[6] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB};
  EXPECT_EQ(std::memcmp(bytes, wave, 6), 0);
  SwapLayout(bytes, sizeof bytes, big);
  EXPECT_EQ(bytes[0], 0x12);
  SampleFormat signedBytes;
  signedBytes.containerBits = 8;
  signedBytes.signedBytes = true;
  unsigned char eight[3] = {0x00, 0x7F, 0x80};  // 0, +127, -128
  SwapLayout(eight, 3, signedBytes);
  EXPECT_EQ(eight[0], 0x80);
  EXPECT_EQ(eight[1], 0xFF);
  EXPECT_EQ(eight[2], 0x00);
  // A default SampleFormat stands for WAVE's own 16-bit layout here, and its bytes must come
  // through untouched.
  SampleFormat wave16;
  unsigned char same[2] = {1, 2};
  SwapLayout(same, 2, wave16);
  EXPECT_EQ(same[0], 1);
}

// Wave64 sizes count the 24-byte header; bodies are padded to 8 bytes; ids
// are the chunk's GUID.
TEST(Wave64Walk, SizesCountTheHeaderAndPadToEight) {
  ChunkWalker walker;
  walker.UseLayout(ChunkLayout::kWave64);
  EXPECT_EQ(walker.HeaderBytes(), 24u);
  // The size says 37 for a 13-byte body; 37 rounds up to 40, hence 3 bytes of padding.
  const std::string data = Wave64Guid("data") + Le64(24 + 13);
  const ChunkHeader chunk = walker.Next(reinterpret_cast<const unsigned char*>(data.data()));
  EXPECT_EQ(chunk.size, 13u);
  EXPECT_EQ(chunk.padBytes, 3u);
  EXPECT_EQ(chunk.role, ChunkRole::kData);
  // The first four bytes still read "data", so the role has to be decided on the whole 16-byte
  // GUID.
  std::string foreign = Wave64Guid("data") + Le64(24 + 16);
  foreign[10] = 'x';  // another GUID that starts with "data"
  EXPECT_EQ(walker.Next(reinterpret_cast<const unsigned char*>(foreign.data())).role,
            ChunkRole::kOther);
  // A size of 3 is less than the header it should include. Subtracting 24 from it without a check
  // would wrap to a huge unsigned number; the body must come out empty, with the role still known.
  const std::string tiny = Wave64Guid("fmt ") + Le64(3);
  const ChunkHeader small = walker.Next(reinterpret_cast<const unsigned char*>(tiny.data()));
  EXPECT_EQ(small.size, 0u);
  EXPECT_EQ(small.role, ChunkRole::kFormat);
}

TEST(IffWalk, SizesAreBigEndianAndOddBodiesPadded) {
  ChunkWalker walker;
  walker.UseLayout(ChunkLayout::kIff);
  // Read in the wrong order, this size would be 0x03000100, an even number, so both the size and
  // the pad byte would be wrong.
  const std::string sound = "SSND" + Be32(0x00010003);
  const ChunkHeader chunk = walker.Next(reinterpret_cast<const unsigned char*>(sound.data()));
  EXPECT_EQ(chunk.size, 0x00010003u);
  EXPECT_EQ(chunk.padBytes, 1u);
  EXPECT_EQ(chunk.role, ChunkRole::kData);
  const std::string common = "COMM" + Be32(18);
  EXPECT_EQ(walker.Next(reinterpret_cast<const unsigned char*>(common.data())).role,
            ChunkRole::kFormat);
  // "fmt " names the format chunk in RIFF but has no such meaning in IFF, so the ids must be
  // looked up by layout.
  const std::string wave = "fmt " + Be32(16);
  EXPECT_EQ(walker.Next(reinterpret_cast<const unsigned char*>(wave.data())).role,
            ChunkRole::kOther);
}

// The window's rules take no other container: refused for its header, the
// destination never written.
TEST(ContainersUnderWindowRules, AreRefusedForTheirHeader) {
  const SampleShape shape{16, false, true, true};
  const std::string samples = LoudSamples(400, 3);
  for (const Container container : {Container::kAiff, Container::kAiffC, Container::kWave64}) {
    ScratchDir dir;
    SampleShape layout = shape;
    layout.bigEndian = container != Container::kWave64;
    // "NONE" is passed for all three, but BuildFile writes it only into AIFF-C. That is a type the
    // reader accepts under the wider rules, so the refusal comes from the container alone.
    WriteFileBytes(dir.Path("file"), BuildFile(container, layout, "NONE", samples, 44100, 0).bytes);
    ScriptedHost host;
    const Outcome outcome =
        ConvertFile(dir.Path("file"), dir.Path("out"), LawAt(200), host, ShapeRules::kWindow);
    EXPECT_EQ(outcome.ending, RunOutcome::kFailed);
    EXPECT_EQ(outcome.reason, Reason::kBadHeader);
    EXPECT_FALSE(PathExists(dir.Path("out")));
  }
}

// A refused COMM chunk is refused as a format chunk is; nothing is written.
TEST(ContainerRefusals, UnknownCompressionLeavesNoDestination) {
  ScratchDir dir;
  // Built by hand, with 40 bytes of sound for the 10 stereo 16-bit frames that COMM declares, so
  // that the compression type is the one thing to refuse.
  const std::string file = Form(IffChunk("COMM", Common(2, 10, 16, 44100, "ulaw")) +
                                    IffChunk("SSND", SoundBody(std::string(40, '\x11'), 0)),
                                true);
  WriteFileBytes(dir.Path("file.aifc"), file);
  ScriptedHost host;
  const Outcome outcome = ConvertFile(dir.Path("file.aifc"), dir.Path("out"), LawAt(200), host,
                                      ShapeRules::kEveryShape);
  EXPECT_EQ(outcome.reason, Reason::kShape);
  EXPECT_EQ(outcome.shape.problem, ShapeProblem::kCompression);
  // Fatal, since the next line reads through the optional fields.
  ASSERT_TRUE(outcome.shape.fields);
  EXPECT_EQ(outcome.shape.fields->compression, "ulaw");
  EXPECT_FALSE(PathExists(dir.Path("out")));
}

// A sound chunk whose offset runs past its body holds no samples: the whole
// file is copied as it is.
TEST(ContainerEdges, OffsetPastTheSoundChunkIsCopied) {
  ScratchDir dir;
  // The offset says 1000, but only 12 bytes follow the two fields: the 3 stereo 16-bit frames that
  // COMM declares.
  std::string sound = Be32(1000) + Be32(0) + std::string(12, '\x33');
  const std::string file = Form(IffChunk("COMM", Common(2, 3, 16, 44100, "")) +
                                    IffChunk("SSND", sound) + IffChunk("LAST", "x"),
                                false);
  WriteFileBytes(dir.Path("file.aiff"), file);
  ScriptedHost host;
  // The run must complete and not refuse the file, even under a law that changes samples in the
  // tests above.
  ASSERT_EQ(
      ConvertFile(dir.Path("file.aiff"), dir.Path("out"), LawAt(400), host, ShapeRules::kEveryShape)
          .ending,
      RunOutcome::kCompleted);
  // The comparison covers the last chunk too, whose one-byte body has a pad byte that must also
  // survive the copy.
  EXPECT_TRUE(ReadFileBytes(dir.Path("out")) == file);
}

}  // namespace
}  // namespace tarnwell
