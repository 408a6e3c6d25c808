// Chunks that store figures of the samples (bext loudness, PEAK, levl, and
// ReplayGain or loudness tags in an ID3 chunk): what they say, and, for a
// conversion, the result's own figures written over them in place, at
// their sizes, every other byte as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/loudness/meter.h"
#include "core/riff/chunk_walker.h"
#include "core/run/sample_observer.h"

namespace tarnwell {

// The five loudness words of a bext chunk of version 2 or later, in the
// units they stand for; empty where a word is 0x7FFF (not measured).
struct BextLoudness {
  std::optional<double> integratedLufs;
  std::optional<double> loudnessRangeLu;
  std::optional<double> maxTruePeakDbtp;
  std::optional<double> maxMomentaryLufs;
  std::optional<double> maxShortTermLufs;
};

// Nothing for a body shorter than the loudness words or of version below 2.
std::optional<BextLoudness> ReadBextLoudness(const unsigned char* body, size_t size);
// The word a figure is stored as: x100, rounded, signed 16-bit; 0x7FFF for
// a figure that does not exist.
uint16_t BextWord(std::optional<double> figure);

// One channel's entry of a PEAK chunk: the signed peak (1.0 is full scale
// for integer samples) and the frame it stands at.
struct PositionPeak {
  float value = 0;
  uint32_t position = 0;
};
// A PEAK body of version 1 for `channels`: version, time stamp, then one
// PositionPeak per channel; nothing for any other layout.
std::optional<std::vector<PositionPeak>> ReadPeakChunk(const unsigned char* body, size_t size,
                                                       int channels);

// The header of a levl (peak envelope) body.
struct LevlLayout {
  uint32_t version = 0;
  uint32_t format = 0;          // 1: unsigned 8-bit values, 2: unsigned 16-bit
  uint32_t pointsPerValue = 0;  // 1: the largest magnitude, 2: the positive and the negative peak
  uint32_t blockSize = 0;       // frames per peak frame
  uint32_t channels = 0;
  uint32_t peakFrames = 0;
  uint32_t peakOfPeaks = 0;    // the frame of the first largest magnitude, 0xFFFFFFFF if unknown
  uint32_t offsetToPeaks = 0;  // from the chunk's header
};
inline constexpr size_t kLevlHeaderBytes = 120;
// bext: the five loudness words at 412 (EBU Tech 3285 v2); a reader needs
// the chunk's bytes up to their end.
inline constexpr size_t kBextLoudnessAt = 412;
inline constexpr size_t kBextLoudnessWords = 5;
inline constexpr size_t kBextLoudnessEnd = kBextLoudnessAt + 2 * kBextLoudnessWords;
// Nothing for a layout this program does not write back: a format, points
// or channel count it does not know, or values that do not fit the body.
std::optional<LevlLayout> ReadLevlLayout(const unsigned char* body, size_t size, int channels);

// ReplayGain and loudness tags of an ID3v2 tag ("id3 " and "ID3 " chunks):
// the tag's name and its value as it stands (empty where it cannot be read).
struct Id3Tag {
  std::string name;
  std::string value;
};
std::vector<Id3Tag> ReplayGainTags(const unsigned char* body, size_t size);

// What became of one chunk that stores figures of the samples.
enum class StoredState {
  kStale,          // the result makes it wrong; left as it was
  kUpdated,        // the result's own figures written into it
  kNotUnderstood,  // its layout is not one this program writes; left as it was
  kNotRewritable,  // the result went where it cannot be rewritten (a pipe); left as it was
  kTagsLeft,       // ID3 tags, whose sizes vary: never rewritten
};

struct StoredChunk {
  std::string id;
  uint64_t offset = 0;  // of its body
  StoredState state = StoredState::kStale;
  std::optional<BextLoudness> bext;                // what a bext chunk says
  std::vector<Id3Tag> tags;                        // what an ID3 chunk says
  std::optional<std::vector<PositionPeak>> peaks;  // what a PEAK chunk says
};

// True for the chunks that may store figures of the samples.
bool MayStoreFigures(const ChunkHeader& chunk);

// The observer of a conversion that notes every chunk whose stored figures
// the result makes wrong and, where asked, writes the result's own figures
// into bext, PEAK and levl. The figures are those of what is written:
// measured as it passes, the peak envelope read back from the result.
class StoredFigures : public SampleObserver {
 public:
  StoredFigures(bool update, bool dualMono, uint32_t timeStamp);
  ~StoredFigures() override;

  void Begin(const SampleFormat& format) override;
  void Take(const unsigned char* bytes, size_t size) override;
  // Only to measure the result's figures for the chunks that store them.
  bool TakesSamples() const override { return update_; }
  bool WantsChunk(const ChunkHeader& chunk) override { return MayStoreFigures(chunk); }
  void TakeChunk(const ChunkHeader& chunk, uint64_t offset, const unsigned char* body,
                 size_t size) override;
  void DataAt(uint64_t offset, uint64_t size) override;
  std::vector<Rewrite> Rewrites(const ResultReader& read) override;
  void RewritesRefused() override;

  // The chunks in file order that store figures the result makes wrong (or
  // made true); the result's figures where they were measured.
  const std::vector<StoredChunk>& Chunks() const { return chunks_; }
  const std::optional<LoudnessFigures>& ResultFigures() const { return figures_; }

 private:
  struct Body {
    std::vector<unsigned char> bytes;
  };
  void MeasureFrames(const unsigned char* p, size_t frames);
  std::optional<Rewrite> RewriteBext(size_t k);
  std::optional<Rewrite> RewritePeak(size_t k);
  std::optional<Rewrite> RewriteLevl(size_t k, const ResultReader& read);

  bool update_;
  bool dualMono_;
  uint32_t timeStamp_;
  std::optional<SampleFormat> format_;
  std::unique_ptr<LoudnessMeter> meter_;
  std::vector<unsigned char> partial_;  // the samples of a frame not yet whole
  std::vector<float> floats_;
  std::vector<PositionPeak> peaks_;
  uint64_t frames_ = 0;
  uint64_t dataOffset_ = 0;
  std::optional<uint64_t> dataSize_;
  std::vector<StoredChunk> chunks_;
  std::vector<Body> bodies_;  // of chunks_, as they stood
  std::optional<LoudnessFigures> figures_;
};

}  // namespace tarnwell
