// The --any-format conversion over every chunk layout that matters: sample
// formats, extensible and RF64 headers well and badly formed, cut-off
// bodies, and that a refused file leaves no destination.
#include "core/jobs/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/law/sample_laws.h"
#include "core/riff/chunk_walker.h"
#include "core/run/read_ahead.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// Low half first, so that the eight bytes come out little-endian, as the two Le32 halves do on
// their own.
std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

// A plain format body with the block align and bits given.
std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
  // Sixteen bytes: the tag, the channels, the rate, the bytes per second, the block align and the
  // bits. The bytes per second follow from the align given: 48000 Hz with an align of 6 gives
  // 288000. A row with a wrong align therefore still agrees with itself in this field.
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

// Works out the align for packed samples, multiplying before it divides: two channels of 24 bits
// give 2 * 24 / 8 = 6. Rows that need another align, such as 12 bits in two-byte containers, use
// the longer overload.
std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return Format(tag, channels, rate, bits, static_cast<uint16_t>(channels * bits / 8));
}

// Holds zero bytes from its first one on, so it must be appended with its length of 14; read as a
// C string it would be empty.
const char kGuidTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

// `extra` is only the number written in the header. The body is 40 bytes whatever it says: 16 of
// plain format, 2 for `extra` itself, then 2 + 4 + 2 + 14 = 22, which is the default. Passing 10
// makes a header that claims less than it holds.
std::string Extensible(uint16_t subtag, uint16_t channels, uint16_t bits, uint16_t valid,
                       uint16_t extra = 22) {
  return Format(0xFFFE, channels, 48000, bits) + Le16(extra) + Le16(valid) + Le32(0x3F) +
         Le16(subtag) + std::string(kGuidTail, 14);
}

// The fixed part, 28 bytes. `entries` is only the count: a caller that wants table entries appends
// them itself, four bytes of chunk id and eight of size for each.
std::string Ds64Body(uint64_t riff, uint64_t data, uint64_t samples, uint32_t entries = 0) {
  return Le64(riff) + Le64(data) + Le64(samples) + Le32(entries);
}

// The outer 32-bit size is FF FF FF FF, so the real sizes must come from a ds64 chunk, which the
// caller puts first in `chunks`, or leaves out to get a refusal.
std::string Rf64(const std::string& chunks, const char* tag = "RF64") {
  return std::string(tag) + Le32(0xFFFFFFFF) + "WAVE" + chunks;
}

// LoudSamples counts in 16-bit samples, so the count is rounded up and the spare byte cut off: 5
// bytes take 3 samples, less one byte.
std::string Bytes(size_t count, uint32_t seed) {
  std::string bytes = LoudSamples((count + 1) / 2, seed);
  bytes.resize(count);
  return bytes;
}

// Every whole sample of [from, from + length) through the exact law (a
// logarithm per sample, not the run's table); the rest as it is.
std::string MappedAt(std::string bytes, size_t from, size_t length, SampleEncoding encoding,
                     int bits, double n) {
  // Both laws come from the same gain, so a caller picks between them by encoding alone. This is
  // the independent reckoning the converted files are held against.
  const GainLaw law = LawAt(n);
  const FloatLaw real(law);
  // The cap keeps the 64 bits of a double, a width that only float rows have, from reaching
  // IntegerLaw.
  const IntegerLaw integer(law, std::min(bits, 32));  // used for integer samples only
  const size_t size = static_cast<size_t>(bits / 8);
  // Stops before a sample that would run past the end: with 3-byte samples and a length of 10,
  // three are mapped and the tenth byte stays as it was.
  for (size_t j = from; j + size <= from + length; j += size) {
    char* at = bytes.data() + j;
    if (encoding == SampleEncoding::kFloat) {
      if (bits == 32) {
        float x;
        // Copied out and back with memcpy because a sample can start at any byte of the string,
        // where reading through a float pointer would not be allowed.
        std::memcpy(&x, at, 4);
        const float y = static_cast<float>(real.Map(x));
        std::memcpy(at, &y, 4);
      } else {
        double x;
        std::memcpy(&x, at, 8);
        const double y = real.Map(x);
        std::memcpy(at, &y, 8);
      }
      continue;
    }
    uint64_t raw = 0;
    // Gathers the bytes from the last to the first, so 01 02 03 becomes 0x030201. The unsigned
    // cast keeps a byte of 80 or more from filling the upper bits with ones. The sign is not
    // extended here; MapRaw gets the raw bits.
    for (size_t k = size; k-- > 0;) raw = raw << 8 | static_cast<unsigned char>(at[k]);
    // Eight-bit wave samples are unsigned with silence at 80. Flipping the top bit turns them into
    // two's complement, 80 to 00 and FF to 7F, and the same flip after the law turns them back.
    if (bits == 8) raw ^= 0x80;
    uint64_t r = static_cast<uint64_t>(integer.MapRaw(static_cast<int64_t>(raw)));
    if (bits == 8) r ^= 0x80;
    // Writes the low `size` bytes, lowest first, so whatever the law leaves in the bits above the
    // sample is dropped.
    for (size_t k = 0; k < size; ++k) at[k] = static_cast<char>(r >> (8 * k));
  }
  return bytes;
}

