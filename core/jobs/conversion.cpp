#include "core/jobs/conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/messages.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/run/read_ahead.h"
#include "core/run/run_base.h"

namespace tarnwell {
namespace {

constexpr int64_t kBlockSize = 65536;
constexpr uint32_t kLargestFormat = 256;
constexpr unsigned char kStandardFormat[8] = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};

// Block align 4 and 16 bits per sample: 8- and 24-bit data read as 16-bit
// samples would come out as full-scale noise.
bool HasSixteenBitFrames(const unsigned char* formatBody) {
  return formatBody[12] == 4 && formatBody[13] == 0 && formatBody[14] == 16 && formatBody[15] == 0;
}

class ConversionRun : RunBase {
 public:
  ConversionRun(RunHost& host, GainLaw& law) : RunBase(host), sharedLaw_(law) {}
  Outcome Run(const std::string& source, const std::string& destination, std::string_view ampText);

 private:
  void WalkChunks();

  // Result codes of the pieces: 0 to go on, -1 to end the walk (end_ says why).
  int64_t CopyRiffHeader();
  int CopyChunk(const unsigned char* header);
  int CopyFmtChunk(uint32_t n);
  int CopyChunkBody(uint32_t n);
  int ConvertDataChunk(uint32_t n);
  int RefuseFormat(unsigned char* format, uint32_t n, int64_t got);
  int RefuseDataFirst();

  GainLaw& sharedLaw_;
  GainLaw law_;
  std::unique_ptr<SampleTable> table_;
  ChunkWalker walker_;
  bool formatSeen_ = false;
};

Outcome ConversionRun::Run(const std::string& source, const std::string& destination,
                           std::string_view ampText) {
  if (const std::optional<RunOutcome> ended = StartConversion(source, destination)) {
    return Ended(*ended);
  }
  if (!CheckRiffSize(CopyRiffHeader())) return outcome_;
  host_.SetStatusText(text::kStatusRiffFound);
  if (!TakeLaw(sharedLaw_, ampText, law_)) return outcome_;
  WalkChunks();
  return FinishConversion();
}

// -1 when fewer than 12 bytes could be read or written, 0 for wrong tags or a
// size of 0, otherwise the RIFF size (FF FF FF FF too, as streaming writers
// leave it). The header reaches the destination before it is tested.
int64_t ConversionRun::CopyRiffHeader() {
  unsigned char header[12];
  if (Read(header, sizeof header) < 12) return -1;
  if (!Write(header, sizeof header)) return -1;
  const RiffHeader riff = ParseRiffHeader(header);
  return riff.form == RiffForm::kRiff ? riff.size : 0;
}

void ConversionRun::WalkChunks() {
  for (;;) {
    unsigned char header[8];
    const int64_t got = Read(header, sizeof header);
    if (got < 0) return;
    if (got < 8) {
      // 1 to 7 bytes after the last chunk are kept as they are.
      CopyShortRead(header, got);
      return;
    }
    if (!Write(header, sizeof header)) return;
    if (CopyChunk(header) != 0) return;
  }
}

int ConversionRun::CopyChunk(const unsigned char* header) {
  // A RIFF walk: every size is the header's own 32-bit one.
  const ChunkHeader chunk = walker_.Next(header);
  const uint32_t size = chunk.sizeField;
  int result;
  // The first format chunk rules; data met before one has unknown samples.
  if (chunk.Is("fmt ") && !formatSeen_) {
    formatSeen_ = true;
    result = CopyFmtChunk(size);
  } else if (chunk.Is("data")) {
    result = formatSeen_ ? ConvertDataChunk(size) : RefuseDataFirst();
  } else {
    result = CopyChunkBody(size);
  }
  if (result != 0) return result;
  // A body of odd size is followed by a pad byte that belongs to its chunk.
  return chunk.Padded() ? CopyPadByte() : 0;
}

// Refused on the first bytes that tell; the rest of the chunk is read to say
// what the format is.
int ConversionRun::RefuseFormat(unsigned char* format, uint32_t n, int64_t got) {
  if (n > kLargestFormat) {
    return Refuse("a format chunk of " + std::to_string(n) + " bytes",
                  "format chunks of more than 256 bytes are not read");
  }
  if (got < n) got += std::max<int64_t>(Read(format + got, n - got), 0);
  FormatReading reading = ReadFormatChunk(format, static_cast<uint64_t>(got));
  return Refuse(std::move(reading.what), reading.format ? "" : std::move(reading.why));
}

int ConversionRun::RefuseDataFirst() {
  return Refuse("a data chunk before any format chunk", "its samples are unknown");
}

int ConversionRun::CopyFmtChunk(uint32_t n) {
  unsigned char format[kLargestFormat] = {};  // judged on its size before any byte is read
  if (!FormatTaken(format, n, 0)) return RefuseFormat(format, n, 0);
  int64_t got = Read(format, 8);
  if (got < 8) return CopyShortRead(format, got);
  if (!Write(format, 8)) return -1;
  if (!FormatTaken(format, n, 8)) return RefuseFormat(format, n, 8);
  host_.SetStatusText(text::kStatusFmtFound);
  const int64_t rest = n - 8;
  got = Read(format + 8, rest);
  if (!FormatTaken(format, n, 8 + got)) return RefuseFormat(format, n, 8 + got);
  if (got < rest) return CopyShortRead(format + 8, got);
  return Write(format + 8, rest) ? 0 : -1;
}

int ConversionRun::CopyChunkBody(uint32_t n) {
  host_.SetStatusText(text::kStatusSkipping);
  unsigned char block[kBlockSize];
  for (int64_t remaining = n; remaining > 0;) {
    const int64_t length = std::min(remaining, kBlockSize);
    remaining -= length;
    const int64_t got = Read(block, length);
    if (got < length) return CopyShortRead(block, got);
    if (!Write(block, length)) return -1;
    if (AfterStep() != 0) return -1;
  }
  return 0;
}

int ConversionRun::ConvertDataChunk(uint32_t n) {
  if (!table_) table_ = std::make_unique<SampleTable>(law_);
  host_.SetStatusText(text::kStatusConverting);
  if (n == 0) return 0;
  // Input runs between the reads of a batch too, and Cancel stops them.
  MappingReadAhead ahead(src_, *table_, n, host_.StepsFreely(), [this] {
    host_.ProcessMessages();
    return !host_.CancelRequested();
  });
  return WriteReadAhead(ahead, n);
}

}  // namespace

bool FormatTaken(const unsigned char* body, uint32_t size, int64_t got) {
  if (size < 8 || size > 256) return false;
  if (got >= 8 && std::memcmp(body, kStandardFormat, sizeof kStandardFormat) != 0) return false;
  return got < 16 || HasSixteenBitFrames(body);
}

Outcome ConvertFile(const std::string& source, const std::string& destination,
                    std::string_view ampText, GainLaw& law, RunHost& host) {
  ConversionRun run(host, law);
  return run.Run(source, destination, ampText);
}

}  // namespace tarnwell
