// A plain RIFF file whose "data" chunk runs past 4 GiB to the end of the file,
// as streaming writers leave it: its size field FF FF FF FF, or the true
// size wrapped modulo 2^32. Converted to its end (every shape), with the
// host told once; the source is sparse, the destination real and removed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// 16-bit stereo frames past 4 GiB.
constexpr uint64_t kBody = 4 * kGiB + 4 * 1001 * 64;

// Loud samples at the start of the body, across its 4 GiB mark and at its
// end; zeros between them (zeros map to zeros at every N).
std::vector<Piece> SourcePieces(uint32_t sizeField, bool mapped) {
  const std::string head =
      "RIFF" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("fmt ", FmtBody()) + "data" + Le32(sizeField);
  const uint64_t start = head.size();
  const auto piece = [&](uint32_t seed) {
    const std::string samples = LoudSamples(8192, seed);
    return mapped ? Mapped(samples, LawAt(250)) : samples;
  };
  return {{0, head},
          {start, piece(51)},
          {start + 4 * kGiB - 8192, piece(52)},
          {start + kBody - 16384, piece(53)}};
}

TEST(LargeRiff, DataPastFourGiBIsConvertedToTheEndOfTheFile) {
  const std::optional<std::string> base = hardening::RoomyBase(10 * kGiB);
  if (!base) GTEST_SKIP() << "no file system with 10 GiB free; set TARNWELL_LARGE_DIR";
  for (const uint32_t sizeField : {0xFFFFFFFFu, static_cast<uint32_t>(kBody)}) {
    SCOPED_TRACE(sizeField);
    const LargeDir dir(*base, "tarnwell-riff-");
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.Path("in.wav");
    const std::string out = dir.Path("out.wav");
    ASSERT_TRUE(MakeSparse(in, SourcePieces(sizeField, false)));
    ScriptedHost host;
    host.stepsFreely = true;
    EXPECT_EQ(ConvertFile(in, out, LawAt(250), host, ShapeRules::kEveryShape),
              RunOutcome::kCompleted);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.beyondRiff, std::vector<uint64_t>{kBody});
    EXPECT_TRUE(host.missing.empty());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    EXPECT_EQ(CompareWithPieces(out, SourcePieces(sizeField, true)), "");
  }
}

}  // namespace
}  // namespace tarnwell
