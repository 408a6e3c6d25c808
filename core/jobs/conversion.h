// core/jobs: the three things a user asks for: convert, the level overview,
// and (in core/loudness) measure. Each is one walk over the run base.
//
// The conversion run: copies a WAVE file chunk by chunk and maps the samples
// of every "data" body through the gain law. Every PCM WAVE shape that
// recorders and editors write is taken: integer samples of 8 to 32 bits,
// float samples of 32 and 64 bits, 1 to 64 channels at any rate, plain, float
// or extensible format chunks, and RF64 / BW64 files whose sizes stand in
// "ds64". Only the samples change; every other byte keeps its place and value.
// Under the window's rules only 16-bit stereo 44.1 kHz PCM in a RIFF file is
// taken, judged as its bytes come.
#pragma once

#include <string>

#include "core/law/gain_law.h"
#include "core/run/host.h"
#include "core/run/outcome.h"
#include "core/run/sample_observer.h"

namespace tarnwell {

// Converts `source` into `destination`, mapping with a copy of the law
// `law` gives once the source shows a RIFF header (other commands may change
// theirs while the run lets input through). Every file it opened is closed when it returns. A file
// refused for its shape gets the "not standard format" message, and the outcome says what the file
// is and why it is refused. An `observer` sees the mapped samples in the order they are written,
// and decides at the end whether the result takes the destination's place; one it withholds ends
// the run as failed with no reason and no message, the destination as it was.
Outcome ConvertFile(const std::string& source, const std::string& destination, LawSource& law,
                    RunHost& host, ShapeRules rules, SampleObserver* observer = nullptr);
// The same with a law checked before the run (an accepted N).
Outcome ConvertFile(const std::string& source, const std::string& destination, const GainLaw& law,
                    RunHost& host, ShapeRules rules, SampleObserver* observer = nullptr);

}  // namespace tarnwell
