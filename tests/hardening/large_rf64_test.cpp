// An RF64 file whose "data" chunk holds 4.5 GiB, beyond every 32-bit size:
// converted with --any-format to its end, the sizes read from ds64, the
// FF FF FF FF fields and the chunk after the data kept. The source is sparse
// and costs no disk; the destination is real, so it goes where there is
// room and is removed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "any_format_oracle.h"
#include "core/any_format_conversion.h"
#include "platform/files.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;
// 24-bit stereo frames, 4.5 GiB and some, not a multiple of the block size.
constexpr uint64_t kBody = 9 * kGiB / 2 + 6 * 1001;

std::optional<std::string> RoomyBase() {
  const char* const bases[] = {std::getenv("TARNWELL_LARGE_DIR"), "/var/tmp", std::getenv("TMPDIR"),
                               "/tmp"};
  for (const char* base : bases) {
    struct statvfs fs;
    if (base && statvfs(base, &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize >= 10 * kGiB)
      return std::string(base);
  }
  return std::nullopt;
}

std::string Le64(uint64_t value) {
  return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

struct Piece {
  uint64_t offset;
  std::string bytes;
};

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

uint64_t FileSize(const std::vector<Piece>& pieces) {
  return pieces.back().offset + pieces.back().bytes.size();
}

bool MakeSparse(const std::string& path, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(FileSize(pieces))) == 0;
  for (const Piece& piece : pieces) {
    ok = ok && pwrite(fd, piece.bytes.data(), piece.bytes.size(),
                      static_cast<off_t>(piece.offset)) == static_cast<ssize_t>(piece.bytes.size());
  }
  return close(fd) == 0 && ok;
}

// The destination MiB by MiB against the pieces (samples through the
// independent reading of the law) and zeros everywhere else.
std::string CompareWithPieces(const std::string& path, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot open " + path;
  std::vector<char> actual(kMiB), expected(kMiB);
  std::string fault;
  uint64_t offset = 0;
  for (;; offset += kMiB) {
    const ssize_t got = pread(fd, actual.data(), kMiB, static_cast<off_t>(offset));
    if (got <= 0) break;
    std::fill(expected.begin(), expected.end(), 0);
    for (const Piece& piece : pieces) {
      for (uint64_t i = 0; i < piece.bytes.size(); ++i) {
        const uint64_t at = piece.offset + i;
        if (at >= offset && at < offset + kMiB) expected[at - offset] = piece.bytes[i];
      }
    }
    if (std::memcmp(actual.data(), expected.data(), static_cast<size_t>(got)) != 0) {
      fault = "differs within the MiB at " + std::to_string(offset);
      break;
    }
    if (static_cast<uint64_t>(got) < kMiB) {
      offset += static_cast<uint64_t>(got);
      break;
    }
  }
  close(fd);
  if (fault.empty() && offset != FileSize(pieces))
    fault = "size " + std::to_string(offset) + ", expected " + std::to_string(FileSize(pieces));
  return fault;
}

TEST(LargeRf64, DataChunkBeyondFourGiBIsConvertedWhole) {
  const std::optional<std::string> base = RoomyBase();
  if (!base) GTEST_SKIP() << "no file system with 10 GiB free; set TARNWELL_LARGE_DIR";
  std::string dir = *base + "/tarnwell-rf64-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string in = dir + "/in.wav";
  const std::string out = dir + "/out.wav";
  const std::vector<Piece> pieces = SourcePieces();
  ASSERT_TRUE(MakeSparse(in, pieces));

  ScriptedHost host;
  GainLaw law;
  std::string refusal;
  EXPECT_EQ(ConvertAnyFormat(in, out, "250", law, host, refusal), RunOutcome::kCompleted);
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
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace tarnwell
