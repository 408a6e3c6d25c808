// core/run: what the jobs share: the host they report to, the run base over
// source and destination with the one chunk walk that every job visits, the
// read-ahead on a second core, and the observer that sees a run's samples
// pass.
//
// What every run over a source file does alike: opening the files, reading and
// writing while noting why the walk ended, letting input through between
// steps, the one chunk walk (StartWalk, WalkChunks) that hands each chunk to a
// ChunkVisitor, and closing in the order the user sees. The conversions, the
// level overviews and the loudness measurement derive from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/law/gain_law.h"
#include "core/riff/chunk_walker.h"
#include "core/riff/format_policy.h"
#include "core/run/host.h"
#include "core/run/outcome.h"

namespace tarnwell {

// ds64 tables beyond this are refused.
inline constexpr uint64_t kLargestDs64 = 65536;

// Why a chunk walk ended.
enum class WalkEnd { kEndOfSource, kCancelled, kRefused, kReadError, kWriteError };

// How a chunk walk treats the bytes it reads itself: the header, ds64, each
// chunk header, the pad bytes and a short tail after the last chunk; and
// which files it takes for their header and their format chunk.
struct WalkRules {
  const FormatPolicy& formats;
  bool copies = false;  // every such byte is written, as it is read (a conversion)
};

// What a chunk walk asks of the run at each chunk, once the walk has read its
// header (sizes from ds64 where the header defers to it). The run reads,
// copies, maps or passes over the body through the run base's pieces (Read,
// Write, Pass, AfterStep, ShowDataProgress, Refuse) and returns 0 to go on or
// -1 to end the walk (end_ says why: kEndOfSource for a quiet end). The walk
// itself lets no input through: Cancel and the bar move with the bodies'
// blocks. The pad byte after an odd body is the walk's business.
class ChunkVisitor {
 public:
  // Every chunk header as it comes, the ds64 one too; `offset` is where it
  // starts in the file.
  virtual void OnHeader(const ChunkHeader& /*chunk*/, uint64_t /*offset*/) {}
  // Every format chunk ("fmt ", "COMM"), the first and later ones.
  virtual int OnFormat(const ChunkHeader& chunk) = 0;
  // Every body of samples ("data"; the samples of "SSND" after its fields).
  virtual int OnData(const ChunkHeader& chunk) = 0;
  virtual int OnOther(const ChunkHeader& chunk) = 0;  // every other chunk

 protected:
  ~ChunkVisitor() = default;
};

class RunBase {
 protected:
  explicit RunBase(RunHost& host) : host_(host) {}
  ~RunBase() = default;
  RunBase(const RunBase&) = delete;
  RunBase& operator=(const RunBase&) = delete;

  // Clears Cancel, shows the progress display at 0 % and opens the files;
  // nothing when both are open, otherwise how the run ended.
  std::optional<RunOutcome> StartConversion(const std::string& source,
                                            const std::string& destination);
  // The progress display of a level overview, at 0 % with no status.
  void StartScanProgress();

  // False when the source cannot be opened: the dialog has gone and the
  // warning shown.
  bool OpenSource(const std::string& source);
  // Opens the source, then the destination after asking before it replaces a
  // file. Nothing when both are open; otherwise how the run ended.
  std::optional<RunOutcome> OpenFiles(const std::string& source, const std::string& destination);
  // Takes the law from `source` into `law`; where N is refused, closes the
  // files and the dialog and returns false.
  bool TakeLaw(LawSource& source, GainLaw& law);

