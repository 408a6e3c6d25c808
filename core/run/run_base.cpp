#include "core/run/run_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/riff/file_kind.h"
#include "core/riff/sample_format.h"
#include "platform/files.h"
#include "platform/scratch_files.h"

namespace tarnwell {

namespace {
constexpr int64_t kPassBlock = 65536;
// Reads and writes below this go through the buffers.
constexpr int64_t kSmallTransfer = 4096;
constexpr int64_t kReadAheadBytes = 65536;
constexpr size_t kGatheredBytes = 65536;
// What a stream's destination holds in memory before the rest goes to an
// unnamed file.
constexpr size_t kHeldInMemory = size_t{256} << 10;
}  // namespace

std::optional<RunOutcome> RunBase::StartConversion(const std::string& source,
                                                   const std::string& destination) {
  // Cleared before anything else, so that a Cancel left from an earlier run does not end this one
  // at its first AfterStep.
  host_.ClearCancel();
  host_.SetBarPosition(0);
  host_.RefreshBar();
  host_.SetPercentText("0%");
  host_.ShowProgress();
  return OpenFiles(source, destination);
}

void RunBase::StartScanProgress() {
  host_.SetBarPosition(0);
  host_.SetPercentText("0%");
  host_.ShowStep(RunStep::kNone);
  host_.ShowProgress();
  host_.RefreshDialog();
}

// An open that waited (a FIFO with no writer yet) and that the host's stop
// test ended is Cancel, as a read's wait is.
bool RunBase::OpenSource(const std::string& source) {
  src_ = platform::FileOpen(source, platform::kOpenRead);
  struct stat st;
  sourceRegular_ = src_ >= 0 && ::fstat(src_, &st) == 0 && S_ISREG(st.st_mode);
  if (sourceRegular_) {
    startSize_ = st.st_size;
    startModified_ = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  }
  readsAhead_ = sourceRegular_ && host_.StepsFreely();
  if (src_ >= 0) return true;
  host_.CloseProgress();
  EndWithFailure(WalkEnd::kReadError);
  if (end_ == WalkEnd::kCancelled) {
    outcome_.ending = RunOutcome::kCancelled;
    return false;
  }
  Fail(Reason::kSourceOpen);
  return false;
}

std::optional<RunOutcome> RunBase::OpenFiles(const std::string& source,
                                             const std::string& destination) {
  if (!OpenSource(source)) return outcome_.ending;
  // In place, the run's own reading does not hold the source back.
  const int reader = host_.ReplacesSource() ? src_ : -1;
  if (platform::FileExists(destination)) {
    if (!host_.Ask(Question::kReplaceDestination)) {
      host_.CloseProgress();
      CloseFiles();
      return RunOutcome::kDeclined;
    }
    // Refused as a deletion would be, the source itself among them (the run
    // holds it open); the old file itself goes only when the result is whole.
    if (!platform::FileMayBeDeleted(destination, reader)) {
      Abort(Reason::kDestinationOpen);
      return RunOutcome::kFailed;
    }
  }
  dst_ = platform::FileCreateReplacement(destination, host_.SyncsNewFiles(), reader);
  if (dst_ < 0) {
    Abort(Reason::kDestinationOpen);
    return RunOutcome::kFailed;
  }
  gathersWrites_ = host_.StepsFreely();
  holding_ = platform::IsStandardStreamName(destination);
  return std::nullopt;
}

bool RunBase::TakeLaw(LawSource& source, GainLaw& law) {
  if (const Reason refused = source.TakeLaw(law); refused != Reason::kNone) {
    outcome_.ending = RunOutcome::kFailed;
    outcome_.reason = refused;
    CloseFiles();
    host_.CloseProgress();
    return false;
  }
  return true;
}

// A pipe's wait that the host's stop test ended is Cancel, not a failure.
void RunBase::EndWithFailure(WalkEnd failure) {
  // The messages run before Cancel is asked about. An EINTR without Cancel still counts as the
  // failure passed in.
  if (platform::LastFailure() == EINTR) {
    host_.ProcessMessages();
    if (host_.CancelRequested()) {
      end_ = WalkEnd::kCancelled;
      return;
    }
  }
  end_ = failure;
}

int64_t RunBase::Read(unsigned char* buffer, int64_t count) {
  const int64_t got = ReadSource(buffer, count);
  if (got < 0) {
    EndWithFailure(WalkEnd::kReadError);
    return got;
  }
  if (position_ == 0) {
    // A source gives no more than asked; saying so spares the optimiser a
    // copy past the buffer that it cannot rule out.
    headBytes_ = std::min<int64_t>(std::min(got, count), sizeof head_);
    std::copy(buffer, buffer + headBytes_, head_);
  }
  position_ += static_cast<uint64_t>(got);
  return got;
}

bool RunBase::ReadAll(unsigned char* buffer, int64_t count) {
  return Read(buffer, count) == count;
}

int64_t RunBase::TakeBuffered(unsigned char* buffer, int64_t count) {
  const int64_t taken =
      std::min<int64_t>(count, static_cast<int64_t>(readBuffer_.size() - readAt_));
  std::copy_n(readBuffer_.data() + readAt_, taken, buffer);
  readAt_ += static_cast<size_t>(taken);
  return taken;
}

// What the buffer holds first; the rest through it when it is small, else
// straight from the source.
int64_t RunBase::ReadSource(unsigned char* buffer, int64_t count) {
  int64_t taken = TakeBuffered(buffer, count);
  if (taken == count) return taken;
  if (readsAhead_ && count - taken < kSmallTransfer) {
    readBuffer_.resize(kReadAheadBytes);
    readAt_ = 0;
    const int64_t got = platform::FileRead(src_, readBuffer_.data(), kReadAheadBytes);
    readBuffer_.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got < 0) return -1;
    return taken + TakeBuffered(buffer + taken, count - taken);
  }
  const int64_t got = platform::FileRead(src_, buffer + taken, count - taken);
  return got < 0 ? -1 : taken + got;
}

