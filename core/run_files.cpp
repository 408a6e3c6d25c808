/*
 * Carries one run over a source file and, for a conversion, over the destination written from it.
 * Opening, reading, writing and skipping all work on the two descriptors src_ and dst_, while
 * position_ follows the bytes passed in the source. A step that stops the walk returns false or -1
 * and leaves the reason in end_, which the closing functions turn into a warning and an outcome. A
 * conversion therefore starts with StartConversion and ends with FinishConversion, and a scan ends
 * with CloseAfterScan, unless Abort has already closed everything.
 */
#include "core/run_files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/messages.h"
#include "platform/files.h"

namespace tarnwell {

namespace {
// The most that ReadPast reads at once, so its buffer stays this small however long the stretch
// skipped.
constexpr int64_t kPassBlock = 65536;
}  // namespace

// No value means both files are open and the run goes on; a value means it is already over and
// closed. The cancel flag is cleared first, since one left set would end the new run at its first
// AfterStep.
std::optional<RunOutcome> RunFiles::StartConversion(const std::string& source,
                                                    const std::string& destination) {
  host_.ClearCancel();
  host_.SetBarPosition(0);
  host_.RefreshBar();
  host_.SetPercentText("0%");
  host_.ShowProgress();
  return OpenFiles(source, destination);
}

void RunFiles::StartScanProgress() {
  host_.SetBarPosition(0);
  host_.SetPercentText("0%");
  host_.SetStatusText("");
  host_.ShowProgress();
  host_.RefreshDialog();
}

bool RunFiles::OpenSource(const std::string& source) {
  src_ = platform::FileOpen(source, platform::kOpenRead);
  if (src_ >= 0) return true;
  host_.CloseProgress();
  host_.ShowWarning(text::kSourceOpenFailed);
  return false;
}

// The source comes first: the overwrite question is asked only once there is something to read,
// and its descriptor is what the destination checks may need as reader.
std::optional<RunOutcome> RunFiles::OpenFiles(const std::string& source,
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
      Abort(text::kDestinationOpenFailed);
      return RunOutcome::kFailed;
    }
  }
  dst_ = platform::FileCreateReplacement(destination, host_.SyncsNewFiles(), reader);
  if (dst_ < 0) {
    Abort(text::kDestinationOpenFailed);
    return RunOutcome::kFailed;
  }
  return std::nullopt;
}

// On failure law keeps its old value and the files are closed, so the caller has only to return.
bool RunFiles::TakeLaw(GainLaw& shared, std::string_view ampText, GainLaw& law) {
  if (PrepareLaw(shared, ampText, host_) != 0) {
    CloseFiles();
    host_.CloseProgress();
    return false;
  }
  // Other commands may change the shared law while the run lets input through.
  law = shared;
  return true;
}

// A pipe's wait that the host's stop test ended is Cancel, not a failure.
void RunFiles::EndWithFailure(WalkEnd failure) {
  // An interrupted call alone is not a cancel: messages are processed first so that a waiting
  // request can register, and without one the failure passed in stands.
  if (platform::LastFailure() == EINTR) {
    host_.ProcessMessages();
    if (host_.CancelRequested()) {
      end_ = WalkEnd::kCancelled;
      return;
    }
  }
  end_ = failure;
}

// Only a negative result sets end_. A short count leaves it alone, which is how callers tell the
// end of the source from a read error.
int64_t RunFiles::Read(unsigned char* buffer, int64_t count) {
  const int64_t got = platform::FileRead(src_, buffer, count);
  if (got < 0) {
    EndWithFailure(WalkEnd::kReadError);
  } else {
    position_ += static_cast<uint64_t>(got);
  }
  return got;
}

// Makes a single Read, so false covers both an error and a source that ends early; bytes that did
// arrive still count in position_.
bool RunFiles::ReadAll(unsigned char* buffer, int64_t count) {
  return Read(buffer, count) == count;
}

bool RunFiles::Write(const unsigned char* buffer, int64_t count) {
  if (platform::FileWrite(dst_, buffer, count) == count) return true;
  EndWithFailure(WalkEnd::kWriteError);
  return false;
}

