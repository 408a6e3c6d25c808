#include "core/read_ahead.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"

namespace tarnwell {
namespace {

// Returns once `state` holds `a` or `b`.
uint32_t WaitForEither(std::atomic<uint32_t>& state, uint32_t a, uint32_t b) {
  uint32_t s = state.load(std::memory_order_acquire);
  while (s != a && s != b) {
    state.wait(s, std::memory_order_acquire);
    s = state.load(std::memory_order_acquire);
  }
  return s;
}

// Returns once `state` no longer holds `value`.
uint32_t WaitWhile(std::atomic<uint32_t>& state, uint32_t value) {
  uint32_t s = state.load(std::memory_order_acquire);
  while (s == value) {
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
    : source_(source),
      table_(table),
      unread_(bodySize),
      buffer_(new unsigned char[kBlockSize * kBlocksPerBatch * kBatches]) {
  // A body of one block gains nothing from a second thread.
  if (bodySize <= kBlockSize) return;
  try {
    mapper_ = std::thread(&MappingReadAhead::MapLoop, this);
  } catch (const std::system_error&) {
    // Without a second thread each batch is mapped when its first block is due.
  }
}

MappingReadAhead::~MappingReadAhead() {
  if (!mapper_.joinable()) return;
  // A batch the mapper is working on is let finish; any other is closed to it.
  for (Batch& batch : batches_) {
    uint32_t s = batch.state.load(std::memory_order_acquire);
    while (s == kMapping || !batch.state.compare_exchange_weak(s, kQuit)) {
      if (s == kMapping) s = WaitWhile(batch.state, kMapping);
    }
    batch.state.notify_all();
  }
  mapper_.join();
}

MappingReadAhead::Block MappingReadAhead::Next() {
  if (current_ < 0 || nextInBatch_ == batches_[current_ % kBatches].blocks) {
    if (current_ >= 0) batches_[current_ % kBatches].state.store(kFree, std::memory_order_relaxed);
    ++current_;
    nextInBatch_ = 0;
    ReadBatches();
    TakeMapped(batches_[current_ % kBatches], BytesOf(current_));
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
    Publish(batch.state, kRead);
  }
}

void MappingReadAhead::ReadBatch(Batch& batch, unsigned char* bytes) {
  batch.blocks = 0;
  while (batch.blocks < kBlocksPerBatch && !readsDone_) {
    const int k = batch.blocks++;
    batch.length[k] = std::min(unread_, kBlockSize);
    unread_ -= batch.length[k];
    batch.got[k] = platform::FileRead(source_, bytes + k * kBlockSize, batch.length[k]);
    readsDone_ = unread_ == 0 || batch.got[k] < batch.length[k];
  }
}

void MappingReadAhead::MapBatch(Batch& batch, unsigned char* bytes) const {
  for (int k = 0; k < batch.blocks; ++k) {
    if (batch.got[k] > 0) {
      table_.MapInPlace(bytes + k * kBlockSize, static_cast<size_t>(batch.got[k]));
    }
  }
}

// A batch the mapper has not begun when it is due is mapped by the reading
// thread itself: on a busy machine the mapper may wait long for a core, and
// the run then goes on at the speed of one thread instead of waiting for it.
void MappingReadAhead::TakeMapped(Batch& batch, unsigned char* bytes) {
  uint32_t expected = kRead;
  if (batch.state.compare_exchange_strong(expected, kMapping, std::memory_order_acquire)) {
    MapBatch(batch, bytes);
    batch.state.store(kMapped, std::memory_order_relaxed);
  } else {
    WaitWhile(batch.state, kMapping);
  }
}

void MappingReadAhead::MapLoop() {
  for (int64_t index = 0;; ++index) {
    Batch& batch = batches_[index % kBatches];
    uint32_t s = WaitForEither(batch.state, kRead, kQuit);
    if (s == kQuit) return;
    // Lost to the reading thread: it maps this one, the next one is ours.
    if (!batch.state.compare_exchange_strong(s, kMapping, std::memory_order_acquire)) continue;
    MapBatch(batch, BytesOf(index));
    Publish(batch.state, kMapped);
  }
}

unsigned char* MappingReadAhead::BytesOf(int64_t batchIndex) const {
  return buffer_.get() + (batchIndex % kBatches) * kBlockSize * kBlocksPerBatch;
}

}  // namespace tarnwell