uint64_t RunBase::NextSourceOffset() {
  const int64_t at = platform::FileSeek(src_, 0, platform::kSeekCurrent);
  if (at < 0) return position_;
  return static_cast<uint64_t>(at) - (readBuffer_.size() - readAt_);
}

void RunBase::Unread() {
  const int64_t ahead = static_cast<int64_t>(readBuffer_.size() - readAt_);
  readBuffer_.clear();
  readAt_ = 0;
  if (ahead > 0) platform::FileSeek(src_, -ahead, platform::kSeekCurrent);
}

bool RunBase::Write(const unsigned char* buffer, int64_t count) {
  if (holding_) return Hold(buffer, count);
  if (gathersWrites_ && count < kSmallTransfer) {
    if (pending_.size() + static_cast<size_t>(count) > kGatheredBytes && !FlushWrites())
      return false;
    pending_.insert(pending_.end(), buffer, buffer + count);
    return true;
  }
  return FlushWrites() && WriteNow(buffer, count);
}

bool RunBase::WriteBlock(const unsigned char* buffer, int64_t count) {
  if (holding_) return Hold(buffer, count);
  return FlushWrites() && WriteNow(buffer, count);
}

bool RunBase::WriteNow(const unsigned char* buffer, int64_t count) {
  if (platform::FileWrite(dst_, buffer, count) == count) return true;
  EndWithFailure(WalkEnd::kWriteError);
  return false;
}

bool RunBase::FlushWrites() {
  if (pending_.empty()) return true;
  const bool written = WriteNow(pending_.data(), static_cast<int64_t>(pending_.size()));
  pending_.clear();
  return written;
}

