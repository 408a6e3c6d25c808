/*
 * Creates files of many GiB from a few pieces and reads them back a MiB at a time. One list of
 * pieces drives both sides: MakeSparse writes it, and CompareWithPieces rebuilds from it what each
 * MiB must hold. FileSize takes the end of the last piece as the file's length, so the list must
 * not be empty and its last piece must reach furthest.
 */
#include "sparse_files.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwell::hardening {

std::optional<std::string> RoomyBase(uint64_t freeBytes) {
  const char* const bases[] = {std::getenv("TARNWELL_LARGE_DIR"), "/var/tmp", std::getenv("TMPDIR"),
                               "/tmp"};
  for (const char* base : bases) {
    struct statvfs fs;
    if (base && statvfs(base, &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize >= freeBytes)
      return std::string(base);
  }
  return std::nullopt;
}

LargeDir::LargeDir(const std::string& base, const std::string& prefix) {
  std::string pattern = base + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable string; if it fails, path_ stays empty
  // and ok() is false.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

LargeDir::~LargeDir() {
  for (const char* name : {"in.wav", "out.wav"}) unlink(Path(name).c_str());
  if (!path_.empty()) rmdir(path_.c_str());
}

uint64_t FileSize(const std::vector<Piece>& pieces) {
  return pieces.back().offset + pieces.back().bytes.size();
}

bool MakeSparse(const std::string& path, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Setting the full length first leaves the gaps between the pieces as holes, which read back as
  // zeros.
  bool ok = ftruncate(fd, static_cast<off_t>(FileSize(pieces))) == 0;
  for (const Piece& piece : pieces) {
    ok = ok && pwrite(fd, piece.bytes.data(), piece.bytes.size(),
                      static_cast<off_t>(piece.offset)) == static_cast<ssize_t>(piece.bytes.size());
  }
  return close(fd) == 0 && ok;
}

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
      // A piece may straddle two windows: 4 bytes at offset 1048574 put two at the end of the
      // first MiB and two at the start of the second.
      for (uint64_t i = 0; i < piece.bytes.size(); ++i) {
        const uint64_t at = piece.offset + i;
        if (at >= offset && at < offset + kMiB) expected[at - offset] = piece.bytes[i];
      }
    }
    if (std::memcmp(actual.data(), expected.data(), static_cast<size_t>(got)) != 0) {
      fault = "differs within the MiB at " + std::to_string(offset);
      break;
    }
    // A short read is taken as the end of the file, so offset becomes the length that is checked
    // after the loop.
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

}  // namespace tarnwell::hardening
