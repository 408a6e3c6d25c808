// Reads a "data" body ahead of the writes, in batches of blocks, and maps each
// batch on a second core while the next one is read and the one before is
// written. The blocks still come back one by one, in file order, and the
// caller writes each, lets input through and honours Cancel after it. Batches
// keep the hand-overs between the threads rare: waking a thread costs more
// than mapping a block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/gain_law.h"

namespace tarnwell {

class MappingReadAhead {
 public:
  static constexpr int64_t kBlockSize = 65536;

  struct Block {
    unsigned char* bytes;
    int64_t length;  // what the body holds for this block
    int64_t got;     // what the source gave: fewer at its end, -1 on an error
  };

  // Maps the bytes a block holds in place.
  using BlockMap = std::function<void(unsigned char* bytes, size_t length)>;

  MappingReadAhead(int source, const SampleTable& table, int64_t bodySize);
  // Blocks of `blockSize` (at most kBlockSize) bytes, so that a block can
  // hold whole frames of any width.
  MappingReadAhead(int source, BlockMap map, int64_t bodySize, int64_t blockSize);
  ~MappingReadAhead();
  MappingReadAhead(const MappingReadAhead&) = delete;
  MappingReadAhead& operator=(const MappingReadAhead&) = delete;

  // The next block, mapped; valid until the next call. Only as many calls as
  // the body has blocks, and none after a block with got < length.
  Block Next();

 private:
  static constexpr int kBlocksPerBatch = 16;
  static constexpr int kBatches = 2;
  enum State : uint32_t { kFree, kRead, kMapped, kQuit };
  struct Batch {
    std::atomic<uint32_t> state{kFree};
    int blocks = 0;
    int64_t length[kBlocksPerBatch] = {};
    int64_t got[kBlocksPerBatch] = {};
  };

  void ReadBatches();
  void ReadBatch(Batch& batch, unsigned char* bytes);
  void MapBatch(Batch& batch, unsigned char* bytes) const;
  void MapLoop();
  unsigned char* BytesOf(int64_t batchIndex) const;

  const int source_;
  const BlockMap map_;
  const int64_t blockSize_;
  int64_t unread_;
  bool readsDone_ = false;
  int64_t batchesRead_ = 0;
  int64_t current_ = -1;  // batch the last block came from
  int nextInBatch_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  Batch batches_[kBatches];
  std::thread mapper_;
};

}  // namespace tarnwell