// In memory up to a bound, then gathered into the unnamed file.
bool RunBase::Hold(const unsigned char* buffer, int64_t count) {
  pending_.insert(pending_.end(), buffer, buffer + count);
  const size_t bound = spill_ < 0 ? kHeldInMemory : kGatheredBytes;
  if (pending_.size() <= bound) return true;
  if (spill_ < 0) spill_ = platform::OpenScratchFile();
  const int64_t size = static_cast<int64_t>(pending_.size());
  if (spill_ < 0 || platform::FileWrite(spill_, pending_.data(), size) != size) {
    holdFailure_ = spill_ < 0 ? errno : platform::LastFailure();
    end_ = WalkEnd::kWriteError;
    return false;
  }
  pending_.clear();
  return true;
}

bool RunBase::ReleaseHeld() {
  if (!holding_) return true;
  holding_ = false;
  if (spill_ >= 0) {
    std::vector<unsigned char> block(kGatheredBytes);
    int64_t got = platform::FileSeek(spill_, 0, platform::kSeekBegin);
    while (got >= 0 && (got = platform::FileRead(spill_, block.data(),
                                                 static_cast<int64_t>(block.size()))) > 0) {
      if (!WriteNow(block.data(), got)) return false;
    }
    if (got < 0) {
      holdFailure_ = platform::LastFailure();
      end_ = WalkEnd::kWriteError;
      return false;
    }
    ::close(spill_);
    spill_ = -1;
  }
  return FlushWrites();
}

void RunBase::DropBuffers() {
  readBuffer_.clear();
  readAt_ = 0;
  pending_.clear();
  holding_ = false;
  if (spill_ >= 0) ::close(spill_);
  spill_ = -1;
}

// With got at 0 or -1 nothing is written. After a plain end of the source end_ stays kEndOfSource,
// so the shortened result is still committed; a failed write here turns it into kWriteError.
int RunBase::CopyShortRead(const unsigned char* buffer, int64_t got) {
  if (got > 0) Write(buffer, got);
  return -1;
}

// A position past the end of the file is no failure; the next header read
// then finds the end.
bool RunBase::SeekForward(uint64_t count) {
  if (count > static_cast<uint64_t>(INT64_MAX)) return false;
  const uint64_t ahead = readBuffer_.size() - readAt_;
  if (count <= ahead) {
    readAt_ += static_cast<size_t>(count);
    position_ += count;
    return true;
  }
  const uint64_t beyond = count - ahead;
  if (ahead > 0) {
    readBuffer_.clear();
    readAt_ = 0;
    position_ += ahead;
  }
  const int64_t position =
      platform::FileSeek(src_, static_cast<int64_t>(beyond), platform::kSeekCurrent);
  if (position < 0) return false;
  position_ = static_cast<uint64_t>(position);
  return true;
}

// Passes the bytes in pieces of at most kPassBlock: 150000 bytes are read as 65536, 65536 and
// 18928. A short piece means the source ended or failed, and only a failure changes end_.
bool RunBase::ReadPast(uint64_t count) {
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[kPassBlock]);
  for (uint64_t left = count; left > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(left, kPassBlock));
    if (Read(scratch.get(), length) < length) return false;
    left -= static_cast<uint64_t>(length);
  }
  return true;
}

// Reading is the fallback for a source that refuses the seek. Only that way notices missing bytes,
// since a seek may land beyond the end.
int RunBase::Pass(uint64_t count) {
  return SeekForward(count) || ReadPast(count) ? 0 : -1;
}

int RunBase::AfterStep() {
  host_.ProcessMessages();
  if (!host_.CancelRequested()) return 0;
  end_ = WalkEnd::kCancelled;
  return -1;
}

void RunBase::ShowStep(RunStep step) {
  host_.ShowStep(step);
  host_.RefreshStatus();
  host_.RefreshDialog();
}