// One row of the table: a whole input file and what must become of it. A row without a refusal
// must complete, with the bytes outside the mapped range unchanged.
struct Layout {
  // Also the test's name in gtest, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* name;
  std::string source;
  // Completed runs: where the mapped samples lie, and their format.
  size_t mapFrom = 0;
  // In bytes. It leaves out every chunk after the samples, since those must be copied as they are.
  size_t mapLength = 0;
  SampleEncoding encoding = SampleEncoding::kInteger;
  // The width of the container, not the valid bits: 24 valid bits in 32 are mapped as 32.
  int bits = 16;
  // Refused runs: why. They leave no destination.
  std::optional<ShapeProblem> refusal = std::nullopt;
};

// The conversion and the expected bytes must use the same gain, so both take it from here.
constexpr double kN = 250;

// Builds the completed rows first, then the refused ones. In a completed row `head` ends right
// after the data chunk's size field, which makes head.size() the offset of the first sample. That
// is why the data chunk is put together by hand there and not with Chunk.
std::vector<Layout> Layouts() {
  std::vector<Layout> rows;
  // The literal is appended as a C string and so gives only its four letters; the zero byte added
  // after it makes up the five bytes the size states.
  const std::string list = Chunk("LIST", "INFOISFT" + Le32(5) + "test\0" + std::string(1, 0));
  const std::string bext = Chunk("bext", std::string(603, 'b'));  // odd: a pad byte follows
  {
    const std::string data = Bytes(6 * 1000, 1);
    const std::string head = Riff(bext + Chunk("fmt ", Format(1, 2, 48000, 24)) + list) + "data" +
                             Le32(static_cast<uint32_t>(data.size()));
    // The iXML chunk lies past the mapped range, so a run that changed or dropped it would fail
    // the comparison.
    rows.push_back({"Pcm24WithBextAndList", head + data + Chunk("iXML", "<x/>"), head.size(),
                    data.size(), SampleEncoding::kInteger, 24});
  }
  for (int bits : {8, 16, 32}) {
    // 333 frames of five channels. At 8 bits that is 1665 bytes, an odd length, and the file ends
    // there without a pad byte.
    const std::string data = Bytes(static_cast<size_t>(bits / 8 * 5 * 333), 2);
    const std::string head = Riff(Chunk("fmt ", Format(1, 5, 22050, static_cast<uint16_t>(bits)))) +
                             "data" + Le32(static_cast<uint32_t>(data.size()));
    rows.push_back({bits == 8    ? "Pcm8"
                    : bits == 16 ? "Pcm16FiveChannels"
                                 : "Pcm32",
                    head + data, head.size(), data.size(), SampleEncoding::kInteger, bits});
  }
  for (int bits : {32, 64}) {
    std::string data;
    for (int k = 0; k < 3000; ++k) {
      // The peak of 1.3 takes part of the wave beyond full scale, so the float law is also tried
      // on samples above 1 and below -1.
      const double x = 1.3 * std::sin(k * 0.01);
      const float f = static_cast<float>(x);
      data += bits == 32 ? std::string(reinterpret_cast<const char*>(&f), 4)
                         : std::string(reinterpret_cast<const char*>(&x), 8);
    }
    const std::string head = Riff(Chunk("fmt ", Format(3, 1, 96000, static_cast<uint16_t>(bits))) +
                                  Chunk("fact", Le32(3000))) +
                             "data" + Le32(static_cast<uint32_t>(data.size()));
    rows.push_back({bits == 32 ? "Float32Mono" : "Float64Mono", head + data, head.size(),
                    data.size(), SampleEncoding::kFloat, bits});
  }
  {
    // 24 valid bits in 32-bit containers, six channels: mapped as 32-bit.
    const std::string data = Bytes(4 * 6 * 400, 3);
    const std::string head = Riff(Chunk("fmt ", Extensible(1, 6, 32, 24))) + "data" +
                             Le32(static_cast<uint32_t>(data.size()));
    rows.push_back({"ExtensibleSixChannels", head + data, head.size(), data.size(),
                    SampleEncoding::kInteger, 32});
  }
  {
    // Only its size is used, for the header: 4 * 2 * 100 = 800 bytes. The 200 floats below fill
    // exactly that.
    const std::string data = Bytes(4 * 2 * 100, 4);
    const std::string head = Riff(Chunk("fmt ", Extensible(3, 2, 32, 32))) + "data" +
                             Le32(static_cast<uint32_t>(data.size()));
    std::string floats;
    for (int k = 0; k < 200; ++k) {
      const float f = static_cast<float>(std::cos(k * 0.1));
      floats += std::string(reinterpret_cast<const char*>(&f), 4);
    }
    rows.push_back(
        {"ExtensibleFloat", head + floats, head.size(), floats.size(), SampleEncoding::kFloat, 32});
  }
  {
    // 64-bit sizes from ds64; the headers keep FF FF FF FF.
    const std::string data = Bytes(6 * 500, 5);
    // The ds64 chunk states 3000 bytes and 500 frames of 6 bytes, while the data chunk's own size
    // field says nothing usable.
    const std::string chunks = Chunk("ds64", Ds64Body(0, data.size(), 500)) +
                               Chunk("fmt ", Format(1, 2, 48000, 24)) + "data" + Le32(0xFFFFFFFF);
    for (const char* tag : {"RF64", "BW64"}) {
      const std::string head = Rf64(chunks, tag);
      // The chunk after the samples shows that the 64-bit size was used: a run that went on to the
      // end of the file would map the JUNK bytes too.
      rows.push_back({tag, head + data + Chunk("JUNK", "tail"), head.size(), data.size(),
                      SampleEncoding::kInteger, 24});
    }
    // The ds64 size counts, not what follows it: the rest is a chunk of its own.
    const std::string shortHead =
        Rf64(Chunk("ds64", Ds64Body(0, 600, 100)) + Chunk("fmt ", Format(1, 2, 48000, 24)) +
             "data" + Le32(0xFFFFFFFF));
    // 600 bytes are 100 frames of 6 bytes, the count ds64 gives.
    rows.push_back({"Rf64DataSizeFromDs64", shortHead + data.substr(0, 600) + Chunk("JUNK", "x"),
                    shortHead.size(), 600, SampleEncoding::kInteger, 24});
    // A data size beyond the file: converted to the real end, a lone byte kept.
    const std::string cutHead =
        Rf64(Chunk("ds64", Ds64Body(0, uint64_t{1} << 40, 0)) +
             Chunk("fmt ", Format(1, 2, 48000, 24)) + "data" + Le32(0xFFFFFFFF));
    rows.push_back({"Rf64SizesBeyondTheFile", cutHead + data.substr(0, 3001), cutHead.size(), 3000,
                    SampleEncoding::kInteger, 24});
    // A ds64 table entry gives another chunk's size.
    const std::string tableHead =
        Rf64(Chunk("ds64", Ds64Body(0, 300, 50, 1) + "JUNK" + Le64(6)) + "JUNK" + Le32(0xFFFFFFFF) +
             "abcdef" + Chunk("fmt ", Format(1, 2, 48000, 24)) + "data" + Le32(0xFFFFFFFF));
    // The JUNK chunk's own size is FF FF FF FF, so without the entry's 6 the walk could not step
    // over "abcdef" to find the format. The samples are 300 bytes, 50 frames.
    rows.push_back({"Rf64TableEntry", tableHead + data.substr(0, 300), tableHead.size(), 300,
                    SampleEncoding::kInteger, 24});
  }
  {
    // Streamed: FF FF FF FF in a plain RIFF file means as far as the file goes.
    const std::string data = Bytes(6 * 100, 6);
    // The second argument is the RIFF size. Nothing may follow the samples in such a file, as it
    // would be taken for more of them.
    const std::string head =
        Riff(Chunk("fmt ", Format(1, 2, 48000, 24)), 0xFFFFFFFF) + "data" + Le32(0xFFFFFFFF);
    rows.push_back(
        {"StreamedRiff", head + data, head.size(), data.size(), SampleEncoding::kInteger, 24});
  }
  // Adds a row that must be refused. A well-formed data chunk follows the chunk in question, so
  // that chunk, or its absence when it is empty, is the reason for the refusal. The mapped range
  // stays empty.
  const auto refused = [&rows](const char* name, const std::string& before,
                               const std::string& refusedChunk, ShapeProblem why) {
    const std::string source = before + refusedChunk + Chunk("data", Bytes(1200, 7));
    rows.push_back({name, source, 0, 0, SampleEncoding::kInteger, 16, why});
  };
  const std::string riff = Riff("");
  // A body of 18 bytes that has the extensible tag but states no extra bytes and holds none.
  refused("ExtensibleWithoutItsPart", riff, Chunk("fmt ", Format(0xFFFE, 2, 48000, 24) + Le16(0)),
          ShapeProblem::kExtensibleTooShort);
  // The body has its full 40 bytes, but states 10 extra ones in place of 22; the stated number is
  // what counts.
  refused("ExtensibleShortExtra", riff, Chunk("fmt ", Extensible(1, 2, 24, 24, 10)),
          ShapeProblem::kExtensibleTooShort);
  refused("ExtensibleAdpcm", riff, Chunk("fmt ", Extensible(2, 2, 16, 16)), ShapeProblem::kTag);
  {
    std::string body = Extensible(1, 2, 24, 24);
    // Byte 30 lies in the fixed tail, which starts at byte 26, so the subtag before it still reads
    // 1 and only the rest of the identifier is foreign.
    body[30] = 'X';
    refused("ExtensibleForeignGuid", riff, Chunk("fmt ", body), ShapeProblem::kSubformat);
  }
  refused("ExtensibleValidBitsBeyondContainer", riff, Chunk("fmt ", Extensible(1, 2, 16, 20)),
          ShapeProblem::kValidBits);
  // Two channels of 24 bits need an align of 6, not 8.
  refused("BlockAlignWrong", riff, Chunk("fmt ", Format(1, 2, 48000, 24, 8)),
          ShapeProblem::kBlockAlign);
  // An align of 4 suits two channels in two-byte containers, so the refusal has to name the bits
  // and not the align.
  refused("TwelveBits", riff, Chunk("fmt ", Format(1, 2, 48000, 12, 4)),
          ShapeProblem::kIntegerBits);
  refused("SixteenBitFloat", riff, Chunk("fmt ", Format(3, 2, 48000, 16)),
          ShapeProblem::kFloatBits);
  refused("NoChannels", riff, Chunk("fmt ", Format(1, 0, 48000, 16, 0)), ShapeProblem::kChannels);
  // The align, 65 * 16 / 8 = 130, agrees with the rest of the header, which leaves the number of
  // channels as the reason.
  refused("SixtyFiveChannels", riff, Chunk("fmt ", Format(1, 65, 48000, 16)),
          ShapeProblem::kChannels);
  refused("RateZero", riff, Chunk("fmt ", Format(1, 2, 0, 16)), ShapeProblem::kRateZero);
  // The first twelve bytes stop before the align and the bits.
  refused("FormatOfTwelveBytes", riff, Chunk("fmt ", Format(1, 2, 48000, 16).substr(0, 12)),
          ShapeProblem::kFormatTooShort);
  // Only the chunk's header is written. The data chunk behind it is 1208 bytes long, so 300 bytes
  // could be read, and the stated size itself must be refused.
  refused("FormatOf300Bytes", riff, "fmt " + Le32(300), ShapeProblem::kFormatTooLarge);
  refused("DataBeforeFormat", riff, "", ShapeProblem::kDataBeforeFormat);
  const std::string rf64 = Rf64("");
  refused("Rf64WithoutDs64", rf64, "", ShapeProblem::kDs64NotFirst);
  refused("Rf64ShortDs64", rf64, Chunk("ds64", std::string(20, '\0')), ShapeProblem::kDs64TooShort);
  // Five entries would take 60 bytes, but only four bytes follow the fixed part.
  refused("Rf64TableBeyondItsChunk", rf64, Chunk("ds64", Ds64Body(0, 10, 0, 5) + "JUNK"),
          ShapeProblem::kDs64TableOverrun);
  // States a mebibyte that the file does not hold; the answer must be that the chunk is too large,
  // not that the file ended early.
  refused("Rf64Ds64OfAMebibyte", rf64, "ds64" + Le32(1 << 20), ShapeProblem::kDs64TooLarge);
  return rows;
}

class AnyFormatLayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(AnyFormatLayoutTest, ConvertsOrRefusesAsTheLayoutDemands) {
  const Layout& layout = GetParam();
  ScratchDir dir;
  const std::string source = dir.Path("in.wav");
  const std::string destination = dir.Path("out.wav");
  WriteFileBytes(source, layout.source);
  ScriptedHost host;
  const Outcome outcome =
      ConvertFile(source, destination, LawAt(kN), host, ShapeRules::kEveryShape);
  const ShapeProblem refusal = outcome.shape.problem;
  const std::string written = ReadFileBytes(destination);
  // A count of the handles still open: a run must close what it opened whether it converts or
  // refuses.
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  EXPECT_FALSE(host.visible);
  if (!layout.refusal) {
    EXPECT_EQ(outcome, RunOutcome::kCompleted);
    // gtest evaluates the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
    EXPECT_EQ(refusal, ShapeProblem::kNone);
    // Stops here on a wrong length. The contents are then compared inside EXPECT_TRUE, so that a
    // difference does not print both files.
    ASSERT_EQ(written.size(), layout.source.size());
    EXPECT_TRUE(written == MappedAt(layout.source, layout.mapFrom, layout.mapLength,
                                    layout.encoding, layout.bits, kN));
    return;
  }
  EXPECT_EQ(outcome, RunOutcome::kFailed);
  EXPECT_EQ(host.boxes, std::vector<std::string>{Said(Reason::kShape)});
  EXPECT_EQ(refusal, *layout.refusal);
  EXPECT_FALSE(PathExists(destination)) << "a stub was left";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AnyFormatLayoutTest, testing::ValuesIn(Layouts()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit stereo 44.1 kHz file comes out exactly as the designed run writes it.
TEST(AnyFormatConversion, DesignedFileComesOutAsTheDesignedRunWritesIt) {
  ScratchDir dir;
  const std::string source = dir.Path("in.wav");
  // An odd number of samples, so the last stereo frame is only half there.
  WriteFileBytes(source, Riff(Chunk("fmt ", FmtBody()) + Chunk("data", LoudSamples(200001)) +
                              Chunk("LIST", "INFO")));
  for (double n : {50.0, 100.0, 300.0, 3200.0}) {
    ScriptedHost designedHost, anyHost;
    GainLaw designedLaw, anyLaw;
    ASSERT_EQ(
        ConvertFile(source, dir.Path("designed.wav"), LawAt(n), designedHost, ShapeRules::kWindow),
        RunOutcome::kCompleted);
    ASSERT_EQ(ConvertFile(source, dir.Path("any.wav"), LawAt(n), anyHost, ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
    EXPECT_TRUE(ReadFileBytes(dir.Path("designed.wav")) == ReadFileBytes(dir.Path("any.wav")));
    // The host must also be told the same things in the same order, not just get the same file.
    EXPECT_EQ(anyHost.statuses, designedHost.statuses);
    EXPECT_EQ(anyHost.bars, designedHost.bars);
  }
}

TEST(AnyFormatConversion, CancelKeepsTheBlocksWritten) {
  ScratchDir dir;
  // 360000 bytes, more than five blocks, so plenty is left to convert when the cancel comes.
  const std::string data = Bytes(6 * 60000, 9);
  const std::string head = Riff(Chunk("fmt ", Format(1, 2, 48000, 24))) + "data" +
                           Le32(static_cast<uint32_t>(data.size()));
  WriteFileBytes(dir.Path("in.wav"), head + data);
  // Blocks hold whole frames: 65532 bytes of 6-byte frames.
  const size_t kept = head.size() + 2 * 65532;
  // Cancel is pressed at the first pump after two blocks reached the
  // destination (input also runs between the reads ahead).
  ScriptedHost host;
  // The test for a negative value sets the cancel once; without it each later pump would move the
  // mark on.
  host.onPump = [&](int pump) {
    if (host.cancelAfterBlock < 0 && ResultSoFar(dir.path()) >= static_cast<off_t>(kept))
      host.cancelAfterBlock = pump;
  };
  EXPECT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host,
                        ShapeRules::kEveryShape),
            RunOutcome::kCancelled);
  const std::string written = ReadFileBytes(dir.Path("out.wav"));
  // Exactly two blocks: a third one written after the cancel would show here. The header is kept
  // as the source has it, with the size of the whole body.
  ASSERT_EQ(written.size(), kept);
  EXPECT_TRUE(written ==
              MappedAt(head + data, head.size(), data.size(), SampleEncoding::kInteger, 24, 200)
                  .substr(0, kept));
}

struct FirstBlockCase {
  int64_t position, sampleBytes, blockBytes, expected;
};

// The first block ends on a 64 KiB boundary of the file, in whole samples;
// where no length up to a block does, blocks stay whole.
TEST(FileSteps, FirstBlockEndsOnAFileStep) {
  // From 44 the next boundary is 65536 - 44 = 65492 bytes away, which is whole for 2-byte samples
  // but not for 3-byte ones; those go on to 131072 - 44 = 131028. From 45 every distance is odd,
  // so 2-byte samples fit no boundary and the block stays whole. The same goes for 4-byte samples
  // from 46 and 8-byte ones from 44. A block of 1000 bytes ends before any boundary.
  const FirstBlockCase cases[] = {
      {44, 2, 65536, 65492},    {44, 3, 196608, 131028},     {1000, 3, 196608, 64536},
      {65536, 2, 65536, 65536}, {131072, 3, 196608, 196608}, {45, 2, 65536, 65536},
      {46, 4, 65536, 65536},    {44, 8, 65536, 65536},       {44, 2, 1000, 1000},
  };
  for (const FirstBlockCase& c : cases) {
    EXPECT_EQ(FirstBlockToFileStep(c.position, c.sampleBytes, c.blockBytes), c.expected)
        << c.position << " " << c.sampleBytes << " " << c.blockBytes;
  }
}

// Stepping freely, every shape comes out as in the window's steps, its
// samples written in blocks of one size, whole samples in whole file steps.
TEST(AnyFormatConversion, FileStepsGiveTheSameFile) {
  struct Shape {
    uint16_t tag, channels, bits;
  };
  for (const Shape shape :
       {Shape{1, 2, 24}, Shape{1, 1, 24}, Shape{3, 2, 32}, Shape{1, 6, 16}, Shape{1, 1, 8}}) {
    SCOPED_TRACE(testing::Message() << shape.channels << " x " << shape.bits << " bits");
    ScratchDir dir;
    const std::string head =
        Riff(Chunk("fmt ", Format(shape.tag, shape.channels, 48000, shape.bits)));
    // Even 8-bit mono gives 700000 bytes, more than ten steps of 64 KiB, which leaves several
    // writes of equal length to compare.
    const std::string data = Bytes(shape.channels * shape.bits / 8 * 700000, 3);
    const std::string source = head + Chunk("data", data) + Chunk("LIST", "INFO");
    WriteFileBytes(dir.Path("in.wav"), source);
    ScriptedHost inStep;
    ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("step.wav"), LawAt(300), inStep,
                          ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
    ScriptedHost free;
    free.stepsFreely = true;
    // Made after the run in the window's steps, so that run's writes are not among those looked
    // at.
    RecordedWrites writes;
    ASSERT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("free.wav"), LawAt(300), free,
                          ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
    EXPECT_TRUE(ReadFileBytes(dir.Path("free.wav")) == ReadFileBytes(dir.Path("step.wav")));
    // Eight bytes for the data chunk's id and size.
    const int64_t dataStart = static_cast<int64_t>(head.size()) + 8;
    const int64_t dataEnd = dataStart + static_cast<int64_t>(data.size());
    std::vector<int64_t> ends;
    for (const int64_t end : writes.ends()) {
      // Leaves out writes that end within the headers or in the LIST chunk after the samples.
      if (end > dataStart && end <= dataEnd) ends.push_back(end);
    }
    ASSERT_GE(ends.size(), 3u);
    // The length of the second write. The first may be shorter, since it only brings the file to a
    // boundary, so it is no measure for the others.
    const int64_t step = ends[1] - ends[0];
    EXPECT_EQ(step % (shape.bits / 8), 0) << "whole samples";
    // The last write is left out because it ends where the samples do, on a boundary or not.
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % 65536, 0) << "write " << i << " ends at " << ends[i];
      if (i > 0) {
        EXPECT_EQ(ends[i] - ends[i - 1], step);
      }
    }
    EXPECT_EQ(ends.back(), dataEnd);
  }
}

