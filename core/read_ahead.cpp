#include "core/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <system_error>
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
// lasts, so each waits a bounded while awake first.
template <typename Ready>
uint32_t SpinUntil(const std::atomic<uint32_t>& state, Ready ready) {
  constexpr auto kSpinFor = std::chrono::microseconds(250);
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

// Returns once `state` holds `a` or `b`.
uint32_t WaitForEither(std::atomic<uint32_t>& state, uint32_t a, uint32_t b) {
  uint32_t s = SpinUntil(state, [a, b](uint32_t v) { return v == a || v == b; });
  while (s != a && s != b) {
    state.wait(s, std::memory_order_acquire);
    s = state.load(std::memory_order_acquire);
  }
  return s;
}

// Returns once `state` no longer holds `value`.
uint32_t WaitWhile(std::atomic<uint32_t>& state, uint32_t value) {
  uint32_t s = SpinUntil(state, [value](uint32_t v) { return v != value; });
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

int64_t PositionOf(int source) {
  return std::max<int64_t>(platform::FileSeek(source, 0, platform::kSeekCurrent), 0);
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
  // About half a MiB: an eighth of the system calls of 64 KiB blocks, and two
  // of them still within a core's own cache.
  const int64_t block = step * std::max<int64_t>(1, 8 * kFileStep / step);
  return {size, position, block, FirstBlockToFileStep(position, sampleBytes, block), 2};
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
  try {
    worker_ = std::thread(&ReadAhead::WorkLoop, this);
  } catch (const std::system_error&) {
    // Without a second thread each batch is worked on when its first block is due.
  }
}

ReadAhead::~ReadAhead() {
  if (!worker_.joinable()) return;
  // A batch the worker is busy with is let finish; any other is closed to it.
  for (Batch& batch : batches_) {
    uint32_t s = batch.state.load(std::memory_order_acquire);
    while (s == kWorking || !batch.state.compare_exchange_weak(s, kQuit)) {
      if (s == kWorking) s = WaitWhile(batch.state, kWorking);
    }
    batch.state.notify_all();
  }
  worker_.join();
}

ReadAhead::Block ReadAhead::Next() {
  if (current_ < 0 || nextInBatch_ == batches_[current_ % kBatches].blocks) {
    if (current_ >= 0) batches_[current_ % kBatches].state.store(kFree, std::memory_order_relaxed);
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
  for (int k = 0; k < batch.blocks; ++k) {
    if (batch.got[k] > 0) work_(base_ + batch.offset[k], batch.got[k]);
  }
}

// A batch the worker has not begun when it is due is worked on here: on a
// busy machine the worker may wait long for a core, and the run then goes on
// at the speed of one thread instead of waiting for it.
void ReadAhead::TakeDone(Batch& batch) {
  uint32_t expected = kRead;
  if (batch.state.compare_exchange_strong(expected, kWorking, std::memory_order_acquire)) {
    WorkOn(batch);
    batch.state.store(kDone, std::memory_order_relaxed);
  } else {
    WaitWhile(batch.state, kWorking);
  }
}

void ReadAhead::WorkLoop() {
  for (int64_t index = 0;; ++index) {
    Batch& batch = batches_[index % kBatches];
    uint32_t s = WaitForEither(batch.state, kRead, kQuit);
    if (s == kQuit) return;
    // Lost to the reading thread: it works on this one, the next one is ours.
    if (!batch.state.compare_exchange_strong(s, kWorking, std::memory_order_acquire)) continue;
    WorkOn(batch);
    Publish(batch.state, kDone);
  }
}

namespace {

constexpr int64_t kBlockSize = MappingReadAhead::kBlockSize;

ReadAhead::Body MappingBody(int source, int64_t size, bool atFileSteps) {
  const int64_t position = PositionOf(source);
  // A pipe is read a block at a time as it comes: its blocks stay small.
  if (!atFileSteps || !platform::FileIsRegular(source)) {
    return {size, position, kBlockSize, kBlockSize};
  }
  constexpr int64_t kSampleBytes = 2;
  return BodyInFileSteps(size, position, kSampleBytes);
}

}  // namespace

MappingReadAhead::MappingReadAhead(int source, const SampleTable& table, int64_t bodySize,
                                   bool atFileSteps, std::function<bool()> betweenReads)
    : ReadAhead(
          source, MappingBody(source, bodySize, atFileSteps),
          [&table](unsigned char* bytes, int64_t got) {
            table.MapInPlace(bytes, static_cast<size_t>(got));
          },
          std::move(betweenReads)) {}

}  // namespace tarnwell
