#include "core/riff/file_kind.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/utf8.h"

namespace tarnwell {
namespace {

struct Magic {
  size_t offset;
  std::string_view bytes;
};

struct KnownKind {
  FileKind kind;
  Magic first;
  Magic second;  // empty when the first says enough
};

using namespace std::string_view_literals;

// Sony Wave64 starts with the GUID of its "riff" chunk, whose first four
// bytes spell "riff".
constexpr std::string_view kWave64Guid = "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"sv;

constexpr KnownKind kKinds[] = {
    {FileKind::kFlac, {0, "fLaC"}, {}},
    {FileKind::kAiff, {0, "FORM"}, {8, "AIFF"}},
    {FileKind::kAiffC, {0, "FORM"}, {8, "AIFC"}},
    {FileKind::kOgg, {0, "OggS"}, {}},
    {FileKind::kMp3, {0, "ID3"}, {}},
    {FileKind::kWave64, {0, kWave64Guid.substr(0, 12)}, {}},
    {FileKind::kCaf, {0, "caff"}, {}},
};

bool Holds(const unsigned char* bytes, size_t count, const Magic& magic) {
  return count >= magic.offset + magic.bytes.size() &&
         std::memcmp(bytes + magic.offset, magic.bytes.data(), magic.bytes.size()) == 0;
}

bool IsWaveHeader(const unsigned char* bytes, size_t count) {
  for (const std::string_view tag : {"RIFF"sv, "RF64"sv, "BW64"sv})
    if (Holds(bytes, count, {0, tag})) return true;
  return false;
}

// Eleven set bits: the frame sync that every MPEG audio frame starts with.
bool IsMpegFrameSync(const unsigned char* bytes, size_t count) {
  return count >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

bool IsPrintableAscii(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
}

// Printable ASCII, tabs and line ends, and UTF-8 sequences; one cut at the
// end of the bytes looked at still counts.
bool IsText(const unsigned char* bytes, size_t count) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), count);
  for (size_t k = 0; k < count;) {
    const platform::Utf8Sequence sequence = platform::DecodeUtf8(text, k);
    if (sequence.kind == platform::Utf8Kind::kInvalid) return false;
    if (bytes[k] < 0x80 && !IsPrintableAscii(bytes[k])) return false;
    k += sequence.length;
  }
  return count > 0;
}

}  // namespace

FileKind KindOfNonWave(const unsigned char* bytes, size_t count) {
  if (IsWaveHeader(bytes, count)) return FileKind::kNone;
  for (const KnownKind& kind : kKinds) {
    if (Holds(bytes, count, kind.first) &&
        (kind.second.bytes.empty() || Holds(bytes, count, kind.second)))
      return kind.kind;
  }
  if (IsMpegFrameSync(bytes, count)) return FileKind::kMp3;
  if (IsText(bytes, count)) return FileKind::kText;
  return FileKind::kNone;
}

RiffForm FormOfFile(const std::string& path) {
  // A pipe's bytes go to the run; opening a FIFO again would wait.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return RiffForm::kOther;
  const int fd = platform::FileOpen(path, platform::kOpenRead);
  if (fd < 0) return RiffForm::kOther;
  unsigned char bytes[kWave64HeaderBytes];
  const int64_t got = platform::FileRead(fd, bytes, sizeof bytes);
  platform::FileClose(fd);
  if (got < static_cast<int64_t>(kRiffHeaderBytes)) return RiffForm::kOther;
  const RiffForm form = ParseRiffHeader(bytes).form;
  if (form != RiffForm::kWave64) return form;
  return got == static_cast<int64_t>(sizeof bytes) && WholeWave64Header(bytes) ? form
                                                                               : RiffForm::kOther;
}

}  // namespace tarnwell