// A pipe cannot be read ahead of the writes: it is converted block by block.
TEST(AnyFormatConversion, PipeSourceIsConvertedBlockByBlock) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  // Opened for reading and writing because opening a pipe for writing alone would wait for a
  // reader, and the reader only comes with ConvertFile, on this same thread.
  int feed = open(dir.Path("in.wav").c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  const std::string data = Bytes(6 * 3000, 10);
  const std::string head = Riff(Chunk("fmt ", Format(1, 2, 48000, 24))) + "data" +
                           Le32(static_cast<uint32_t>(data.size()));
  const std::string file = head + data;
  // The whole file, about 18 KB, has to fit in the pipe's buffer at once, as nobody reads yet; a
  // longer one could block here for good.
  ASSERT_EQ(write(feed, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ScriptedHost host;
  // The pipe ends once its one block has been converted.
  host.onPump = [&feed](int) {
    // While this end is open the converter's read waits for more and sees no end of file. Setting
    // -1 keeps later pumps, and the line after the run, from closing the number a second time.
    if (feed >= 0) close(feed);
    feed = -1;
  };
  EXPECT_EQ(ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(300), host,
                        ShapeRules::kEveryShape),
            RunOutcome::kCompleted);
  if (feed >= 0) close(feed);
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) ==
              MappedAt(file, head.size(), data.size(), SampleEncoding::kInteger, 24, 300));
}