  // Read and write note a failure in end_; reads count position_. Where the
  // host steps freely, small reads of a regular source (chunk headers, pad
  // bytes, small bodies) come from one buffer read ahead, and small writes
  // are gathered into one, so that a file of millions of small chunks costs
  // no system calls of their own; the buffers are empty whenever a data body
  // is handed to a visitor.
  void EndWithFailure(WalkEnd failure);
  int64_t Read(unsigned char* buffer, int64_t count);
  bool ReadAll(unsigned char* buffer, int64_t count);
  bool Write(const unsigned char* buffer, int64_t count);
  // A block of a data body: never gathered with what follows, so that the
  // body's writes end where its blocks do.
  bool WriteBlock(const unsigned char* buffer, int64_t count);
  // A destination on standard output cannot take back what it was given:
  // every byte for it is held (in memory, beyond a bound in an unnamed
  // file) until the run calls this once the source's format is accepted,
  // or the run ends as it should. False (end_ says why) when the held bytes
  // could not be written.
  bool ReleaseHeld();
  // Writes what small writes gathered, so that the destination holds every
  // byte given so far (before it is read back or written in place).
  bool FlushWrites();
  // True while every write waits for ReleaseHeld.
  bool HoldsWrites() const { return holding_; }
  // Where in the source the next byte the walk takes stands: the handle's
  // place less what the small reads hold ahead (a data body's read-ahead
  // moves the handle without counting position_).
  uint64_t NextSourceOffset();
  // The source ended (or failed) inside a piece: what came is still written,
  // so a cut-off recording keeps every byte it has. Always ends the walk.
  int CopyShortRead(const unsigned char* buffer, int64_t got);
  // A data body of `size` bytes whose source ended `missing` bytes early.
  // Streaming writers state FF FF FF FF, a size no one expects whole.
  void NoteMissing(uint64_t size, uint64_t missing) {
    if (size != UINT32_MAX) missing_ = missing;
  }
  // `count` bytes copied under the walk's `copies`, else passed over.
  int Carry(uint64_t count);

  // Forward only; false when the source cannot seek (a pipe) that far.
  bool SeekForward(uint64_t count);
  // True when all `count` bytes came; a read error is noted in end_.
  bool ReadPast(uint64_t count);
  // Seeks, or passes over by reading; -1 when the bytes are not all there.
  int Pass(uint64_t count);

  // Writes the blocks of a read-ahead over a data body of `n` bytes, letting
  // input run and moving the bar after each.
  template <typename ReadAheadOfBody>
  int WriteReadAhead(ReadAheadOfBody& ahead, uint64_t n) {
    for (uint64_t remaining = n; remaining > 0;) {
      const typename ReadAheadOfBody::Block block = ahead.Next();
      remaining -= static_cast<uint64_t>(block.length);
      if (block.got < 0) {
        EndWithFailure(WalkEnd::kReadError);
        return -1;
      }
      if (block.got < block.length) {
        NoteMissing(n, remaining + static_cast<uint64_t>(block.length - block.got));
        return CopyShortRead(block.bytes, block.got);
      }
      if (!WriteBlock(block.bytes, block.length)) return -1;
      if (AfterStep() != 0) return -1;
      ShowDataProgress(n, remaining);
    }
    return 0;
  }

  // Lets input run; -1 (end_ cancelled) when Cancel was pressed.
  int AfterStep();
  void ShowStep(RunStep step);
  void ShowDataProgress(uint64_t size, uint64_t remaining);

  // Notes how the run failed and reports it to the host: the system's reason
  // for a failed call, what the source is for a header that is no WAVE one.
  // `error` < 0: the last failure of this thread's calls.
  void Fail(Reason reason, int error = -1);
  // The warning for a RIFF header that could not be read (or written) whole.
  void AbortShortHeader();
  // The start of the chunk walk: reads the RIFF, RF64, BW64, AIFF, AIFF-C
  // or Wave64 header (with
  // `rules.copies` writing it before it is tested); false after the warning
  // when it is cut short or refused (see CheckRiffForm). A run may take what
  // it needs before the first chunk between this and WalkChunks.
  bool StartWalk(const WalkRules& rules);
  // The chunks after the header, in file order, to the end of the source or
  // until the visitor ends the walk: an RF64 file's ds64 first, then each
  // header to `visitor`. A header cut short ends the walk quietly.
  void WalkChunks(ChunkVisitor& visitor);
  // The form of the header StartWalk read.
  RiffForm WalkForm() const { return walkForm_; }

