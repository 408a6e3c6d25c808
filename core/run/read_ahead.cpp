#include "core/run/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <utility>

#include "platform/files.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarnwell {
namespace {

constexpr int64_t kCacheLine = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The threads hand batches over every few hundred microseconds. A thread
// that sleeps at once leaves its core idle, and an idle core (in a virtual
// machine a halted virtual processor) takes longer to wake than the wait
// lasts, so each waits a short while awake first: long enough for the hand-
// over at hand, not for the whole wait of a worker that is faster than the
// reads, which would double the processor time of a conversion.
template <typename Ready>
uint32_t SpinUntil(const std::atomic<uint32_t>& state, Ready ready) {
  constexpr auto kSpinFor = std::chrono::microseconds(20);
  uint32_t s = state.load(std::memory_order_acquire);
  if (ready(s)) return s;
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (int i = 1;; ++i) {
    CpuRelax();
    s = state.load(std::memory_order_acquire);
    if (ready(s)) return s;
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return s;
  }
}

// Returns once `state` holds `value`.
void WaitFor(std::atomic<uint32_t>& state, uint32_t value) {
  uint32_t s = SpinUntil(state, [value](uint32_t v) { return v == value; });
  while (s != value) {
    state.wait(s, std::memory_order_acquire);
    s = state.load(std::memory_order_acquire);
  }
}

void Publish(std::atomic<uint32_t>& state, uint32_t value) {
  state.store(value, std::memory_order_release);
  state.notify_all();
}

}  // namespace

int64_t FirstBlockToFileStep(int64_t position, int64_t sampleBytes, int64_t blockBytes) {
  if (position % kFileStep == 0 || blockBytes % kFileStep != 0) return blockBytes;
  for (int64_t length = kFileStep - position % kFileStep; length <= blockBytes;
       length += kFileStep) {
    if (length % sampleBytes == 0) return length;
  }
  return blockBytes;
}

ReadAhead::Body BodyInFileSteps(int64_t size, int64_t position, int64_t sampleBytes) {
  const int64_t step = std::lcm(kFileStep, sampleBytes);
  // About 192 KiB: a third of the system calls of 64 KiB blocks; six to a
  // batch, so that the threads can still share a batch's work block by block.
  const int64_t block = step * std::max<int64_t>(1, 3 * kFileStep / step);
  return {size, position, block, FirstBlockToFileStep(position, sampleBytes, block), 6};
}

ReadAhead::ReadAhead(int source, const Body& body, Work work, std::function<bool()> betweenReads)
    : source_(source),
      blockBytes_(body.blockBytes),
      blocksPerBatch_(std::clamp(body.blocksPerBatch, 1, kBlocksPerBatch)),
      nextLength_(body.firstBlockBytes),
      stride_((body.blockBytes + kCacheLine - 1) / kCacheLine * kCacheLine +
              (body.blockBytes % kCacheLine == 0 ? 0 : kCacheLine)),
      work_(std::move(work)),
      betweenReads_(std::move(betweenReads)),
      blockByBlock_(!platform::FileIsRegular(source)),
      unread_(body.size),
      position_(body.position),
      buffer_(platform::AllocateBuffer(stride_ * blocksPerBatch_ * kBatches + kCacheLine)),
      base_(buffer_.get()) {
  // A body of one block gains nothing from a second thread, nor does a
  // source read block by block.
  if (body.size <= body.firstBlockBytes || blockByBlock_) return;
  // Without a worker each batch is worked on when its first block is due.
  worker_ = platform::Executor::Shared().Beside([this] { WorkLoop(); });
}

ReadAhead::~ReadAhead() {
  if (!worker_.Valid()) return;
  // The worker finishes the block in hand and takes no other.
  quit_.store(true, std::memory_order_release);
  for (Batch& batch : batches_) Publish(batch.state, kQuit);
  worker_.Wait();
}

ReadAhead::Block ReadAhead::Next() {
  if (current_ < 0 || nextInBatch_ == batches_[current_ % kBatches].blocks) {
    if (current_ >= 0) Release(batches_[current_ % kBatches]);
    ++current_;
    nextInBatch_ = 0;
    ReadBatches();
    TakeDone(batches_[current_ % kBatches]);
  }
  const Batch& batch = batches_[current_ % kBatches];
  const int k = nextInBatch_++;
  return {base_ + batch.offset[k], batch.length[k], batch.got[k]};
}