// `size` must not be 0. With 200000 bytes of which 134464 remain, 65536 * 100 / 200000 gives 32.
// The text takes its number back from the host, so it agrees with the bar.
void RunBase::ShowDataProgress(uint64_t size, uint64_t remaining) {
  // In 128 bits: ds64 sizes may reach 2^64.
  const int position =
      static_cast<int>(static_cast<unsigned __int128>(size - remaining) * 100 / size);
  host_.SetBarPosition(position);
  host_.SetPercentText(std::to_string(host_.BarPosition()) + "%");
  host_.RefreshBar();
}

void RunBase::Fail(Reason reason, int error) {
  outcome_.ending = RunOutcome::kFailed;
  outcome_.reason = reason;
  const bool systemCall = reason == Reason::kSourceOpen || reason == Reason::kDestinationOpen ||
                          reason == Reason::kRead || reason == Reason::kWrite;
  outcome_.error = !systemCall ? 0 : error >= 0 ? error : platform::LastFailure();
  if ((reason == Reason::kNotRiff || reason == Reason::kBadHeader) && src_ >= 0) {
    // The kinds are told by up to kKindProbeBytes; the header gave the first.
    unsigned char bytes[kKindProbeBytes];
    std::copy(head_, head_ + headBytes_, bytes);
    int64_t count = headBytes_;
    if (count == static_cast<int64_t>(sizeof head_)) {
      const int64_t more = ReadSource(bytes + count, sizeof bytes - count);
      if (more > 0) count += more;
    }
    outcome_.kind = KindOfNonWave(bytes, static_cast<size_t>(count));
    // A container the walk reads is not named as one it does not: its header
    // was cut short or is no whole one.
    const bool read = outcome_.kind == FileKind::kAiff || outcome_.kind == FileKind::kAiffC ||
                      outcome_.kind == FileKind::kWave64;
    if (read && !formats_->RiffOnly()) outcome_.kind = FileKind::kNone;
    // A walk of RIFF files alone refuses RF64 for its header.
    if (headBytes_ == static_cast<int64_t>(sizeof head_) &&
        ParseRiffHeader(head_).form == RiffForm::kRf64) {
      outcome_.shape.problem = ShapeProblem::kWindowOnly;
      outcome_.shape.container = ContainerOfHead();
    }
  }
  host_.Report(outcome_);
}

void RunBase::AbortShortHeader() {
  if (end_ == WalkEnd::kReadError) {
    Abort(Reason::kRead);
  } else if (end_ == WalkEnd::kWriteError) {
    Abort(Reason::kWrite);
  } else {
    // A source that ended inside its header left end_ at kEndOfSource and is reported as no RIFF
    // file.
    Abort(Reason::kNotRiff);
  }
}

// The header reaches the destination of a copy before it is tested.
bool RunBase::StartWalk(const WalkRules& rules) {
  copies_ = rules.copies;
  formats_ = &rules.formats;
  const bool riffOnly = rules.formats.RiffOnly();
  unsigned char bytes[kWave64HeaderBytes];
  const int64_t got = Read(bytes, kRiffHeaderBytes);
  if (got < static_cast<int64_t>(kRiffHeaderBytes) ||
      (rules.copies && !Write(bytes, kRiffHeaderBytes))) {
    AbortShortHeader();
    return false;
  }
  RiffHeader header = ParseRiffHeader(bytes);
  if (header.form == RiffForm::kWave64 && !riffOnly) {
    const int64_t rest = kWave64HeaderBytes - kRiffHeaderBytes;
    const int64_t more = Read(bytes + kRiffHeaderBytes, rest);
    if (more < rest || (rules.copies && !Write(bytes + kRiffHeaderBytes, rest))) {
      AbortShortHeader();
      return false;
    }
    if (!WholeWave64Header(bytes)) header.form = RiffForm::kOther;
  }
  walkForm_ = header.form;
  walker_.UseLayout(LayoutOf(header.form));
  return CheckRiffForm(header, riffOnly);
}

