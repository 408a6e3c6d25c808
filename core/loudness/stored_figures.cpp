/*
 * Measures samples as they stream past and rebuilds the chunks that store loudness or peak
 * figures, so that those figures match the samples. Begin sets the format, Take feeds whole frames
 * to the loudness meter and to the peaks kept per channel, and TakeChunk keeps a copy of each
 * chunk with figures. Rewrites then turns the copies into byte patches, so it has to come after
 * all the samples and chunks, and after DataAt where a levl chunk is involved. ReplayGain and R128
 * tags are only reported, not rewritten. Without update_, chunks are still collected but nothing
 * is measured or patched.
 */
#include "core/loudness/stored_figures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/loudness/block_energies.h"
#include "core/loudness/loudness.h"
#include "core/riff/byte_order.h"

namespace tarnwell {
namespace {

// bext: Version at 346, before the loudness words.
constexpr size_t kBextVersionAt = 346;
// Marks a loudness word that holds no figure. BextWord stops real figures at 32766 so that none of
// them comes out as this value.
constexpr uint16_t kBextUnset = 0x7FFF;

// A version word, then a time stamp word; the channels' entries follow.
constexpr size_t kPeakHeaderBytes = 8;
// One channel's entry: the peak as the bits of a 32-bit float, then the frame it stands at.
constexpr size_t kPositionPeakBytes = 8;
// In a levl chunk's peakOfPeaks, says that the position was not recorded; RewriteLevl then leaves
// it so.
constexpr uint32_t kUnknownPosition = 0xFFFFFFFF;
constexpr size_t kLevlTimeStampAt = 32;
// The text takes 23 of these bytes and zeros fill the other 5.
constexpr size_t kLevlTimeStampBytes = 28;
// Frames decoded and measured at a time, as measure feeds its meter.
constexpr size_t kSliceFrames = 4096;

// The chunks read and written here are RIFF ones.
uint32_t Word32(const unsigned char* p) {
  return Word32At(p, ByteOrder::kLittle);
}

// Words are signed hundredths: 0xF700 is -2304, which gives -23.04. The test for the unset mark
// comes first, as that word would otherwise read as 327.67.
std::optional<double> FromBextWord(const unsigned char* p) {
  const uint16_t word = Word16At(p, ByteOrder::kLittle);
  if (word == kBextUnset) return std::nullopt;
  return static_cast<int16_t>(word) / 100.0;
}

bool IsTagCharacter(unsigned char c) {
  return std::isalnum(c) || c == '_';
}

// Whether the text at `p` starts with `prefix`, whatever the case.
bool StartsWithFolded(const unsigned char* p, size_t size, const char* prefix) {
  // The prefix has to be in lower case, since only the text's side is folded.
  const size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::tolower(p[k]) != prefix[k]) return false;
  }
  return true;
}

// The levl value of a magnitude at full scale 1.0, in the chunk's format.
uint32_t LevlValue(float magnitude, uint32_t format) {
  // Full scale maps to top + 1 and is then clamped: in format 1, 0.5 gives 64, while 1.0 gives 128
  // and is held to 127. In format 2, 0.5 gives 16384.
  const double top = format == 1 ? 127 : 32767;
  const double scaled = std::floor(static_cast<double>(magnitude) * (top + 1));
  return static_cast<uint32_t>(std::clamp(scaled, 0.0, top));
}

// "YYYY:MM:DD:hh:mm:ss:uuu", UTC.
void PutLevlTimeStamp(unsigned char* p, uint32_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Zeroed and longer than the field, so that the copy below takes the text with its zero padding
  // and reads nothing unset.
  char text[64] = {};
  std::snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d:000", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(p, text, kLevlTimeStampBytes);
}

}  // namespace