// The window's rules refuse a file for its shape; the outcome says what the
// file is, and why only where every shape's walk would refuse it too.
struct ShapeRow {
  const char* name;
  std::string source;
  // Checked apart from the problem, as the two need not go together: a RIFF size of 0 gives
  // kBadHeader with no shape problem, an RF64 file the same reason with kWindowOnly.
  Reason reason;
  ShapeProblem problem;
  std::optional<SampleFormat> format;  // what the file is, where only the window refuses it
};

// Compares field by field; a field added to SampleFormat has to be added here too, or the rows
// will not notice a difference in it.
bool operator==(const SampleFormat& a, const SampleFormat& b) {
  return a.encoding == b.encoding && a.containerBits == b.containerBits &&
         a.validBits == b.validBits && a.channels == b.channels && a.rate == b.rate &&
         a.blockAlign == b.blockAlign;
}

// For packed samples, where the valid bits equal the container's: 24 bits in two channels give a
// block align of 6.
SampleFormat IntegerPcm(int bits, int channels, uint32_t rate) {
  return {SampleEncoding::kInteger, bits, bits, channels, rate, channels * bits / 8};
}

TEST(AnyFormatConversion, WindowRulesRefusalSaysWhatTheFileIs) {
  // 24 bytes are whole frames in either format used most here: six of 16-bit stereo or four of
  // 24-bit stereo.
  const std::string data = Chunk("data", Bytes(24, 1));
  using P = ShapeProblem;
  const ShapeRow rows[] = {
      {"designed", Riff(Chunk("fmt ", FmtBody()) + data), Reason::kNone, P::kNone, {}},
      {"24-bit", Riff(Chunk("LIST", "INFO") + Chunk("fmt ", Format(1, 2, 48000, 24)) + data),
       Reason::kShape, P::kWindowOnly, IntegerPcm(24, 2, 48000)},
      {"designed tag, 24 bits", Riff(Chunk("fmt ", Format(1, 2, 44100, 24)) + data), Reason::kShape,
       P::kWindowOnly, IntegerPcm(24, 2, 44100)},
      {"24-bit with a RIFF size of 0",
       Riff(Chunk("fmt ", Format(1, 2, 48000, 24)) + data, 0),
       Reason::kBadHeader,
       P::kNone,
       {}},
      {"RF64",
       Rf64(Chunk("ds64", Ds64Body(0, 24, 4)) + Chunk("fmt ", FmtBody()) + data),
       Reason::kBadHeader,
       P::kWindowOnly,
       {}},
      {"ADPCM",
       Riff(Chunk("fmt ", Format(2, 2, 44100, 4, 2048)) + data),
       Reason::kShape,
       P::kTag,
       {}},
      {"data first",
       Riff(data + Chunk("fmt ", FmtBody())),
       Reason::kShape,
       P::kDataBeforeFormat,
       {}},
  };
  ScratchDir dir;
  for (const ShapeRow& row : rows) {
    WriteFileBytes(dir.Path("in.wav"), row.source);
    ScriptedHost host;
    const Outcome outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    EXPECT_EQ(outcome.reason, row.reason) << row.name;
    EXPECT_EQ(outcome.shape.problem, row.problem) << row.name;
    EXPECT_EQ(outcome.shape.format.has_value(), row.format.has_value()) << row.name;
    // Both sides are tested again because the check above does not stop the test, and reading an
    // empty optional is undefined.
    if (row.format && outcome.shape.format) {
      EXPECT_TRUE(*outcome.shape.format == *row.format) << row.name;
    }
  }
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

// The container is named as the header names it: a BW64 file is no RF64 file.
TEST(AnyFormatConversion, WindowRulesNameTheContainer) {
  const std::string body =
      Chunk("ds64", Ds64Body(0, 24, 4)) + Chunk("fmt ", FmtBody()) + Chunk("data", Bytes(24, 1));
  std::string bw64 = Rf64(body);
  // Only the first four bytes differ between the two files, so nothing but the tag can tell them
  // apart.
  bw64.replace(0, 4, "BW64");
  ScratchDir dir;
  for (const auto& [file, container] :
       {std::pair{Rf64(body), Container::kRf64}, std::pair{bw64, Container::kBw64}}) {
    WriteFileBytes(dir.Path("in.wav"), file);
    ScriptedHost host;
    const Outcome outcome =
        ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(200), host, ShapeRules::kWindow);
    EXPECT_EQ(outcome.shape.container, container);
  }
}

