/*
 * Converts a body on several threads that share one counter: each draws the next block number,
 * then reads, works on and writes that block at offsets computed from the number. Blocks may
 * finish in any order, so a flag per block records which are whole. Once the helpers have
 * finished, the unbroken run of whole blocks from the start decides the result, the destination's
 * cut and both file positions.
 */
#include "core/run/parallel_blocks.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/executor.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace tarnwell {
namespace {

class ParallelBlocks {
 public:
  // The division rounds up: a size of 150 with a first block of 20 and blocks of 64 gives 1 + 193
  // / 64 = 4 blocks, of 20, 64, 64 and 2 bytes.
  ParallelBlocks(const BlockSpan& span, const BlockWork& work)
      : span_(span),
        work_(work),
        blocks_(span.size <= span.firstBlockBytes
                    ? 1
                    : 1 + (span.size - span.firstBlockBytes + span.blockBytes - 1) /
                              span.blockBytes),
        whole_(static_cast<size_t>(blocks_)) {}

  // Takes blocks until none is left or the run stops; after each, `after`.
  template <typename After>
  void Take(After after) {
    platform::Buffer buffer = platform::AllocateBuffer(static_cast<size_t>(span_.blockBytes));
    for (;;) {
      // Looked at only between blocks, so a block already begun is still finished after a stop.
      if (stop_.load(std::memory_order_relaxed)) return;
      const int64_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= blocks_) return;
      if (!Convert(k, buffer.get())) stop_.store(true, std::memory_order_relaxed);
      if (!after()) stop_.store(true, std::memory_order_relaxed);
    }
  }

  int64_t Written() const { return written_.load(std::memory_order_relaxed); }

  // The bytes of the leading blocks that were converted whole.
  int64_t WholeBytes() const {
    // If block 2 failed but block 3 was written, only blocks 0 and 1 count.
    int64_t bytes = 0;
    for (int64_t k = 0; k < blocks_ && whole_[static_cast<size_t>(k)].load(); ++k) {
      bytes += Length(k);
    }
    return bytes;
  }

 private:
  int64_t Start(int64_t k) const {
    return k == 0 ? 0 : span_.firstBlockBytes + (k - 1) * span_.blockBytes;
  }
  int64_t Length(int64_t k) const {
    const int64_t start = Start(k);
    return std::min(span_.size - start, k == 0 ? span_.firstBlockBytes : span_.blockBytes);
  }

  bool Convert(int64_t k, unsigned char* bytes) {
    const int64_t start = Start(k);
    const int64_t length = Length(k);
    if (platform::FileReadAt(span_.source, bytes, length, span_.sourceAt + start) != length) {
      return false;
    }
    work_(bytes, length);
    if (platform::FileWriteAt(span_.destination, bytes, length, span_.destinationAt + start) !=
        length) {
      return false;
    }
    // Set only after the full write, so a short read or write leaves a gap here.
    whole_[static_cast<size_t>(k)].store(true);
    written_.fetch_add(length, std::memory_order_relaxed);
    return true;
  }

  const BlockSpan& span_;
  const BlockWork& work_;
  const int64_t blocks_;
  std::vector<std::atomic<bool>> whole_;
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> written_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace

int64_t ConvertBlocksInParallel(const BlockSpan& span, const BlockWork& work,
                                const AfterBlock& afterBlock, size_t hands) {
  ParallelBlocks blocks(span, work);
  std::vector<platform::Executor::Pending> helpers;
  // Counts from 1 because the caller's thread is a hand too. The helpers hold a reference to
  // `blocks` on this stack, so each must be waited for before returning.
  for (size_t k = 1; k < hands; ++k) {
    helpers.push_back(
        platform::Executor::Shared().Beside([&blocks] { blocks.Take([] { return true; }); }));
  }
  blocks.Take([&] { return afterBlock(blocks.Written()); });
  // A helper no worker began finds no block left, or the run stopped.
  for (platform::Executor::Pending& helper : helpers) helper.Wait();
  const int64_t whole = blocks.WholeBytes();
  // Blocks after a gap were written too; the destination ends where the gap begins.
  if (whole < span.size && !platform::FileTruncate(span.destination, span.destinationAt + whole)) {
    return -1;
  }
  if (platform::FileSeek(span.source, span.sourceAt + whole, platform::kSeekBegin) < 0 ||
      platform::FileSeek(span.destination, span.destinationAt + whole, platform::kSeekBegin) < 0) {
    return -1;
  }
  return whole;
}

}  // namespace tarnwell