bool RunBase::CheckRiffForm(const RiffHeader& header, bool riffOnly) {
  bool taken = false;
  switch (header.form) {
    case RiffForm::kRiff:
      taken = header.size != 0;
      break;
    case RiffForm::kRf64:
    case RiffForm::kAiff:
    case RiffForm::kAiffC:
    case RiffForm::kWave64:
      taken = !riffOnly;
      break;
    case RiffForm::kOther:
      break;
  }
  if (!taken) Abort(Reason::kBadHeader);
  return taken;
}

void RunBase::WalkChunks(ChunkVisitor& visitor) {
  // An RF64 file names its sizes in the ds64 chunk, which comes first.
  if (walkForm_ == RiffForm::kRf64) {
    const auto seen = [&](const ChunkHeader& chunk) { visitor.OnHeader(chunk, kRiffHeaderBytes); };
    if (ReadDs64(seen) != 0) return;
  }
  while (WalkChunk(visitor) == 0) {
  }
}

// One chunk: its header, its body by the visitor, its pad bytes.
int RunBase::WalkChunk(ChunkVisitor& visitor) {
  const uint64_t offset = position_;
  unsigned char header[kWave64ChunkHeaderBytes];
  const int64_t size = static_cast<int64_t>(walker_.HeaderBytes());
  const int64_t got = Read(header, size);
  if (got < size) {
    // The end; a copy keeps the bytes after the last chunk as they are.
    if (copies_) CopyShortRead(header, got);
    return -1;
  }
  if (copies_ && !Write(header, size)) return -1;
  ChunkHeader chunk = walker_.Next(header);
  if (const std::optional<uint64_t> whole = SizeToFileEnd(chunk)) {
    chunk.size = *whole;
    host_.DataSizeBeyondRiff(*whole);
  }
  visitor.OnHeader(chunk, offset);
  if (chunk.role == ChunkRole::kData && walker_.Layout() == ChunkLayout::kIff &&
      TakeSoundFields(chunk) != 0)
    return -1;
  // A data body is read in large blocks, on the source's own position, and
  // by other handles too.
  if (chunk.role == ChunkRole::kData) Unread();
  const int result = chunk.role == ChunkRole::kFormat ? visitor.OnFormat(chunk)
                     : chunk.role == ChunkRole::kData ? visitor.OnData(chunk)
                                                      : visitor.OnOther(chunk);
  if (result != 0) return result;
  return PassPad(chunk);
}

// An AIFF sound chunk's samples follow its offset and block size and the
// offset's bytes; the walk reads (or copies) them, and the visitor is given
// the rest. A chunk too short for its fields is no sound chunk.
int RunBase::TakeSoundFields(ChunkHeader& chunk) {
  if (chunk.size < kSoundFieldsBytes) {
    chunk.role = ChunkRole::kOther;
    return 0;
  }
  unsigned char fields[kSoundFieldsBytes];
  const int64_t got = Read(fields, sizeof fields);
  if (got < static_cast<int64_t>(sizeof fields)) {
    if (copies_) CopyShortRead(fields, got);
    return -1;
  }
  if (copies_ && !Write(fields, sizeof fields)) return -1;
  const uint64_t rest = chunk.size - kSoundFieldsBytes;
  const uint64_t skipped = std::min<uint64_t>(Word32At(fields, ByteOrder::kBig), rest);
  chunk.size = rest - skipped;
  return Carry(skipped);
}

int RunBase::Carry(uint64_t count) {
  if (!copies_) return Pass(count);
  unsigned char block[4096];
  for (uint64_t left = count; left > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(left, sizeof block));
    const int64_t got = Read(block, length);
    if (got < length) return CopyShortRead(block, got);
    if (!Write(block, length)) return -1;
    left -= static_cast<uint64_t>(length);
  }
  return 0;
}