// Keeps the tail that could be read by writing it out, then returns -1 in any case, because
// nothing can follow it.
int RunFiles::CopyShortRead(const unsigned char* buffer, int64_t got) {
  if (got > 0) Write(buffer, got);
  return -1;
}

int RunFiles::CopyPadByte() {
  unsigned char pad;
  const int64_t got = Read(&pad, 1);
  if (got < 1) return CopyShortRead(&pad, got);
  return Write(&pad, 1) ? 0 : -1;
}

// A position past the end of the file is no failure; the next header read
// then finds the end.
bool RunFiles::SeekForward(uint64_t count) {
  // Seek offsets are signed: a larger count would turn negative in the cast and move backwards.
  // Returning false leaves the stretch to ReadPast.
  if (count > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t position =
      platform::FileSeek(src_, static_cast<int64_t>(count), platform::kSeekCurrent);
  if (position < 0) return false;
  position_ = static_cast<uint64_t>(position);
  return true;
}

bool RunFiles::ReadPast(uint64_t count) {
  // Skips by reading, for a source that cannot seek, such as a pipe. A count of 150000 takes reads
  // of 65536, 65536 and 18928 bytes.
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[kPassBlock]);
  for (uint64_t left = count; left > 0;) {
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(left, kPassBlock));
    if (Read(scratch.get(), length) < length) return false;
    left -= static_cast<uint64_t>(length);
  }
  return true;
}

// A failed seek leaves position_ as it was, so reading takes over from the same place. The two
// differ at the end of the source: seeking past it succeeds, reading past it gives -1.
int RunFiles::Pass(uint64_t count) {
  return SeekForward(count) || ReadPast(count) ? 0 : -1;
}

int RunFiles::AfterStep() {
  host_.ProcessMessages();
  if (!host_.CancelRequested()) return 0;
  end_ = WalkEnd::kCancelled;
  return -1;
}

void RunFiles::ShowStatus(const char* status) {
  host_.SetStatusText(status);
  host_.RefreshStatus();
  host_.RefreshDialog();
}

// Needs a size above 0, being the divisor, and remaining no larger than size. With 500 of 2000
// bytes left, 1500 * 100 / 2000 gives 75. The text repeats the position the bar reports, so the
// two agree.
void RunFiles::ShowDataProgress(uint64_t size, uint64_t remaining) {
  // In 128 bits: ds64 sizes may reach 2^64.
  const int position =
      static_cast<int>(static_cast<unsigned __int128>(size - remaining) * 100 / size);
  host_.SetBarPosition(position);
  host_.SetPercentText(std::to_string(host_.BarPosition()) + "%");
  host_.RefreshBar();
}

void RunFiles::AbortShortHeader() {
  if (end_ == WalkEnd::kReadError) {
    Abort(text::kReadFailed);
  } else if (end_ == WalkEnd::kWriteError) {
    Abort(text::kWriteFailed);
  } else {
    Abort(text::kRiffNotFound);
  }
}

bool RunFiles::CheckRiffSize(int64_t riffSize) {
  if (riffSize > 0) return true;
  if (riffSize == 0) {
    Abort(text::kBadFileSize);
  } else {
    AbortShortHeader();
  }
  return false;
}

// When no form comes back, Abort has already warned and closed the files.
std::optional<RiffForm> RunFiles::ReadRiffForm() {
  unsigned char bytes[kRiffHeaderBytes];
  if (!ReadAll(bytes, sizeof bytes)) {
    AbortShortHeader();
    return std::nullopt;
  }
  const RiffHeader header = ParseRiffHeader(bytes);
  if (!CheckRiffForm(header)) return std::nullopt;
  return header.form;
}

bool RunFiles::CheckRiffForm(const RiffHeader& header) {
  if (header.form == RiffForm::kOther || (header.form == RiffForm::kRiff && header.size == 0)) {
    Abort(text::kBadFileSize);
    return false;
  }
  return true;
}

