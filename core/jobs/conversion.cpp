#include "core/jobs/conversion.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kernels/sample_mappers.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"
#include "core/run/parallel_blocks.h"
#include "core/run/read_ahead.h"
#include "core/run/run_base.h"
#include "core/samples/codec.h"
#include "platform/executor.h"
#include "platform/files.h"

namespace tarnwell {
namespace {

using platform::FileClose;
using platform::FileRead;

constexpr int64_t kBlockSize = 65536;
// Shorter bodies are over before more threads would pay for their start.
constexpr int64_t kParallelFrom = int64_t{16} << 20;
// Writes to one file wait for each other in the kernel: two threads keep
// the copy busy, more only spin on the file's lock.
constexpr size_t kParallelHands = 2;

class ConversionRun : RunBase, ChunkVisitor {
 public:
  ConversionRun(RunHost& host, LawSource& law, ShapeRules rules, SampleObserver* observer)
      : RunBase(host), lawSource_(law), rules_(rules), observer_(observer) {}
  Outcome Run(const std::string& source, const std::string& destination);

 private:
  int OnFormat(const ChunkHeader& chunk) override;
  int OnData(const ChunkHeader& chunk) override;
  int OnOther(const ChunkHeader& chunk) override;
  int CopyWantedChunk(const ChunkHeader& chunk);
  void RewriteResult(const std::string& destination);
  int CopyFormatChunk(const ChunkHeader& chunk);
  int CopyWindowFormat(uint64_t n);
  int TakeFormat(const SampleFormat& format);
  int CopyChunkBody(uint64_t n);
  int ConvertDataChunk(uint64_t n);
  int ConvertBlockByBlock(uint64_t n, int64_t blockSize);
  bool InParallel(const ReadAhead::Body& body);
  int ConvertInParallel(const ReadAhead::Body& body, uint64_t n);

  int CopyShortSamples(unsigned char* buffer, int64_t got);
  void Observe(const unsigned char* bytes, int64_t length);
  void AskObserver();

  LawSource& lawSource_;
  GainLaw law_;
  const ShapeRules rules_;
  std::optional<SampleFormat> format_;
  bool formatSeen_ = false;
  std::unique_ptr<SampleMapper> mapper_;
  SampleObserver* observer_;
  std::unique_ptr<unsigned char[]> copyBlock_;
  std::vector<unsigned char> observed_;
  bool dataSeen_ = false;
};

// Chunks an observer reads whole are kept in memory while they are copied;
// one larger than this is copied as any other.
constexpr uint64_t kLargestObservedChunk = uint64_t{64} << 20;

// The blocks of a read-ahead, shown to the observer in file order as they
// go to the destination.
template <typename Ahead>
class ObservedAhead {
 public:
  using Block = typename Ahead::Block;
  ObservedAhead(Ahead& ahead, std::function<void(const Block&)> seen)
      : ahead_(ahead), seen_(std::move(seen)) {}
  Block Next() {
    const Block block = ahead_.Next();
    seen_(block);
    return block;
  }