// Fills every free batch, in file order, and hands each to the worker; a
// source read block by block gets one block, for the batch that is due.
void ReadAhead::ReadBatches() {
  const int64_t ahead = blockByBlock_ ? 1 : kBatches;
  bool firstRead = true;
  while (!readsDone_ && batchesRead_ - current_ < ahead) {
    const int index = static_cast<int>(batchesRead_ % kBatches);
    Batch& batch = batches_[index];
    const bool goOn = ReadBatch(batch, index * blocksPerBatch_, firstRead);
    // Stopped before its first block: the batch is left for a later call.
    if (batch.blocks == 0) return;
    batch.taken.store(0, std::memory_order_relaxed);
    batch.left.store(batch.blocks, std::memory_order_relaxed);
    batch.number.store(batchesRead_, std::memory_order_relaxed);
    ++batchesRead_;
    Publish(batch.state, kRead);
    if (!goOn) return;
  }
}

bool ReadAhead::ReadBatch(Batch& batch, int slotBase, bool& firstRead) {
  const int blocksPerBatch = blockByBlock_ ? 1 : blocksPerBatch_;
  batch.blocks = 0;
  while (batch.blocks < blocksPerBatch && !readsDone_) {
    // The first read of a call is the block the caller waits for.
    if (!firstRead && betweenReads_ && !betweenReads_()) return false;
    firstRead = false;
    const int k = batch.blocks++;
    batch.offset[k] = (slotBase + k) * stride_ + position_ % kCacheLine;
    batch.length[k] = std::min(unread_, nextLength_);
    nextLength_ = blockBytes_;
    unread_ -= batch.length[k];
    batch.got[k] = platform::FileRead(source_, base_ + batch.offset[k], batch.length[k]);
    if (batch.got[k] > 0) position_ += batch.got[k];
    readsDone_ = unread_ == 0 || batch.got[k] < batch.length[k];
  }
  return true;
}

void ReadAhead::WorkOn(Batch& batch) const {
  for (;;) {
    const int k = batch.taken.fetch_add(1, std::memory_order_relaxed);
    if (k >= batch.blocks) return;
    if (batch.got[k] > 0) work_(base_ + batch.offset[k], batch.got[k]);
    if (batch.left.fetch_sub(1, std::memory_order_acq_rel) == 1) Publish(batch.state, kDone);
  }
}

// The blocks of a due batch that the worker has not begun are worked on here,
// so that the two threads share the work when it is the larger part, and on a
// busy machine, where the worker may wait long for a core, the run goes on at
// the speed of one thread instead of waiting for it.
void ReadAhead::TakeDone(Batch& batch) {
  WorkOn(batch);
  WaitFor(batch.state, kDone);
}

void ReadAhead::Release(Batch& batch) {
  batch.state.store(kFree);
  while (batch.visitors.load() != 0) CpuRelax();
}

void ReadAhead::WorkLoop() {
  for (int64_t number = 0;; ++number) {
    Batch& batch = batches_[number % kBatches];
    if (!Visit(batch, number)) return;
    // A later batch stands in its place when the reading thread worked on
    // this one alone.
    number = batch.number.load(std::memory_order_relaxed);
    WorkOn(batch);
    batch.visitors.fetch_sub(1);
  }
}

// The visitor count is raised before the state is looked at and Release sets
// the state before it looks at the count (both sequentially consistent), so
// a batch is never filled again while the worker works on it.
bool ReadAhead::Visit(Batch& batch, int64_t number) {
  SpinUntil(batch.state, [&](uint32_t) { return Due(batch, number); });
  for (;;) {
    batch.visitors.fetch_add(1);
    if (Due(batch, number)) break;
    batch.visitors.fetch_sub(1);
    const uint32_t s = batch.state.load(std::memory_order_acquire);
    if (!Due(batch, number)) batch.state.wait(s, std::memory_order_acquire);
  }
  if (!quit_.load(std::memory_order_acquire)) return true;
  batch.visitors.fetch_sub(1);
  return false;
}

bool ReadAhead::Due(const Batch& batch, int64_t number) const {
  if (quit_.load(std::memory_order_acquire)) return true;
  return batch.state.load() == kRead && batch.number.load(std::memory_order_relaxed) >= number;
}

}  // namespace tarnwell