// Empty when the body ends before the loudness words or its version is below 2. The size test has
// to come first, as it also covers the read of the version. A single unset word empties only its
// own figure.
std::optional<BextLoudness> ReadBextLoudness(const unsigned char* body, size_t size) {
  if (size < kBextLoudnessEnd) return std::nullopt;
  if (Word16At(body + kBextVersionAt, ByteOrder::kLittle) < 2) return std::nullopt;
  const unsigned char* p = body + kBextLoudnessAt;
  return BextLoudness{FromBextWord(p), FromBextWord(p + 2), FromBextWord(p + 4),
                      FromBextWord(p + 6), FromBextWord(p + 8)};
}

// The inverse of FromBextWord: -23.04 becomes -2304, stored as 0xF700. An absent or non-finite
// figure becomes the unset mark, and figures out of range are held to the nearest word that can be
// stored.
uint16_t BextWord(std::optional<double> figure) {
  if (!figure || !std::isfinite(*figure)) return kBextUnset;
  const double word = std::clamp(std::round(*figure * 100), -32768.0, 32766.0);
  return static_cast<uint16_t>(static_cast<int16_t>(word));
}

// The size must match the channel count exactly, 24 bytes for two channels, and the version must
// be 1. RewritePeak relies on this when it writes one entry per channel into the same body.
std::optional<std::vector<PositionPeak>> ReadPeakChunk(const unsigned char* body, size_t size,
                                                       int channels) {
  const size_t expected = kPeakHeaderBytes + kPositionPeakBytes * static_cast<size_t>(channels);
  if (channels < 1 || size != expected || Word32(body) != 1) return std::nullopt;
  std::vector<PositionPeak> peaks(static_cast<size_t>(channels));
  for (size_t c = 0; c < peaks.size(); ++c) {
    const unsigned char* p = body + kPeakHeaderBytes + kPositionPeakBytes * c;
    const uint32_t bits = Word32(p);
    std::memcpy(&peaks[c].value, &bits, 4);
    peaks[c].position = Word32(p + 4);
  }
  return peaks;
}

// Accepts only a layout whose whole envelope lies inside the body, so that RewriteLevl can write
// over it without further bounds checks.
std::optional<LevlLayout> ReadLevlLayout(const unsigned char* body, size_t size, int channels) {
  if (size < kLevlHeaderBytes) return std::nullopt;
  LevlLayout l{Word32(body),      Word32(body + 4),  Word32(body + 8),  Word32(body + 12),
               Word32(body + 16), Word32(body + 20), Word32(body + 24), Word32(body + 28)};
  const bool known = (l.format == 1 || l.format == 2) &&
                     (l.pointsPerValue == 1 || l.pointsPerValue == 2) && l.blockSize > 0 &&
                     l.channels == static_cast<uint32_t>(channels) &&
                     l.offsetToPeaks >= kChunkHeaderBytes + kLevlHeaderBytes;
  if (!known) return std::nullopt;
  // The format number is also the bytes per value: 1 for format 1, 2 for format 2. The product is
  // taken in 64 bits, since 32-bit fields could wrap and pass the size test.
  const uint64_t values = uint64_t{l.peakFrames} * l.channels * l.pointsPerValue * l.format;
  // offsetToPeaks counts from the chunk's header, while the body starts after it. The test on
  // `known` keeps this subtraction from going below zero.
  if (l.offsetToPeaks - kChunkHeaderBytes + values > size) return std::nullopt;
  return l;
}

std::vector<Id3Tag> ReplayGainTags(const unsigned char* body, size_t size) {
  std::vector<Id3Tag> tags;
  for (size_t k = 0; k < size; ++k) {
    const bool starts = (k == 0 || !IsTagCharacter(body[k - 1])) &&
                        (StartsWithFolded(body + k, size - k, "replaygain_") ||
                         StartsWithFolded(body + k, size - k, "r128_"));
    if (!starts) continue;
    size_t end = k;
    while (end < size && IsTagCharacter(body[end])) ++end;
    Id3Tag tag{std::string(body + k, body + end), ""};
    // A TXXX frame's value follows its description and one zero byte.
    if (end < size && body[end] == 0) {
      size_t v = end + 1;
      while (v < size && body[v] >= 0x20 && body[v] < 0x7F)
        tag.value += static_cast<char>(body[v++]);
    }
    tags.push_back(std::move(tag));
    // The loop's increment then steps over the byte that ended the name. The value's bytes are
    // scanned again for names.
    k = end;
  }
  return tags;
}

