#include "cli/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/riff/byte_order.h"

namespace tarnwell::cli {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;
constexpr size_t kHeaderBytes = 28;
constexpr size_t kEntryBytes = 8;  // a string's length, then its offset

// The file's words in the byte order its magic number shows: little-endian
// where it reads as kMagic so, big-endian where it reads swapped.
class Words {
 public:
  Words(std::string_view bytes, bool swapped)
      : bytes_(bytes), order_(swapped ? ByteOrder::kBig : ByteOrder::kLittle) {}

  std::optional<uint32_t> At(uint64_t offset) const {
    if (offset + 4 > bytes_.size()) return std::nullopt;
    return Word32At(reinterpret_cast<const unsigned char*>(bytes_.data() + offset), order_);
  }

  // The `index`th string of the table at `table`, which must end in a NUL.
  std::optional<std::string_view> String(uint64_t table, uint64_t index) const {
    const auto length = At(table + index * kEntryBytes);
    const auto offset = At(table + index * kEntryBytes + 4);
    if (!length || !offset || uint64_t{*offset} + *length >= bytes_.size()) return std::nullopt;
    if (bytes_[*offset + *length] != '\0') return std::nullopt;
    return bytes_.substr(*offset, *length);
  }

 private:
  std::string_view bytes_;
  ByteOrder order_;
};

// A plural entry holds its forms separated by NULs; the first one stands for it.
std::string_view FirstForm(std::string_view entry) {
  return entry.substr(0, entry.find('\0'));
}

}  // namespace

std::optional<Catalogue> Catalogue::Parse(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const auto magic = Words(bytes, false).At(0);
  if (magic != kMagic && magic != kSwappedMagic) return std::nullopt;
  const Words words(bytes, magic == kSwappedMagic);
  // Minor revisions only add tables after the ones read here.
  if (*words.At(4) >> 16 != 0) return std::nullopt;
  const uint32_t count = *words.At(8);
  const uint32_t originals = *words.At(12);
  const uint32_t translations = *words.At(16);
  Catalogue catalogue;
  for (uint32_t i = 0; i < count; ++i) {
    const auto original = words.String(originals, i);
    const auto translation = words.String(translations, i);
    if (!original || !translation) return std::nullopt;
    // The empty original carries the catalogue's header, no message.
    if (original->empty()) continue;
    catalogue.translations_.emplace(FirstForm(*original), FirstForm(*translation));
  }
  return catalogue;
}

// Only a regular file is read: a folder or a FIFO in its place is no catalogue.
std::optional<Catalogue> Catalogue::Load(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status;
  std::string bytes;
  bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
               static_cast<uint64_t>(status.st_size) <= kLargestFile;
  while (whole) {
    char buffer[16384];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    whole = got > 0;
    if (whole) bytes.append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read is held to the same bound.
    whole = whole && bytes.size() <= kLargestFile;
  }
  close(fd);
  return whole ? Parse(bytes) : std::nullopt;
}

std::optional<std::string_view> Catalogue::Find(std::string_view original) const {
  const auto found = translations_.find(std::string(original));
  if (found == translations_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tarnwell::cli
