#include "core/run/run_base.h"

#include <cstring>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/riff/file_kind.h"
#include "core/riff/sample_format.h"
#include "platform/files.h"

namespace tarnwell {

namespace {
constexpr int64_t kPassBlock = 65536;
}  // namespace

std::optional<RunOutcome> RunBase::StartConversion(const std::string& source,
                                                   const std::string& destination) {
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
  host_.SetStatusText("");
  host_.ShowProgress();
  host_.RefreshDialog();
}

bool RunBase::OpenSource(const std::string& source) {
  src_ = platform::FileOpen(source, platform::kOpenRead);
  if (src_ >= 0) return true;
  host_.CloseProgress();
  Fail(Reason::kSourceOpen);
  return false;
}

std::optional<RunOutcome> RunBase::OpenFiles(const std::string& source,
                                             const std::string& destination) {
  if (!OpenSource(source)) return RunOutcome::kFailed;
  // In place, the run's own reading does not hold the source back.
  const int reader = host_.ReplacesSource() ? src_ : -1;
  if (platform::FileExists(destination)) {
    if (!host_.AskOkCancel(text::kOverwriteQuestion)) {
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
  return std::nullopt;
}

bool RunBase::TakeLaw(GainLaw& shared, std::string_view ampText, GainLaw& law) {
  if (const Reason refused = PrepareLaw(shared, ampText, host_); refused != Reason::kNone) {
    outcome_.ending = RunOutcome::kFailed;
    outcome_.reason = refused;
    CloseFiles();
    host_.CloseProgress();
    return false;
  }
  // Other commands may change the shared law while the run lets input through.
  law = shared;
  return true;
}

// A pipe's wait that the host's stop test ended is Cancel, not a failure.
void RunBase::EndWithFailure(WalkEnd failure) {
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
  const int64_t got = platform::FileRead(src_, buffer, count);
  if (got < 0) {
    EndWithFailure(WalkEnd::kReadError);
    return got;
  }
  if (position_ == 0) {
    headBytes_ = std::min<int64_t>(got, sizeof head_);
    std::copy(buffer, buffer + headBytes_, head_);
  }
  position_ += static_cast<uint64_t>(got);
  return got;
}

bool RunBase::ReadAll(unsigned char* buffer, int64_t count) {
  return Read(buffer, count) == count;
}

bool RunBase::Write(const unsigned char* buffer, int64_t count) {
  if (platform::FileWrite(dst_, buffer, count) == count) return true;
  EndWithFailure(WalkEnd::kWriteError);
  return false;
}

int RunBase::CopyShortRead(const unsigned char* buffer, int64_t got) {
  if (got > 0) Write(buffer, got);
  return -1;
}

int RunBase::CopyPadByte() {
  unsigned char pad;
  const int64_t got = Read(&pad, 1);
  if (got < 1) return CopyShortRead(&pad, got);
  return Write(&pad, 1) ? 0 : -1;
}

// A position past the end of the file is no failure; the next header read
// then finds the end.
bool RunBase::SeekForward(uint64_t count) {
  if (count > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t position =
      platform::FileSeek(src_, static_cast<int64_t>(count), platform::kSeekCurrent);
  if (position < 0) return false;
  position_ = static_cast<uint64_t>(position);
  return true;
}

bool RunBase::ReadPast(uint64_t count) {
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[kPassBlock]);
  for (uint64_t left = count; left > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(left, kPassBlock));
    if (Read(scratch.get(), length) < length) return false;
    left -= static_cast<uint64_t>(length);
  }
  return true;
}

int RunBase::Pass(uint64_t count) {
  return SeekForward(count) || ReadPast(count) ? 0 : -1;
}

int RunBase::AfterStep() {
  host_.ProcessMessages();
  if (!host_.CancelRequested()) return 0;
  end_ = WalkEnd::kCancelled;
  return -1;
}

void RunBase::ShowStatus(const char* status) {
  host_.SetStatusText(status);
  host_.RefreshStatus();
  host_.RefreshDialog();
}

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
      const int64_t more = platform::FileRead(src_, bytes + count, sizeof bytes - count);
      if (more > 0) count += more;
    }
    outcome_.kind = KindOfNonWave(bytes, static_cast<size_t>(count));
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
    Abort(Reason::kNotRiff);
  }
}