  // The "not standard format" box; the outcome says what the file is and why
  // it is refused. Ends the walk.
  int Refuse(ShapeRefusal refusal);
  // The container the header names: a refusal names it.
  Container ContainerOfHead() const;
  int Refuse(ShapeProblem problem);
  // The refusal of a format chunk of `n` bytes by the walk's rules, on its
  // size or on the first `got` bytes that tell (in `body`, room for
  // kLargestFormat): the rest of the chunk is read to say what the format
  // is.
  int RefuseFormat(unsigned char* body, uint64_t n, int64_t got);
  // The whole format chunk of `size` bytes, judged by the walk's rules in
  // the container the walk is in.
  FormatReading JudgeFormat(const unsigned char* body, size_t size) const;
  const FormatPolicy& Formats() const { return *formats_; }

  // The end of a conversion's walk: after a read or write error the dialog
  // goes, the files close, then the warning shows.
  Outcome FinishConversion();
  void CommitDestination();
  // The end of a scan's walk: a read error is reported like the conversion's
  // (through Abort), every other end is silent. False after a read error.
  bool CloseAfterScan();
  // An early end: the dialog goes, the warning shows, then the files close.
  void Abort(Reason reason);
  // The outcome so far with its ending.
  Outcome Ended(RunOutcome ending) {
    outcome_.ending = ending;
    return outcome_;
  }
  void CloseFiles();
  // True when the source's size or modification time now differ from when
  // it was opened (a regular file another program writes meanwhile).
  bool SourceChanged() const;
  // The end of a scan that read its source to the end: the host hears of a
  // data body cut short, or of a source that changed meanwhile.
  void NoteScanEnd();

  RunHost& host_;
  Outcome outcome_;
  int src_ = -1;
  int dst_ = -1;
  uint64_t position_ = 0;  // of the next byte of the source to be read
  uint64_t missing_ = 0;   // the bytes of a data body the source ended without
  WalkEnd end_ = WalkEnd::kEndOfSource;

 private:
  // False, with the bad-size warning, for a header that is none the walk's
  // rules take, or a RIFF size of 0.
  bool CheckRiffForm(const RiffHeader& header, bool riffOnly);
  int WalkChunk(ChunkVisitor& visitor);
  int PassPad(const ChunkHeader& chunk);
  int TakeSoundFields(ChunkHeader& chunk);
  // The reading of the ds64 chunk that comes first in an RF64 file: its
  // sizes go to the walker; `seen` is told of its header. Under the walk's
  // `copies` every byte read is written, otherwise only read.
  int ReadDs64(const std::function<void(const ChunkHeader&)>& seen);

  int64_t ReadSource(unsigned char* buffer, int64_t count);
  int64_t TakeBuffered(unsigned char* buffer, int64_t count);
  // Gives the bytes read ahead back to the source, so that its position is
  // position_ again.
  void Unread();
  bool WriteNow(const unsigned char* buffer, int64_t count);
  bool Hold(const unsigned char* buffer, int64_t count);
  void DropBuffers();

  // A RIFF data chunk that runs past 4 GiB to the file's end: its size.
  std::optional<uint64_t> SizeToFileEnd(const ChunkHeader& chunk) const;

  bool sourceRegular_ = false;
  int64_t startSize_ = 0;
  int64_t startModified_ = 0;  // in nanoseconds
  bool readsAhead_ = false;    // small reads come from readBuffer_
  std::vector<unsigned char> readBuffer_;
  size_t readAt_ = 0;
  bool gathersWrites_ = false;  // small writes wait in pending_
  bool holding_ = false;        // every write waits in pending_ or spill_
  std::vector<unsigned char> pending_;
  int spill_ = -1;
  int holdFailure_ = 0;  // why the held bytes could not be kept

  bool copies_ = false;
  const FormatPolicy* formats_ = &kWindowFormats;  // until StartWalk names the walk's
  RiffForm walkForm_ = RiffForm::kOther;
  ChunkWalker walker_;
  // The source's first bytes, to tell what a file that is no WAVE file is.
  unsigned char head_[kRiffHeaderBytes] = {};
  int64_t headBytes_ = 0;
};

}  // namespace tarnwell