 private:
  Ahead& ahead_;
  std::function<void(const Block&)> seen_;
};

Outcome ConversionRun::Run(const std::string& source, const std::string& destination) {
  if (const std::optional<RunOutcome> ended = StartConversion(source, destination)) {
    return Ended(*ended);
  }
  // Every byte the walk reads is copied; RF64 and BW64 are taken besides
  // RIFF where every shape is, their size field left to ds64.
  if (!StartWalk({.formats = PolicyOf(rules_), .copies = true})) return outcome_;
  host_.ShowStep(RunStep::kHeaderFound);
  if (!TakeLaw(lawSource_, law_)) return outcome_;
  WalkChunks(*this);
  // A walk that ended before any format chunk (a file cut inside it, a
  // missing pad byte) converted nothing: no success to report. The window
  // copies such a file as it stands.
  if (!Formats().Window() && end_ == WalkEnd::kEndOfSource && !format_) {
    Refuse(ShapeProblem::kNoFormatChunk);
  }
  AskObserver();
  RewriteResult(destination);
  return FinishConversion();
}

int ConversionRun::OnData(const ChunkHeader& chunk) {
  if (observer_ && !dataSeen_) observer_->DataAt(NextSourceOffset(), chunk.size);
  dataSeen_ = true;
  return ConvertDataChunk(chunk.size);
}

int ConversionRun::OnOther(const ChunkHeader& chunk) {
  const bool wanted =
      observer_ && chunk.size <= kLargestObservedChunk && observer_->WantsChunk(chunk);
  return wanted ? CopyWantedChunk(chunk) : CopyChunkBody(chunk.size);
}

int ConversionRun::CopyWantedChunk(const ChunkHeader& chunk) {
  host_.ShowStep(RunStep::kSkipping);
  const uint64_t offset = NextSourceOffset();
  const int64_t n = static_cast<int64_t>(chunk.size);
  std::vector<unsigned char> body(static_cast<size_t>(n));
  const int64_t got = Read(body.data(), n);
  if (got < n) return CopyShortRead(body.data(), got);
  if (!Write(body.data(), n)) return -1;
  observer_->TakeChunk(chunk, offset, body.data(), body.size());
  return AfterStep();
}

// What the observer rewrites of a result it keeps goes over the result in
// place, before it takes the destination's place. Standard output has had
// its bytes already.
void ConversionRun::RewriteResult(const std::string& destination) {
  if (!observer_ || end_ != WalkEnd::kEndOfSource) return;
  if (platform::IsStandardStreamName(destination) || !platform::FileIsRegular(dst_)) {
    observer_->RewritesRefused();
    return;
  }
  if (!FlushWrites()) return;
  const int result = dst_;
  const SampleObserver::ResultReader read = [result](uint64_t offset, unsigned char* into,
                                                     size_t size) {
    const int64_t n = static_cast<int64_t>(size);
    return platform::FileReadAt(result, into, n, static_cast<int64_t>(offset)) == n;
  };
  for (const SampleObserver::Rewrite& rewrite : observer_->Rewrites(read)) {
    const int64_t n = static_cast<int64_t>(rewrite.bytes.size());
    if (platform::FileWriteAt(dst_, rewrite.bytes.data(), n,
                              static_cast<int64_t>(rewrite.offset)) != n) {
      EndWithFailure(WalkEnd::kWriteError);
      return;
    }
  }
}

// The first format chunk rules; a later one is copied as it stands.
int ConversionRun::OnFormat(const ChunkHeader& chunk) {
  if (formatSeen_) return CopyChunkBody(chunk.size);
  formatSeen_ = true;
  return CopyFormatChunk(chunk);
}

// The body is written before it is tested, as the header is.
int ConversionRun::CopyFormatChunk(const ChunkHeader& chunk) {
  if (Formats().RefusalOfSize(chunk.size)) return RefuseFormat(nullptr, chunk.size, 0);
  if (Formats().Window()) return CopyWindowFormat(chunk.size);
  unsigned char body[kLargestFormat];
  const int64_t n = static_cast<int64_t>(chunk.size);
  const int64_t got = Read(body, n);
  if (got < n) return CopyShortRead(body, got);
  if (!Write(body, n)) return -1;
  FormatReading reading = JudgeFormat(body, chunk.size);
  if (!reading.format) return Refuse(std::move(reading.refusal));
  host_.ShowStep(RunStep::kFormatFound);
  return TakeFormat(*reading.format);
}

// The window judges a format chunk as its bytes come: on its first 8 bytes,
// then on the rest. A chunk the source cuts short is copied as far as it
// goes, and the walk ends there.
int ConversionRun::CopyWindowFormat(uint64_t n) {
  unsigned char body[kLargestFormat] = {};
  int64_t got = Read(body, 8);
  if (got < 8) return CopyShortRead(body, got);
  if (!Write(body, 8)) return -1;
  if (!Formats().TakesSoFar(body, n, 8)) return RefuseFormat(body, n, 8);
  host_.ShowStep(RunStep::kFormatFound);
  const int64_t rest = static_cast<int64_t>(n) - 8;
  got = Read(body + 8, rest);
  if (!Formats().TakesSoFar(body, n, 8 + got)) return RefuseFormat(body, n, 8 + got);
  if (got < rest) return CopyShortRead(body + 8, got);
  if (!Write(body + 8, rest)) return -1;
  return TakeFormat(SampleFormat{});
}

int ConversionRun::TakeFormat(const SampleFormat& format) {
  format_ = format;
  mapper_ = MakeStoredSampleMapper(*format_, law_);
  if (observer_) observer_->Begin(format);
  return 0;
}

// Only whole samples are mapped; the bytes of one cut short stay unseen. The
// observer reads them in WAVE's layout.
void ConversionRun::Observe(const unsigned char* bytes, int64_t length) {
  if (!observer_ || length <= 0) return;
  const int64_t sample = format_->BytesPerSample();
  const size_t whole = static_cast<size_t>(length - length % sample);
  if (InWaveLayout(*format_)) {
    observer_->Take(bytes, whole);
    return;
  }
  if (!observer_->TakesSamples()) return;
  observed_.assign(bytes, bytes + whole);
  SwapLayout(observed_.data(), whole, *format_);
  observer_->Take(observed_.data(), whole);
}

// A result the observer withholds is dropped as a refused one is, silently.
void ConversionRun::AskObserver() {
  if (!observer_ || end_ != WalkEnd::kEndOfSource || observer_->KeepsResult()) return;
  end_ = WalkEnd::kRefused;
}
// One block for every chunk of the file, which may hold millions of them.
int ConversionRun::CopyChunkBody(uint64_t n) {
  host_.ShowStep(RunStep::kSkipping);
  if (n > 0 && !copyBlock_) copyBlock_.reset(new unsigned char[kBlockSize]);
  unsigned char* block = copyBlock_.get();
  for (uint64_t remaining = n; remaining > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(remaining, kBlockSize));
    remaining -= length;
    const int64_t got = Read(block, length);
    if (got < length) return CopyShortRead(block, got);
    if (!Write(block, length)) return -1;
    if (AfterStep() != 0) return -1;
  }
  return 0;
}

// Blocks hold whole frames, so that no sample straddles two reads. A source
// that can seek is read ahead and mapped on a second core, as the 16-bit run
// does; one that cannot (a pipe) is read block by block.
int ConversionRun::ConvertDataChunk(uint64_t n) {
  if (!format_) return Refuse(ShapeProblem::kDataBeforeFormat);
  // The format is taken: what was held for a stream may go now.
  if (!ReleaseHeld()) return -1;
  host_.ShowStep(RunStep::kConverting);
  if (n == 0) return 0;
  const int64_t frame = format_->blockAlign;
  const int64_t blockSize = kBlockSize / frame * frame;
  const int64_t position = platform::FileSeek(src_, 0, platform::kSeekCurrent);
  if (position < 0) return ConvertBlockByBlock(n, blockSize);
  const int64_t sample = format_->BytesPerSample();
  const SampleMapper& mapper = *mapper_;
  const int64_t size = static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX));
  const ReadAhead::Body body = host_.StepsFreely()
                                   ? BodyInFileSteps(size, position, sample)
                                   : ReadAhead::Body{size, position, blockSize, blockSize};
  if (InParallel(body)) return ConvertInParallel(body, n);
  // A body cut short, or not a whole number of samples, keeps its last bytes.
  ReadAhead ahead(
      src_, body,
      [&mapper, sample](unsigned char* bytes, int64_t got) {
        mapper.MapInPlace(bytes, static_cast<size_t>(got - got % sample));
      },
      [this] {
        host_.ProcessMessages();
        return !host_.CancelRequested();
      });
  if (!observer_) return WriteReadAhead(ahead, n);
  ObservedAhead<ReadAhead> observed(ahead, [this](const ReadAhead::Block& block) {
    Observe(block.bytes, std::min(block.got, block.length));
  });
  return WriteReadAhead(observed, n);
}