// What the conversion shows an observer: the format, then the mapped
// samples exactly as they are written, in order; at the end it asks whether
// the result may take the destination's place.
class RecordingObserver : public SampleObserver {
 public:
  explicit RecordingObserver(bool keeps) : keeps_(keeps) {}
  void Begin(const SampleFormat& format) override {
    ++begun;
    seenFormat = format;
  }
  void Take(const unsigned char* bytes, size_t size) override {
    // Copies the bytes during the call and needs the pointer no longer. As they are appended, a
    // block shown twice, left out or out of order makes `seen` differ from the expected samples.
    seen.append(reinterpret_cast<const char*>(bytes), size);
  }
  bool KeepsResult() override {
    // Counted so that a test can require the question to be put exactly once.
    ++asked;
    return keeps_;
  }
  int begun = 0, asked = 0;
  SampleFormat seenFormat;
  std::string seen;

 private:
  bool keeps_;
};

struct ObservedCase {
  const char* name;
  // The observer's answer: true lets the result take the destination's name, false withholds it.
  bool keeps;
  bool stepsFreely;
  bool destinationThere;
};

class ObservedConversion : public testing::TestWithParam<ObservedCase> {};

TEST_P(ObservedConversion, SeesTheWrittenSamplesAndDecidesTheDestination) {
  const ObservedCase& c = GetParam();
  ScratchDir dir;
  const std::string head = Riff(Chunk("fmt ", Format(1, 2, 48000, 24)));
  // A body of 700000 frames and one byte cut short: whole samples only.
  const std::string data = Bytes(6 * 700000 + 4, 5);
  WriteFileBytes(dir.Path("in.wav"), head + Chunk("data", data, false) + Chunk("LIST", "INFO"));
  if (c.destinationThere) WriteFileBytes(dir.Path("out.wav"), "mine, keep it");
  ScriptedHost host;
  host.stepsFreely = c.stepsFreely;
  RecordingObserver observer(c.keeps);
  const Outcome outcome = ConvertFile(dir.Path("in.wav"), dir.Path("out.wav"), LawAt(300), host,
                                      ShapeRules::kEveryShape, &observer);
  EXPECT_EQ(observer.begun, 1);
  EXPECT_EQ(observer.seenFormat.containerBits, 24);
  EXPECT_EQ(observer.asked, 1);
  // Mapped from offset 0, as the observer is shown samples and no headers. The remainder by 3 is
  // 1, so 4200003 bytes are expected: the extra sample counts although its frame is incomplete,
  // the last byte does not.
  const std::string mapped =
      MappedAt(data, 0, data.size() - data.size() % 3, SampleEncoding::kInteger, 24, 300)
          .substr(0, data.size() - data.size() % 3);
  EXPECT_TRUE(observer.seen == mapped) << observer.seen.size() << " " << mapped.size();
  if (c.keeps) {
    EXPECT_EQ(outcome.ending, RunOutcome::kCompleted);
    // Skips the head and the data chunk's eight bytes of id and size, then compares the file with
    // what the observer saw.
    EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")).substr(head.size() + 8, mapped.size()), mapped);
    return;
  }
  // Withheld: no box but the question, no failure to report, and the
  // destination as it was.
  EXPECT_EQ(outcome.ending, RunOutcome::kFailed);
  EXPECT_EQ(outcome.reason, Reason::kNone);
  EXPECT_EQ(host.boxes.size(), c.destinationThere ? 1u : 0u);
  if (c.destinationThere) {
    EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "mine, keep it");
  } else {
    EXPECT_FALSE(PathExists(dir.Path("out.wav")));
  }
  // Just the source, and the old destination if there was one; a withheld result still lying in
  // the folder would make the number too high.
  EXPECT_EQ(ListDir(dir.path()).size(), c.destinationThere ? 2u : 1u) << "nothing left beside";
  EXPECT_EQ(platform::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ObservedConversion,
                         testing::Values(ObservedCase{"KeptInTheWindowsSteps", true, false, false},
                                         ObservedCase{"KeptInFileSteps", true, true, true},
                                         ObservedCase{"WithheldNewFile", false, true, false},
                                         ObservedCase{"WithheldOverAnOldFile", false, false, true}),
                         [](const testing::TestParamInfo<ObservedCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tarnwell
