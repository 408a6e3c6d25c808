// Something that sees the samples of a run's data bodies as they pass, in
// file order: a measurement of the source as it is read, or of a
// conversion's mapped result on its way to the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/riff/chunk_walker.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

class SampleObserver {
 public:
  virtual ~SampleObserver() = default;
  // The shape of the samples to come; once, before any of them.
  virtual void Begin(const SampleFormat& format) = 0;
  // The next bytes of sample data: whole samples, not always whole frames.
  virtual void Take(const unsigned char* bytes, size_t size) = 0;
  // False for an observer that does nothing with the samples (only with the
  // chunks): a conversion may then write them in any order, and need not put
  // them in WAVE's layout for it.
  virtual bool TakesSamples() const { return true; }
  // Asked once a conversion has written its whole source, before the result
  // takes the destination's place: false drops the result, and the
  // destination stays as it was.
  virtual bool KeepsResult() { return true; }

  // A conversion's chunks other than the samples: an observer that wants a
  // chunk's body is handed it as it is copied (`offset` of the body, the
  // same in source and result).
  virtual bool WantsChunk(const ChunkHeader& /*chunk*/) { return false; }
  virtual void TakeChunk(const ChunkHeader& /*chunk*/, uint64_t /*offset*/,
                         const unsigned char* /*body*/, size_t /*size*/) {}
  // Where the first data body lies in the result.
  virtual void DataAt(uint64_t /*offset*/, uint64_t /*size*/) {}

  // Bytes to write over the kept result before it takes the destination's
  // place, each at its offset and within a chunk body taken above. `read`
  // reads the result back (false when it cannot). Asked once, after
  // KeepsResult; RewritesRefused instead where the result cannot be
  // rewritten (a pipe).
  struct Rewrite {
    uint64_t offset = 0;
    std::vector<unsigned char> bytes;
  };
  using ResultReader = std::function<bool(uint64_t offset, unsigned char* into, size_t size)>;
  virtual std::vector<Rewrite> Rewrites(const ResultReader& /*read*/) { return {}; }
  virtual void RewritesRefused() {}
};

// Two observers as one: both see the samples; the first decides whether the
// result is kept, the second sees the chunks and rewrites them.
class ObserverPair : public SampleObserver {
 public:
  ObserverPair(SampleObserver& first, SampleObserver& second) : first_(first), second_(second) {}
  void Begin(const SampleFormat& format) override {
    first_.Begin(format);
    second_.Begin(format);
  }
  void Take(const unsigned char* bytes, size_t size) override {
    first_.Take(bytes, size);
    second_.Take(bytes, size);
  }
  bool TakesSamples() const override { return first_.TakesSamples() || second_.TakesSamples(); }
  bool KeepsResult() override { return first_.KeepsResult() && second_.KeepsResult(); }
  bool WantsChunk(const ChunkHeader& chunk) override { return second_.WantsChunk(chunk); }
  void TakeChunk(const ChunkHeader& chunk, uint64_t offset, const unsigned char* body,
                 size_t size) override {
    second_.TakeChunk(chunk, offset, body, size);
  }
  void DataAt(uint64_t offset, uint64_t size) override { second_.DataAt(offset, size); }
  std::vector<Rewrite> Rewrites(const ResultReader& read) override {
    return second_.Rewrites(read);
  }
  void RewritesRefused() override { second_.RewritesRefused(); }

 private:
  SampleObserver& first_;
  SampleObserver& second_;
};

}  // namespace tarnwell