// Large bodies of regular files, without an observer that takes the samples
// in order, on every core the process may use.
bool ConversionRun::InParallel(const ReadAhead::Body& body) {
  return (!observer_ || !observer_->TakesSamples()) && host_.StepsFreely() &&
         body.size >= kParallelFrom && platform::UsableCores() > 1 && !HoldsWrites() &&
         platform::FileIsRegular(src_) && platform::FileIsRegular(dst_);
}

// What the threads could not convert whole (a short read, a failure, Cancel)
// is met again block by block from where they stopped.
int ConversionRun::ConvertInParallel(const ReadAhead::Body& body, uint64_t n) {
  if (!FlushWrites()) return -1;
  const int64_t destinationAt = platform::FileSeek(dst_, 0, platform::kSeekCurrent);
  if (destinationAt < 0) {
    EndWithFailure(WalkEnd::kWriteError);
    return -1;
  }
  // No further than the source reaches: a size from the header (up to 2^63
  // in ds64) says nothing of how many blocks there are.
  const int64_t end = platform::FileSeek(src_, 0, platform::kSeekEnd);
  const int64_t held = std::clamp<int64_t>(end - body.position, 0, body.size);
  if (platform::FileSeek(src_, body.position, platform::kSeekBegin) != body.position) {
    EndWithFailure(WalkEnd::kReadError);
    return -1;
  }
  const BlockSpan span = {src_,
                          dst_,
                          held,
                          body.position,
                          destinationAt,
                          body.blockBytes,
                          std::min(held, body.firstBlockBytes)};
  const int64_t sample = format_->BytesPerSample();
  const SampleMapper& mapper = *mapper_;
  bool cancelled = false;
  const int64_t done = ConvertBlocksInParallel(
      span,
      [&mapper, sample](unsigned char* bytes, int64_t length) {
        mapper.MapInPlace(bytes, static_cast<size_t>(length - length % sample));
      },
      [&](int64_t written) {
        cancelled = AfterStep() != 0;
        if (!cancelled) ShowDataProgress(n, n - static_cast<uint64_t>(written));
        return !cancelled;
      },
      std::min(platform::UsableCores(), kParallelHands));
  if (done < 0) {
    EndWithFailure(WalkEnd::kWriteError);
    return -1;
  }
  if (cancelled) return -1;
  const uint64_t rest = n - static_cast<uint64_t>(done);
  if (rest == 0) return 0;
  return ConvertBlockByBlock(rest, kBlockSize / format_->blockAlign * format_->blockAlign);
}

