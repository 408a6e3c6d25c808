#include "core/read_ahead.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"

namespace tarnwell {
namespace {

// Returns once `state` holds neither of the two values.
uint32_t WaitWhileEither(std::atomic<uint32_t>& state, uint32_t a, uint32_t b) {
  uint32_t s = state.load(std::memory_order_acquire);
  while (s == a || s == b) {
    state.wait(s, std::memory_order_acquire);
    s = state.load(std::memory_order_acquire);
  }
  return s;
}

void Publish(std::atomic<uint32_t>& state, uint32_t value) {
  state.store(value, std::memory_order_release);
  state.notify_all();
}

}  // namespace

MappingReadAhead::MappingReadAhead(int source, const SampleTable& table, int64_t bodySize)
    : MappingReadAhead(
          source,
          [&table](unsigned char* bytes, size_t length) { table.MapInPlace(bytes, length); },
          bodySize, kBlockSize) {}

MappingReadAhead::MappingReadAhead(int source, BlockMap map, int64_t bodySize, int64_t blockSize)
    : source_(source),
      map_(std::move(map)),
      blockSize_(blockSize),
      unread_(bodySize),
      buffer_(new unsigned char[kBlockSize * kBlocksPerBatch * kBatches]) {
  // A body of one block gains nothing from a second thread.
  if (bodySize <= blockSize_) return;
  try {
    mapper_ = std::thread(&MappingReadAhead::MapLoop, this);
  } catch (const std::system_error&) {
    // Without a second thread each batch is mapped when its first block is due.
  }
}

MappingReadAhead::~MappingReadAhead() {
  if (!mapper_.joinable()) return;
  // The mapper may still be working in the buffer: let it finish first.
  for (Batch& batch : batches_) WaitWhileEither(batch.state, kRead, kRead);
  for (Batch& batch : batches_) Publish(batch.state, kQuit);
  mapper_.join();
}

MappingReadAhead::Block MappingReadAhead::Next() {
  if (current_ < 0 || nextInBatch_ == batches_[current_ % kBatches].blocks) {
    if (current_ >= 0) batches_[current_ % kBatches].state.store(kFree, std::memory_order_relaxed);
    ++current_;
    nextInBatch_ = 0;
    ReadBatches();
    Batch& batch = batches_[current_ % kBatches];
    if (mapper_.joinable()) {
      WaitWhileEither(batch.state, kRead, kRead);
    } else {
      MapBatch(batch, BytesOf(current_));
    }
  }
  const Batch& batch = batches_[current_ % kBatches];
  const int k = nextInBatch_++;
  return {BytesOf(current_) + k * kBlockSize, batch.length[k], batch.got[k]};
}

// Fills every free batch, in file order, and hands each to the mapper.
void MappingReadAhead::ReadBatches() {
  while (!readsDone_ && batchesRead_ - current_ < kBatches) {
    Batch& batch = batches_[batchesRead_ % kBatches];
    ReadBatch(batch, BytesOf(batchesRead_));
    ++batchesRead_;
    if (mapper_.joinable()) Publish(batch.state, kRead);
  }
}

void MappingReadAhead::ReadBatch(Batch& batch, unsigned char* bytes) {
  batch.blocks = 0;
  while (batch.blocks < kBlocksPerBatch && !readsDone_) {
    const int k = batch.blocks++;
    batch.length[k] = std::min(unread_, blockSize_);
    unread_ -= batch.length[k];
    batch.got[k] = platform::FileRead(source_, bytes + k * kBlockSize, batch.length[k]);
    readsDone_ = unread_ == 0 || batch.got[k] < batch.length[k];
  }
}

void MappingReadAhead::MapBatch(Batch& batch, unsigned char* bytes) const {
  for (int k = 0; k < batch.blocks; ++k) {
    if (batch.got[k] > 0) {
      map_(bytes + k * kBlockSize, static_cast<size_t>(batch.got[k]));
    }
  }
}

void MappingReadAhead::MapLoop() {
  for (int64_t index = 0;; ++index) {
    Batch& batch = batches_[index % kBatches];
    // Free, or still mapped from its last round: wait until it is read anew.
    if (WaitWhileEither(batch.state, kFree, kMapped) == kQuit) return;
    MapBatch(batch, BytesOf(index));
    Publish(batch.state, kMapped);
  }
}

unsigned char* MappingReadAhead::BytesOf(int64_t batchIndex) const {
  return buffer_.get() + (batchIndex % kBatches) * kBlockSize * kBlocksPerBatch;
}

}  // namespace tarnwell