// Streaming writers that pass 4 GiB leave FF FF FF FF, or let the size
// field wrap; only the end of the file tells the size then.
std::optional<uint64_t> RunBase::SizeToFileEnd(const ChunkHeader& chunk) const {
  if (!formats_->DataToFileEnd() || walkForm_ != RiffForm::kRiff ||
      chunk.role != ChunkRole::kData || !sourceRegular_)
    return std::nullopt;
  struct stat st;
  if (::fstat(src_, &st) != 0 || static_cast<uint64_t>(st.st_size) <= position_) {
    return std::nullopt;
  }
  const uint64_t toEnd = static_cast<uint64_t>(st.st_size) - position_;
  if (toEnd <= UINT32_MAX) return std::nullopt;
  const bool wrapped = chunk.sizeField == static_cast<uint32_t>(toEnd);
  if (chunk.sizeField != UINT32_MAX && !wrapped) return std::nullopt;
  return toEnd;
}

// The pad bytes after a body belong to its chunk.
int RunBase::PassPad(const ChunkHeader& chunk) {
  return chunk.padBytes == 0 ? 0 : Carry(chunk.padBytes);
}

Container RunBase::ContainerOfHead() const {
  if (LayoutOf(walkForm_) == ChunkLayout::kIff) return Container::kAiff;
  if (walkForm_ == RiffForm::kWave64) return Container::kWave64;
  if (headBytes_ < 4 || ParseRiffHeader(head_).form != RiffForm::kRf64) return Container::kRiff;
  return std::memcmp(head_, "BW64", 4) == 0 ? Container::kBw64 : Container::kRf64;
}

int RunBase::Refuse(ShapeProblem problem) {
  ShapeRefusal refusal;
  refusal.problem = problem;
  return Refuse(refusal);
}

int RunBase::Refuse(ShapeRefusal refusal) {
  outcome_.shape = std::move(refusal);
  outcome_.shape.container = ContainerOfHead();
  Fail(Reason::kShape);
  end_ = WalkEnd::kRefused;
  return -1;
}

FormatReading RunBase::JudgeFormat(const unsigned char* body, size_t size) const {
  return formats_->Read(body, size, walkForm_);
}

int RunBase::RefuseFormat(unsigned char* body, uint64_t n, int64_t got) {
  if (const std::optional<ShapeRefusal> refusal = formats_->RefusalOfSize(n)) {
    return Refuse(*refusal);
  }
  const int64_t size = static_cast<int64_t>(n);
  if (got < size) got += std::max<int64_t>(Read(body + got, size - got), 0);
  FormatReading reading = JudgeFormat(body, static_cast<uint64_t>(got));
  // Refused on the bytes that came first, though what came at last is its
  // shape (the source ended inside the chunk).
  if (reading.format) {
    reading.refusal.problem = ShapeProblem::kWindowOnly;
    reading.refusal.format = reading.format;
  }
  return Refuse(std::move(reading.refusal));
}

int RunBase::ReadDs64(const std::function<void(const ChunkHeader&)>& seen) {
  const bool copy = copies_;
  unsigned char header[kChunkHeaderBytes];
  const int64_t got = Read(header, sizeof header);
  if (got < static_cast<int64_t>(sizeof header)) {
    if (copy) CopyShortRead(header, got);
    return got < 0 ? -1 : Refuse(ShapeProblem::kDs64Missing);
  }
  if (copy && !Write(header, sizeof header)) return -1;
  const ChunkHeader chunk = walker_.Next(header);
  seen(chunk);
  if (!chunk.Is("ds64")) return Refuse(ShapeProblem::kDs64NotFirst);
  if (chunk.size > kLargestDs64) {
    ShapeRefusal refusal;
    refusal.problem = ShapeProblem::kDs64TooLarge;
    refusal.size = chunk.size;
    return Refuse(refusal);
  }
  std::vector<unsigned char> body(chunk.size);
  const int64_t size = static_cast<int64_t>(body.size());
  const int64_t bodyGot = Read(body.data(), size);
  if (bodyGot < size) {
    if (copy) CopyShortRead(body.data(), bodyGot);
    return bodyGot < 0 ? -1 : Refuse(ShapeProblem::kDs64Cut);
  }
  if (copy && !Write(body.data(), size)) return -1;
  ShapeRefusal problem;
  std::optional<Ds64> sizes = ParseDs64(body.data(), body.size(), problem);
  if (!sizes) return Refuse(problem);
  walker_.UseDs64(std::move(*sizes));
  return PassPad(chunk);
}