bool MayStoreFigures(const ChunkHeader& chunk) {
  return chunk.Is("bext") || chunk.Is("PEAK") || chunk.Is("levl") || chunk.Is("id3 ") ||
         chunk.Is("ID3 ");
}

StoredFigures::StoredFigures(bool update, bool dualMono, uint32_t timeStamp)
    : update_(update), dualMono_(dualMono), timeStamp_(timeStamp) {}

StoredFigures::~StoredFigures() = default;

// The peaks are set up even without update_, but the meter is not; Take and Rewrites therefore
// test update_ before they reach it.
void StoredFigures::Begin(const SampleFormat& format) {
  format_ = format;
  peaks_.assign(static_cast<size_t>(format.channels), PositionPeak{});
  if (!update_) return;
  meter_ = std::make_unique<LoudnessMeter>(
      format.channels, format.rate, ChannelWeights(format.channels, format.channelMask, dualMono_));
}

// Whole frames are measured, a slice at a time as measure takes them; the
// samples of a frame cut across two blocks wait for the rest.
void StoredFigures::Take(const unsigned char* bytes, size_t size) {
  if (!update_ || !format_) return;
  const size_t frame = static_cast<size_t>(format_->blockAlign);
  // Completes the frame left over from the last block. With 6-byte frames and 4 bytes held, 2 are
  // taken from this block; if the block is too short even for that, its bytes are kept and the
  // wait goes on.
  if (!partial_.empty()) {
    const size_t wanted = std::min(frame - partial_.size(), size);
    partial_.insert(partial_.end(), bytes, bytes + wanted);
    bytes += wanted;
    size -= wanted;
    if (partial_.size() < frame) return;
    MeasureFrames(partial_.data(), 1);
    partial_.clear();
  }
  size_t whole = size / frame;
  const unsigned char* p = bytes;
  // The last slice, full or not, is left to the call after the loop: 10000 frames go as 4096, 4096
  // and 1808. A count of zero is harmless there, as MeasureFrames returns at once.
  for (; whole > kSliceFrames; whole -= kSliceFrames, p += kSliceFrames * frame)
    MeasureFrames(p, kSliceFrames);
  MeasureFrames(p, whole);
  partial_.assign(p + whole * frame, bytes + size);
}

void StoredFigures::MeasureFrames(const unsigned char* p, size_t frames) {
  if (frames == 0) return;
  const size_t channels = static_cast<size_t>(format_->channels);
  floats_.resize(frames * channels);
  DecodeSamples(*format_, p, frames * channels, floats_.data());
  if (meter_->Usable()) meter_->Add(floats_.data(), frames);
  // Peaks are gathered here even when the meter does not take the shape, so PEAK chunks can still
  // be rewritten. The sample keeps its sign and only magnitudes are compared; the strict
  // comparison leaves the earliest of equal peaks in place. Positions past 32 bits are held at the
  // largest value.
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      const float x = floats_[f * channels + c];
      if (std::fabs(x) > std::fabs(peaks_[c].value)) {
        peaks_[c] = {x, static_cast<uint32_t>(std::min<uint64_t>(frames_ + f, UINT32_MAX))};
      }
    }
  }
  frames_ += frames;
}

