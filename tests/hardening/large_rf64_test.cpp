// An RF64 file whose "data" chunk holds 4.5 GiB, beyond every 32-bit size:
// converted with --any-format to its end, the sizes read from ds64, the
// FF FF FF FF fields and the chunk after the data kept. The source is sparse
// and costs no disk; the destination is real, so it goes where there is
// room and is removed afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "any_format_oracle.h"
#include "core/jobs/conversion.h"
#include "platform/files.h"
#include "sparse_files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using hardening::CompareWithPieces;
using hardening::kGiB;
using hardening::LargeDir;
using hardening::MakeSparse;
using hardening::Piece;

// 24-bit stereo frames, 4.5 GiB and some, not a multiple of the block size.
constexpr uint64_t kBody = 9 * kGiB / 2 + 6 * 1001;

std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

// Loud samples at the start of the body, across its 4 GiB mark and at its
// end; zeros between them (zeros map to zeros at every N).
std::vector<Piece> SourcePieces() {
  const std::string format = Le16(1) + Le16(2) + Le32(48000) + Le32(288000) + Le16(6) + Le16(24);
  const std::string head =
      "RF64" + Le32(0xFFFFFFFF) + "WAVE" +
      Chunk("ds64", Le64(kBody + 100) + Le64(kBody) + Le64(kBody / 6) + Le32(0)) +
      Chunk("fmt ", format) + "data" + Le32(0xFFFFFFFF);
  const uint64_t start = head.size();
  const uint64_t mark = (uint64_t{1} << 32) / 6 * 6;
  return {{0, head},
          {start, LoudSamples(3072, 41)},
          {start + mark - 3072, LoudSamples(3072, 42)},
          {start + kBody - 6144, LoudSamples(3072, 43)},
          {start + kBody, Chunk("LIST", "INFOISFT\x04\0\0\0tail")}};
}

TEST(LargeRf64, DataChunkBeyondFourGiBIsConvertedWhole) {
  const std::optional<std::string> base = hardening::RoomyBase(10 * kGiB);
  if (!base) GTEST_SKIP() << "no file system with 10 GiB free; set TARNWELL_LARGE_DIR";
  const LargeDir dir(*base, "tarnwell-rf64-");
  ASSERT_TRUE(dir.ok());
  const std::string in = dir.Path("in.wav");
  const std::string out = dir.Path("out.wav");
  const std::vector<Piece> pieces = SourcePieces();
  ASSERT_TRUE(MakeSparse(in, pieces));

  ScriptedHost host;
  EXPECT_EQ(ConvertFile(in, out, LawAt(250), host, ShapeRules::kEveryShape),
            RunOutcome::kCompleted);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(platform::OpenHandleCount(), 0);
  ASSERT_FALSE(host.bars.empty());
  EXPECT_EQ(host.bars.back(), 100);
  // The 0 of the start, then one position per block of 10922 whole frames.
  EXPECT_EQ(host.bars.size(), 1 + (kBody + 65531) / 65532);

  // The samples of each piece as the independent reading maps them.
  std::vector<Piece> expected = pieces;
  const GainLaw at250 = LawAt(250);
  for (size_t i = 1; i + 1 < expected.size(); ++i) {
    const std::string wrapped = "RIFF" + Le32(100) + "WAVE" + pieces[0].bytes.substr(48, 24) +
                                Chunk("data", pieces[i].bytes);
    const std::string converted = hardening::ExpectAnyFormatConversion(wrapped, at250).destination;
    expected[i].bytes = converted.substr(converted.size() - pieces[i].bytes.size());
  }
  EXPECT_EQ(CompareWithPieces(out, expected), "");
}

}  // namespace
}  // namespace tarnwell