// The result takes the destination's place at the end of the source, and
// at Cancel where the host keeps the part written; any other end drops it.
// The rename is the line between the two endings: a Cancel noticed before it
// leaves the destination as it was, one after it finds the file converted.
void RunBase::CommitDestination() {
  if (end_ == WalkEnd::kEndOfSource && !host_.KeepsPartOnCancel()) {
    host_.ProcessMessages();
    if (host_.CancelRequested()) end_ = WalkEnd::kCancelled;
  }
  const bool keep =
      end_ == WalkEnd::kEndOfSource || (end_ == WalkEnd::kCancelled && host_.KeepsPartOnCancel());
  if (!keep) return;
  // A result of a source that another program wrote meanwhile is no
  // result of the file as it now stands: in place it would drop what was
  // written, so it never replaces it.
  if (SourceChanged()) {
    host_.SourceChanged(host_.ReplacesSource());
    if (host_.ReplacesSource()) {
      end_ = WalkEnd::kRefused;
      return;
    }
  }
  const int destination = dst_;
  dst_ = -1;
  if (!platform::FileCommit(destination, &outcome_.unconfirmed)) end_ = WalkEnd::kWriteError;
}

Outcome RunBase::FinishConversion() {
  if (end_ == WalkEnd::kEndOfSource && missing_ > 0) host_.SourceEndedEarly(missing_);
  const bool keep =
      end_ == WalkEnd::kEndOfSource || (end_ == WalkEnd::kCancelled && host_.KeepsPartOnCancel());
  if (keep && dst_ >= 0 && ReleaseHeld()) FlushWrites();
  CommitDestination();
  if (end_ == WalkEnd::kReadError || end_ == WalkEnd::kWriteError) {
    const int error = holdFailure_ != 0 ? holdFailure_ : platform::LastFailure();
    host_.CloseProgress();
    CloseFiles();
    // The reason of the failed transfer, not of the closing after it.
    Fail(end_ == WalkEnd::kReadError ? Reason::kRead : Reason::kWrite, error);
    return outcome_;
  }
  CloseFiles();
  host_.CloseProgress();
  switch (end_) {
    case WalkEnd::kEndOfSource:
      return Ended(RunOutcome::kCompleted);
    case WalkEnd::kCancelled:
      return Ended(RunOutcome::kCancelled);
    default:
      return Ended(RunOutcome::kFailed);
  }
}

bool RunBase::SourceChanged() const {
  struct stat st;
  if (!sourceRegular_ || src_ < 0 || ::fstat(src_, &st) != 0) return false;
  const int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return st.st_size != startSize_ || modified != startModified_;
}

void RunBase::NoteScanEnd() {
  if (end_ != WalkEnd::kEndOfSource) return;
  if (missing_ > 0) host_.SourceEndedEarly(missing_);
  if (SourceChanged()) host_.SourceChanged(false);
}

bool RunBase::CloseAfterScan() {
  if (end_ == WalkEnd::kReadError) {
    // Abort closes the dialog and the files itself, hence the early return.
    Abort(Reason::kRead);
    return false;
  }
  CloseFiles();
  host_.CloseProgress();
  return true;
}

void RunBase::Abort(Reason reason) {
  host_.CloseProgress();
  // Fail comes before CloseFiles because it may read more of the source to tell its kind.
  Fail(reason);
  CloseFiles();
}

void RunBase::CloseFiles() {
  DropBuffers();
  if (src_ >= 0) platform::FileClose(src_);
  if (dst_ >= 0) platform::FileClose(dst_);
  src_ = dst_ = -1;
}

}  // namespace tarnwell