// `offset` is where the chunk's body starts, as the patches are placed from it. Chunks with no
// figures in them are dropped here. Rewrites takes any id other than bext, PEAK or a tag chunk for
// levl, so callers should pass only what MayStoreFigures accepts.
void StoredFigures::TakeChunk(const ChunkHeader& chunk, uint64_t offset, const unsigned char* body,
                              size_t size) {
  StoredChunk stored;
  stored.id = std::string(chunk.id, 4);
  stored.offset = offset;
  if (chunk.Is("bext")) {
    if (!BextHasLoudness(body, size)) return;
    stored.bext = ReadBextLoudness(body, size);
  } else if (chunk.Is("id3 ") || chunk.Is("ID3 ")) {
    stored.tags = ReplayGainTags(body, size);
    if (stored.tags.empty()) return;
    stored.state = StoredState::kTagsLeft;
  }
  // chunks_ and bodies_ grow together: the same index finds a chunk and its bytes in the Rewrite
  // methods.
  chunks_.push_back(std::move(stored));
  bodies_.push_back({std::vector<unsigned char>(body, body + size)});
}

// RewriteLevl finds the samples in the result by this offset, and gives up if no data size has
// been set.
void StoredFigures::DataAt(uint64_t offset, uint64_t size) {
  dataOffset_ = offset;
  dataSize_ = size;
}

std::vector<SampleObserver::Rewrite> StoredFigures::Rewrites(const ResultReader& read) {
  if (!update_ || !format_) return {};
  // Left empty when the meter does not take the shape. Then bext chunks end as kNotUnderstood,
  // while PEAK and levl, which do not use these figures, can still be updated.
  figures_ = meter_->Usable() ? std::optional(meter_->Figures()) : std::nullopt;
  std::vector<Rewrite> rewrites;
  for (size_t k = 0; k < chunks_.size(); ++k) {
    StoredChunk& chunk = chunks_[k];
    if (chunk.state == StoredState::kTagsLeft) continue;
    std::optional<Rewrite> rewrite = chunk.id == "bext"   ? RewriteBext(k)
                                     : chunk.id == "PEAK" ? RewritePeak(k)
                                                          : RewriteLevl(k, read);
    chunk.state = rewrite ? StoredState::kUpdated : StoredState::kNotUnderstood;
    if (rewrite) rewrites.push_back(std::move(*rewrite));
  }
  return rewrites;
}

// Tag chunks and those already given another state keep it.
void StoredFigures::RewritesRefused() {
  if (!update_) return;
  for (StoredChunk& chunk : chunks_) {
    if (chunk.state == StoredState::kStale) chunk.state = StoredState::kNotRewritable;
  }
}

// Only the five loudness words change.
std::optional<SampleObserver::Rewrite> StoredFigures::RewriteBext(size_t k) {
  if (!figures_) return std::nullopt;
  const LoudnessFigures& f = *figures_;
  unsigned char words[2 * kBextLoudnessWords];
  // The order of the words in the chunk, the same in which ReadBextLoudness reads them. A figure
  // that does not exist is written as unset, replacing the old one.
  const std::optional<double> figures[] = {f.integratedLufs, f.loudnessRangeLu, f.truePeakDbtp,
                                           f.maxMomentaryLufs, f.maxShortTermLufs};
  for (size_t w = 0; w < kBextLoudnessWords; ++w)
    PutWord<2>(words + 2 * w, BextWord(figures[w]), ByteOrder::kLittle);
  return Rewrite{chunks_[k].offset + kBextLoudnessAt, {words, words + sizeof words}};
}

// The version and the layout stay; the time stamp is renewed where it was set.
std::optional<SampleObserver::Rewrite> StoredFigures::RewritePeak(size_t k) {
  std::vector<unsigned char> body = bodies_[k].bytes;
  // Keeps the figures as they stood before the rewrite; the new ones go only into the copied body.
  chunks_[k].peaks = ReadPeakChunk(body.data(), body.size(), format_->channels);
  if (!chunks_[k].peaks) return std::nullopt;
  if (Word32(body.data() + 4) != 0) PutWord<4>(body.data() + 4, timeStamp_, ByteOrder::kLittle);
  for (size_t c = 0; c < peaks_.size(); ++c) {
    unsigned char* p = body.data() + kPeakHeaderBytes + kPositionPeakBytes * c;
    uint32_t bits;
    std::memcpy(&bits, &peaks_[c].value, 4);
    PutWord<4>(p, bits, ByteOrder::kLittle);
    PutWord<4>(p + 4, peaks_[c].position, ByteOrder::kLittle);
  }
  return Rewrite{chunks_[k].offset, std::move(body)};
}