int ConversionRun::ConvertBlockByBlock(uint64_t n, int64_t blockSize) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
  const int64_t sample = format_->BytesPerSample();
  for (uint64_t remaining = n; remaining > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(remaining, blockSize));
    remaining -= length;
    const int64_t got = Read(block.get(), length);
    if (got < length) {
      if (got >= 0) NoteMissing(n, remaining + static_cast<uint64_t>(length - got));
      return CopyShortSamples(block.get(), got);
    }
    mapper_->MapInPlace(block.get(), static_cast<size_t>(length - length % sample));
    Observe(block.get(), length);
    if (!WriteBlock(block.get(), length)) return -1;
    if (AfterStep() != 0) return -1;
    ShowDataProgress(n, remaining);
  }
  return 0;
}

// Sample data cut short: its whole samples are mapped before it is written.
int ConversionRun::CopyShortSamples(unsigned char* buffer, int64_t got) {
  if (got > 0) {
    const int64_t sample = format_->BytesPerSample();
    mapper_->MapInPlace(buffer, static_cast<size_t>(got - got % sample));
    Observe(buffer, got);
  }
  return CopyShortRead(buffer, got);
}

}  // namespace

Outcome ConvertFile(const std::string& source, const std::string& destination, LawSource& law,
                    RunHost& host, ShapeRules rules, SampleObserver* observer) {
  ConversionRun run(host, law, rules, observer);
  return run.Run(source, destination);
}

Outcome ConvertFile(const std::string& source, const std::string& destination, const GainLaw& law,
                    RunHost& host, ShapeRules rules, SampleObserver* observer) {
  CheckedLaw checked(law);
  return ConvertFile(source, destination, checked, host, rules, observer);
}

}  // namespace tarnwell
