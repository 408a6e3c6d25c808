// Reads a body ahead of its use, in batches of blocks, and works on each
// batch on a second core while the next one is read and the one before is
// used. The blocks still come back one by one, in file order, and the caller
// uses each, lets input through and honours Cancel after it. Batches keep
// the hand-overs between the threads rare: waking a thread costs more than
// working on a block. A batch the second thread has not begun when it is due
// is worked on by the caller's thread, so a busy machine never makes the run
// wait for a core. The second thread is one of the process's pool. All reads happen on the caller's
// thread, in order.
//
// The first block may be shorter than the rest (FirstBlockToFileStep), so
// that every later one starts at a multiple of 64 KiB in the file: file
// systems copy such blocks fastest (BodyInFileSteps).
//
// A slow source must not hold the caller's input back by more than a block:
// between the block reads of a batch the caller's `betweenReads` runs, and a
// false from it (Cancel) stops the reading there. A source that is not a
// regular file (a pipe) may never send the blocks ahead, so it is read one
// block per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include "platform/executor.h"
#include "platform/memory.h"

namespace tarnwell {

class ReadAhead {
 public:
  // Called once for every block the source gave bytes for (got > 0), on
  // either thread.
  using Work = std::function<void(unsigned char* bytes, int64_t got)>;

  static constexpr int kBlocksPerBatch = 16;
  static constexpr int kBatches = 2;

  struct Block {
    unsigned char* bytes;
    int64_t length;  // what the body holds for this block
    int64_t got;     // what the source gave: fewer at its end, -1 on an error
  };

  struct Body {
    int64_t size;
    // The body's offset in the source: each block lies at the buffer address
    // with the alignment of its file position, so that the kernel copies
    // whole cache lines.
    int64_t position;
    int64_t blockBytes;
    int64_t firstBlockBytes;               // at most blockBytes
    int blocksPerBatch = kBlocksPerBatch;  // at most kBlocksPerBatch
  };

  ReadAhead(int source, const Body& body, Work work, std::function<bool()> betweenReads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block, worked on; valid until the next call. Only as many calls
  // as the body has blocks, and none after a block with got < length.
  Block Next();

 private:
  // kFree (being filled) -> kRead (its blocks taken one by one by either
  // thread) -> kDone (every block worked on) -> kFree.
  enum State : uint32_t { kFree, kRead, kDone, kQuit };
  struct Batch {
    std::atomic<uint32_t> state{kFree};
    std::atomic<int64_t> number{-1};  // in file order, set before each kRead
    std::atomic<int> taken{0};        // blocks handed out for working on
    std::atomic<int> left{0};         // blocks not yet worked on
    std::atomic<int> visitors{0};     // the worker while it looks at the batch
    int blocks = 0;
    int64_t length[kBlocksPerBatch] = {};
    int64_t got[kBlocksPerBatch] = {};
    int64_t offset[kBlocksPerBatch] = {};  // of each block in the buffer
  };

  void ReadBatches();
  // False when `betweenReads_` stopped the reading.
  bool ReadBatch(Batch& batch, int slotBase, bool& firstRead);
  // Works on the batch's blocks that neither thread has taken yet.
  void WorkOn(Batch& batch) const;
  void TakeDone(Batch& batch);
  // Gives the batch back for reading once the worker no longer looks at it.
  void Release(Batch& batch);
  void WorkLoop();
  // Waits for `batch` to hold batch `number` or a later one; then the worker
  // counts among its visitors. False when the run is over.
  bool Visit(Batch& batch, int64_t number);
  // True once `batch` holds batch `number` or a later one to work on, or the
  // run is over.
  bool Due(const Batch& batch, int64_t number) const;

  const int source_;
  const int64_t blockBytes_;
  const int blocksPerBatch_;
  int64_t nextLength_;    // of the next block read, before the body's end
  const int64_t stride_;  // room for a block at any alignment
  const Work work_;
  const std::function<bool()> betweenReads_;
  const bool blockByBlock_;
  int64_t unread_;
  int64_t position_;
  bool readsDone_ = false;
  int64_t batchesRead_ = 0;
  int64_t current_ = -1;  // batch the last block came from
  int nextInBatch_ = 0;
  platform::Buffer buffer_;
  unsigned char* base_;
  Batch batches_[kBatches];
  std::atomic<bool> quit_{false};
  platform::Executor::Pending worker_;
};

// The step that file systems copy fastest: their large pages.
constexpr int64_t kFileStep = 65536;

// The length of a body's first block, in whole samples and at most
// `blockBytes` (a multiple of kFileStep), after which every block starts at a
// multiple of kFileStep in the file; `blockBytes` where no such length exists.
int64_t FirstBlockToFileStep(int64_t position, int64_t sampleBytes, int64_t blockBytes);

// A body read in large blocks of whole `sampleBytes` samples that start on
// the file's 64 KiB boundaries after a short first one.
ReadAhead::Body BodyInFileSteps(int64_t size, int64_t position, int64_t sampleBytes);

}  // namespace tarnwell