// The envelope is read back from the result: its block size and format
// may be any the chunk names, and the chunk may stand after the samples.
std::optional<SampleObserver::Rewrite> StoredFigures::RewriteLevl(size_t k,
                                                                  const ResultReader& read) {
  std::vector<unsigned char> body = bodies_[k].bytes;
  const std::optional<LevlLayout> layout =
      ReadLevlLayout(body.data(), body.size(), format_->channels);
  if (!layout || !dataSize_) return std::nullopt;
  // Rounds up, so a short last block counts: 1000 frames in blocks of 256 make 4, the last with
  // 232 frames. The count must equal the stored one, because the envelope is overwritten in place
  // and the chunk cannot change size.
  const uint64_t peakFrames = (frames_ + layout->blockSize - 1) / layout->blockSize;
  if (peakFrames != layout->peakFrames) return std::nullopt;
  const size_t channels = static_cast<size_t>(format_->channels);
  const size_t frame = static_cast<size_t>(format_->blockAlign);
  const size_t blockBytes = layout->blockSize * frame;
  std::vector<unsigned char> bytes(blockBytes);
  std::vector<float> x(layout->blockSize * channels);
  unsigned char* out = body.data() + layout->offsetToPeaks - kChunkHeaderBytes;
  float loudest = 0;
  uint64_t loudestAt = 0;
  for (uint64_t block = 0; block < peakFrames; ++block) {
    const uint64_t first = block * layout->blockSize;
    const size_t frames =
        static_cast<size_t>(std::min<uint64_t>(layout->blockSize, frames_ - first));
    if (!read(dataOffset_ + first * frame, bytes.data(), frames * frame)) return std::nullopt;
    DecodeSamples(*format_, bytes.data(), frames * channels, x.data());
    for (size_t c = 0; c < channels; ++c) {
      // Starting both at zero keeps high and -low from being negative, even in a block that lies
      // wholly on one side of zero.
      float high = 0, low = 0;
      for (size_t f = 0; f < frames; ++f) {
        const float v = x[f * channels + c];
        high = std::max(high, v);
        low = std::min(low, v);
        // One maximum over all channels and blocks. A tie goes to the sample scanned first, and
        // within a block the scan runs channel by channel, so that need not be the earliest frame.
        if (std::fabs(v) > loudest) {
          loudest = std::fabs(v);
          loudestAt = first + f;
        }
      }
      // With high 0.25 and low -0.5, one point per value stores 0.5, the larger magnitude; two
      // points store 0.25 and then 0.5. In format 1 these become 64, or 32 and 64.
      const float values[] = {layout->pointsPerValue == 1 ? std::max(high, -low) : high, -low};
      for (uint32_t p = 0; p < layout->pointsPerValue; ++p) {
        const uint32_t value = LevlValue(values[p], layout->format);
        if (layout->format == 1) {
          *out++ = static_cast<unsigned char>(value);
        } else {
          PutWord<2>(out, static_cast<uint16_t>(value), ByteOrder::kLittle);
          out += 2;
        }
      }
    }
  }
  if (layout->peakOfPeaks != kUnknownPosition) {
    PutWord<4>(body.data() + 24, static_cast<uint32_t>(std::min<uint64_t>(loudestAt, UINT32_MAX)),
               ByteOrder::kLittle);
  }
  // A time stamp whose first byte is zero counts as not set and stays that way.
  if (body[kLevlTimeStampAt] != 0) PutLevlTimeStamp(body.data() + kLevlTimeStampAt, timeStamp_);
  return Rewrite{chunks_[k].offset, std::move(body)};
}

}  // namespace tarnwell
