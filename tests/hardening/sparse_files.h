// Files of several GiB for the large-file tests: written sparse from a few
// pieces of known content, so that they cost no disk, and compared MiB by MiB
// with the pieces and zeros everywhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::hardening {

inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// A folder on a file system with `freeBytes` of room: $TARNWELL_LARGE_DIR,
// /var/tmp, $TMPDIR or /tmp, the first that has it.
std::optional<std::string> RoomyBase(uint64_t freeBytes);

// A fresh folder below `base` named `prefix` and six random characters;
// removed with the files it names when it goes.
class LargeDir {
 public:
  LargeDir(const std::string& base, const std::string& prefix);
  ~LargeDir();
  LargeDir(const LargeDir&) = delete;
  LargeDir& operator=(const LargeDir&) = delete;
  std::string Path(const char* name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// A piece of known content at an offset of the file; the rest is zeros.
struct Piece {
  uint64_t offset;
  std::string bytes;
};

uint64_t FileSize(const std::vector<Piece>& pieces);

// Writes the pieces into a sparse file of the whole size.
bool MakeSparse(const std::string& path, const std::vector<Piece>& pieces);

// Empty when the file holds the pieces and zeros everywhere else, and ends
// with the last piece; otherwise the first MiB that differs, or the size.
std::string CompareWithPieces(const std::string& path, const std::vector<Piece>& pieces);

}  // namespace tarnwell::hardening