// Always returns -1, so a caller can return the call itself. The reason is kept as "what: why",
// for example "an RF64 file: its first chunk is not ds64"; the files stay open until the run is
// finished.
int RunFiles::Refuse(std::string what, std::string why) {
  host_.ShowMessage(text::kNotStandardFormat);
  refusal_ = why.empty() ? std::move(what) : std::move(what) + ": " + std::move(why);
  end_ = WalkEnd::kRefused;
  return -1;
}

int RunFiles::ReadDs64(ChunkWalker& walker, const std::function<void(const ChunkHeader&)>& seen) {
  unsigned char header[kChunkHeaderBytes];
  if (!ReadAll(header, sizeof header)) {
    return end_ == WalkEnd::kReadError ? -1
                                       : Refuse("an RF64 file", "it ends before its ds64 chunk");
  }
  const ChunkHeader chunk = walker.Next(header);
  // Reported before the checks, so a chunk that is then refused has been seen too.
  seen(chunk);
  if (!chunk.Is("ds64")) return Refuse("an RF64 file", "its first chunk is not ds64");
  // Tested before the body is allocated, so a false size cannot demand a huge buffer.
  if (chunk.size > kLargestDs64) {
    return Refuse("an RF64 file", "its ds64 chunk claims " + std::to_string(chunk.size) + " bytes");
  }
  std::vector<unsigned char> body(chunk.size);
  if (!ReadAll(body.data(), static_cast<int64_t>(body.size()))) {
    return end_ == WalkEnd::kReadError ? -1
                                       : Refuse("an RF64 file", "it ends inside its ds64 chunk");
  }
  std::string problem;
  std::optional<Ds64> sizes = ParseDs64(body.data(), body.size(), problem);
  if (!sizes) return Refuse("an RF64 file", problem);
  walker.UseDs64(std::move(*sizes));
  // The pad byte is not part of chunk.size; left unread, it would shift the next chunk header by
  // one.
  return chunk.Padded() ? Pass(1) : 0;
}

// The result takes the destination's place at the end of the source, and
// at Cancel where the host keeps the part written; any other end drops it.
void RunFiles::CommitDestination() {
  const bool keep =
      end_ == WalkEnd::kEndOfSource || (end_ == WalkEnd::kCancelled && host_.KeepsPartOnCancel());
  if (!keep) return;
  // dst_ is given up before the commit so that CloseFiles does not close the same descriptor
  // again. When the part is not kept, dst_ stays set and CloseFiles closes it uncommitted.
  const int destination = dst_;
  dst_ = -1;
  if (!platform::FileCommit(destination)) end_ = WalkEnd::kWriteError;
}

// The commit has to precede the error test, because a failed commit changes end_ to kWriteError
// and must be reported as one. A refused run gets no warning here and comes out as kFailed.
RunOutcome RunFiles::FinishConversion() {
  if (end_ == WalkEnd::kEndOfSource && missing_ > 0) host_.SourceEndedEarly(missing_);
  CommitDestination();
  if (end_ == WalkEnd::kReadError || end_ == WalkEnd::kWriteError) {
    host_.CloseProgress();
    CloseFiles();
    host_.ShowWarning(end_ == WalkEnd::kReadError ? text::kReadFailed : text::kWriteFailed);
    return RunOutcome::kFailed;
  }
  CloseFiles();
  host_.CloseProgress();
  switch (end_) {
    case WalkEnd::kEndOfSource:
      return RunOutcome::kCompleted;
    case WalkEnd::kCancelled:
      return RunOutcome::kCancelled;
    default:
      return RunOutcome::kFailed;
  }
}

// Only a read error gives false; a cancelled or refused scan also closes normally and returns
// true.
bool RunFiles::CloseAfterScan() {
  if (end_ == WalkEnd::kReadError) {
    Abort(text::kReadFailed);
    return false;
  }
  CloseFiles();
  host_.CloseProgress();
  return true;
}

void RunFiles::Abort(const char* warning) {
  host_.CloseProgress();
  host_.ShowWarning(warning);
  CloseFiles();
}

// Can be called again at any time, since closed descriptors are set to -1 and skipped.
void RunFiles::CloseFiles() {
  if (src_ >= 0) platform::FileClose(src_);
  if (dst_ >= 0) platform::FileClose(dst_);
  src_ = dst_ = -1;
}

}  // namespace tarnwell
