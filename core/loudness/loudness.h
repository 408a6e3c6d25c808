// core/loudness: the loudness meter (meter.h) over an engine that measures
// many lanes in one pass (block_energies.h), the measurement of a file and of
// the law's results, the pass over many candidate N and the meter of a
// conversion's own result, and the search for the N that meets a loudness
// target.
//
// Loudness of a WAVE file and of what the gain law would make of it: integrated
// loudness, loudness range, true and sample peaks (by the meter of meter.h, fed
// the frames as they stream past), in one read of the file. The samples are mapped
// by the same code as the conversion and measured; nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/law/gain_law.h"
#include "core/loudness/meter.h"
#include "core/loudness/stored_figures.h"
#include "core/riff/sample_format.h"
#include "core/run/host.h"
#include "core/run/sample_observer.h"

namespace tarnwell {

// The figures of one law's result.
struct LawFigures {
  double ampPercent = 100;
  LoudnessFigures figures;
  double aboveKneePercent = 0;  // share of samples that the curve maps
  LoudnessBlocks blocks;        // where asked for (MeasureRequest::keepBlocks)
};

struct ChunkEntry {
  std::string id;       // its four bytes as they stand
  uint64_t offset = 0;  // of its header, from the start of the file
  uint64_t size = 0;    // of its body (from ds64 where the header defers to it)
};

inline constexpr size_t kListedChunks = 4096;

struct Measurement {
  SampleFormat format;
  uint64_t frames = 0;  // whole frames of sample data read
  double durationSeconds = 0;
  // The first kListedChunks chunks; a file of millions of chunks would
  // otherwise cost memory for each. chunksNotListed counts the rest.
  std::vector<ChunkEntry> chunks;
  uint64_t chunksNotListed = 0;
  std::optional<LoudnessFigures> source;
  LoudnessBlocks sourceBlocks;    // where asked for
  std::vector<LawFigures> after;  // one per law asked for, in order
  // Chunks whose stored figures a conversion would leave wrong: PEAK, levl,
  // and a bext chunk of version 2 or later with its loudness fields filled.
  std::vector<std::string> staleChunks;
  // Every chunk that stores figures of the samples, with what it says.
  std::vector<StoredChunk> stored;
};

struct MeasureRequest {
  bool source = true;
  std::vector<GainLaw> laws;  // accepted N
  ShapeRules rules = ShapeRules::kWindow;
  SampleObserver* observer = nullptr;  // sees the source's samples too, as they are read
  bool dualMono = false;               // a mono file as heard from two loudspeakers
  bool keepBlocks = false;             // the gating blocks too, for an album's figures
  bool lawPeaks = true;                // the peaks of each law's result (they cost the most)
};

// Reads `path` once and measures the source and each law's result side by
// side, on as many cores as there are lanes. A refused file gets the usual
// message box, and the outcome says what the file is and why: without a why
// where only the window's rules refuse it.
Outcome MeasureFile(const std::string& path, const MeasureRequest& request, RunHost& host,
                    Measurement& result);

// Samples to floats at full scale 1.0, as the meters take them; what is not
// a finite number counts as silence.
void DecodeSamples(const SampleFormat& format, const unsigned char* bytes, size_t samples,
                   float* out);

// True when a bext body of version 2 or later carries loudness figures.
bool BextHasLoudness(const unsigned char* body, size_t size);

}  // namespace tarnwell