// The header reaches the destination of a copy before it is tested.
bool RunBase::StartWalk(const WalkRules& rules) {
  walkRules_ = rules;
  unsigned char bytes[kRiffHeaderBytes];
  const int64_t got = Read(bytes, sizeof bytes);
  if (got < static_cast<int64_t>(sizeof bytes) || (rules.copies && !Write(bytes, sizeof bytes))) {
    AbortShortHeader();
    return false;
  }
  const RiffHeader header = ParseRiffHeader(bytes);
  walkForm_ = header.form;
  return CheckRiffForm(header, rules.riffOnly);
}

bool RunBase::CheckRiffForm(const RiffHeader& header, bool riffOnly) {
  const bool taken = header.form == RiffForm::kRf64
                         ? !riffOnly
                         : header.form == RiffForm::kRiff && header.size != 0;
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

// One chunk: its header, its body by the visitor, its pad byte.
int RunBase::WalkChunk(ChunkVisitor& visitor) {
  const uint64_t offset = position_;
  unsigned char header[kChunkHeaderBytes];
  const int64_t got = Read(header, sizeof header);
  if (got < static_cast<int64_t>(sizeof header)) {
    // The end; a copy keeps 1 to 7 bytes after the last chunk as they are.
    if (walkRules_.copies) CopyShortRead(header, got);
    return -1;
  }
  if (walkRules_.copies && !Write(header, sizeof header)) return -1;
  const ChunkHeader chunk = walker_.Next(header);
  visitor.OnHeader(chunk, offset);
  const int result = chunk.Is("fmt ")   ? visitor.OnFormat(chunk)
                     : chunk.Is("data") ? visitor.OnData(chunk)
                                        : visitor.OnOther(chunk);
  if (result != 0) return result;
  return PassPad(chunk);
}

// A body of odd size is followed by a pad byte that belongs to its chunk.
int RunBase::PassPad(const ChunkHeader& chunk) {
  if (!chunk.Padded()) return 0;
  return walkRules_.copies ? CopyPadByte() : Pass(1);
}

Container RunBase::ContainerOfHead() const {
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

int RunBase::RefuseFormat(unsigned char* body, uint64_t n, int64_t got) {
  if (n > kLargestFormat) {
    ShapeRefusal refusal;
    refusal.problem = ShapeProblem::kFormatTooLarge;
    refusal.size = n;
    return Refuse(refusal);
  }
  const int64_t size = static_cast<int64_t>(n);
  if (got < size) got += std::max<int64_t>(Read(body + got, size - got), 0);
  FormatReading reading = ReadFormatChunk(body, static_cast<uint64_t>(got));
  if (reading.format) {
    reading.refusal.problem = ShapeProblem::kWindowOnly;
    reading.refusal.format = reading.format;
  }
  return Refuse(std::move(reading.refusal));
}

int RunBase::ReadDs64(const std::function<void(const ChunkHeader&)>& seen) {
  const bool copy = walkRules_.copies;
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
void RunBase::CommitDestination() {
  const bool keep =
      end_ == WalkEnd::kEndOfSource || (end_ == WalkEnd::kCancelled && host_.KeepsPartOnCancel());
  if (!keep) return;
  const int destination = dst_;
  dst_ = -1;
  if (!platform::FileCommit(destination)) end_ = WalkEnd::kWriteError;
}

Outcome RunBase::FinishConversion() {
  if (end_ == WalkEnd::kEndOfSource && missing_ > 0) host_.SourceEndedEarly(missing_);
  CommitDestination();
  if (end_ == WalkEnd::kReadError || end_ == WalkEnd::kWriteError) {
    const int error = platform::LastFailure();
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

bool RunBase::CloseAfterScan() {
  if (end_ == WalkEnd::kReadError) {
    Abort(Reason::kRead);
    return false;
  }
  CloseFiles();
  host_.CloseProgress();
  return true;
}

void RunBase::Abort(Reason reason) {
  host_.CloseProgress();
  Fail(reason);
  CloseFiles();
}

void RunBase::CloseFiles() {
  if (src_ >= 0) platform::FileClose(src_);
  if (dst_ >= 0) platform::FileClose(dst_);
  src_ = dst_ = -1;
}

}  // namespace tarnwell
