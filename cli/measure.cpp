/*
 * Measures the loudness and peaks of each named file, as it stands and as it would be after one
 * gain law, and finds the amplification that brings a file to a wanted loudness. Measure reads the
 * law once and hands it to MeasureRun, which measures files one after another or on pool helpers;
 * either way the calling thread prints them through Emit in the order named. Files that were
 * printed collect in an Album, which Finish pools into one last entry. The search for a target
 * goes another way: AmplificationForTarget gives SearchAmplification two callbacks, one to read
 * candidates, one to convert.
 */
#include "cli/measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "cli/language.h"
#include "cli/outcome_words.h"
#include "cli/standard_output.h"
#include "cli/terminal_host.h"
#include "core/law/amp_text.h"
#include "core/law/gain_law.h"
#include "core/loudness/candidates.h"
#include "core/loudness/loudness.h"
#include "core/loudness/target.h"
#include "platform/executor.h"
#include "platform/files.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

using nlohmann::json;

constexpr int kExitOk = 0;
// Also the status of a run that reached its last file but could not measure one of them.
constexpr int kExitStopped = 1;
// A 400 ms block is four steps of 100 ms: the least that has a loudness.
constexpr uint64_t kMomentarySteps = 4;

// Four bytes as text: printable ASCII as it is, anything else as \xNN.
std::string ChunkIdText(const std::string& id) {
  std::string text;
  // Read as unsigned, so that 0xA9 prints as \xA9; a negative char would widen to an int and print
  // more digits. The backslash is escaped too, as \x5C, which keeps a real one apart from an
  // escape. The bytes "fmt" and 0 give fmt\x00.
  for (const unsigned char byte : id) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

json Figure(const std::optional<double>& value) {
  return JsonFigure(value);
}

json Figures(const LoudnessFigures& figures) {
  json byChannelTrue = json::array(), byChannelSample = json::array();
  json byChannelBound = json::array();
  // A channel without a figure still gets an entry, so the index in the array stays the channel's
  // index.
  for (const auto& value : figures.truePeakDbtpByChannel) byChannelTrue.push_back(Figure(value));
  for (const auto& value : figures.truePeakBoundDbtpByChannel) {
    byChannelBound.push_back(Figure(value));
  }
  for (const auto& value : figures.samplePeakDbfsByChannel) {
    byChannelSample.push_back(Figure(value));
  }
  return {{"integrated_lufs", Figure(figures.integratedLufs)},
          {"loudness_range_lu", Figure(figures.loudnessRangeLu)},
          {"max_momentary_lufs", Figure(figures.maxMomentaryLufs)},
          {"max_short_term_lufs", Figure(figures.maxShortTermLufs)},
          {"true_peak_dbtp", Figure(figures.truePeakDbtp)},
          {"sample_peak_dbfs", Figure(figures.samplePeakDbfs)},
          {"true_peak_bound_dbtp", Figure(figures.truePeakBoundDbtp)},
          {"true_peak_dbtp_by_channel", byChannelTrue},
          {"sample_peak_dbfs_by_channel", byChannelSample},
          {"true_peak_bound_dbtp_by_channel", byChannelBound}};
}

json FileJson(const std::string& source) {
  json object;
  PutName(object, "file", source);
  return object;
}

// A file that could not be measured still gives its line, so that a reader
// of the report gets one object per file.
json FailureJson(const std::string& source, const TerminalHost& host) {
  // The host must be the one this file ran under. Emit calls its NoteRefusal and Flush before
  // coming here.
  const TerminalHost::Failure failure = host.LastFailureOfRun();
  json object = FileJson(source);
  object["error"] = {{"code", failure.code}, {"message", failure.message}};
  return object;
}

// False when standard output fails. Emit stops on that for a failed file; after a measured one it
// asks FlushOut instead, once for all three ways of printing.
bool PrintJson(const json& object) {
  return PrintOut(JsonLine(object));
}

// What a chunk that stores figures of the samples says, beside what the
// result at N (the file itself at N = 100) measures.
json StoredJson(const StoredChunk& chunk, const LoudnessFigures& measured) {
  json object = {{"id", ChunkIdText(chunk.id)}, {"offset", chunk.offset}};
  if (chunk.bext) {
    const BextLoudness& b = *chunk.bext;
    // Both objects use the same keys, so that a reader can set each stored figure against the
    // measured one.
    object["says"] = {{"integrated_lufs", Figure(b.integratedLufs)},
                      {"loudness_range_lu", Figure(b.loudnessRangeLu)},
                      {"true_peak_dbtp", Figure(b.maxTruePeakDbtp)},
                      {"max_momentary_lufs", Figure(b.maxMomentaryLufs)},
                      {"max_short_term_lufs", Figure(b.maxShortTermLufs)}};
    object["measures"] = {{"integrated_lufs", Figure(measured.integratedLufs)},
                          {"loudness_range_lu", Figure(measured.loudnessRangeLu)},
                          {"true_peak_dbtp", Figure(measured.truePeakDbtp)},
                          {"max_momentary_lufs", Figure(measured.maxMomentaryLufs)},
                          {"max_short_term_lufs", Figure(measured.maxShortTermLufs)}};
  } else if (!chunk.tags.empty()) {
    json tags = json::object();
    // Tags of the same name leave one entry, with the value of the later one.
    for (const Id3Tag& tag : chunk.tags) tags[tag.name] = tag.value;
    object["says"] = {{"tags", tags}};
    object["measures"] = {{"integrated_lufs", Figure(measured.integratedLufs)},
                          {"true_peak_dbtp", Figure(measured.truePeakDbtp)}};
  } else {
    json peaks = nullptr;
    if (chunk.peaks) {
      peaks = json::array();
      for (const PositionPeak& peak : *chunk.peaks) {
        // The sign goes first, since a logarithm takes no negative number: a stored -0.5 and a
        // stored 0.5 give the same figure.
        peaks.push_back({{"sample_peak_dbfs", Figure(Decibels(std::fabs(peak.value)))},
                         {"frame", peak.position}});
      }
    }
    // Another chunk that gets this far has "measures" but no "says". A PEAK chunk without readable
    // peaks says null, which differs from an empty list.
    if (chunk.id == "PEAK") object["says"] = {{"peaks", peaks}};
    json byChannel = json::array();
    for (const auto& value : measured.samplePeakDbfsByChannel) byChannel.push_back(Figure(value));
    object["measures"] = {{"sample_peak_dbfs_by_channel", byChannel}};
  }
  return object;
}

json MeasurementJson(const std::string& source, const Measurement& m) {
  json object = FileJson(source);
  object["format"] = {{"channels", m.format.channels},
                      {"rate", m.format.rate},
                      {"bits", m.format.containerBits},
                      {"valid_bits", m.format.validBits},
                      {"float", m.format.encoding == SampleEncoding::kFloat}};
  // Rounded to the millisecond: 1.23456 becomes 1.235.
  object["duration_s"] = std::round(m.durationSeconds * 1000) / 1000;
  json chunks = json::array();
  for (const ChunkEntry& chunk : m.chunks) {
    chunks.push_back(
        {{"id", ChunkIdText(chunk.id)}, {"offset", chunk.offset}, {"size", chunk.size}});
  }
  object["chunks"] = chunks;
  if (m.chunksNotListed > 0) object["chunks_not_listed"] = m.chunksNotListed;
  object["source"] = Figures(*m.source);
  // Request asks for a single law, so its result is at index 0. Emit calls this only for a file
  // whose outcome is kCompleted, which is what allows the plain dereference of the source figures.
  json after = Figures(m.after[0].figures);
  after["amp"] = m.after[0].ampPercent;
  after["above_knee_percent"] = std::round(m.after[0].aboveKneePercent * 1000) / 1000;
  object["after"] = after;
  object["stale_chunks"] = m.staleChunks;
  json stored = json::array();
  for (const StoredChunk& chunk : m.stored) stored.push_back(StoredJson(chunk, m.after[0].figures));
  object["stored_figures"] = stored;
  return object;
}

// `text` after two spaces, filled to `width` terminal columns (kana and
// kanji take two).
std::string Padded(std::string_view text, int width, int indent = 2) {
  int columns = indent;
  for (size_t k = 0; k < text.size(); ++k) {
    const unsigned char byte = static_cast<unsigned char>(text[k]);
    // In UTF-8 the bytes 10xxxxxx continue a character and add no column. Lead bytes from 0xE3 up,
    // where kana and kanji begin, count two, so a character led by 0xE2 still counts one.
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE3 ? 2 : 1;
  }
  std::string padded = std::string(static_cast<size_t>(indent), ' ') + std::string(text);
  padded += ' ';
  // One space has been added whatever the width, so a text that is too long still stands apart
  // from the next column. "source" at width 19: 2 + 6 columns, 1 for that space, then 10 more.
  for (++columns; columns < width; ++columns) padded += ' ';
  return padded;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Shown(const std::optional<double>& value, const char* unit) {
  // No unit follows the dash, so an absent figure cannot be read as a zero.
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", *value, unit);
  return text;
}

std::string ByChannel(const std::vector<std::optional<double>>& values) {
  std::string text;
  for (const auto& value : values) {
    char one[16];
    // The format for an absent value has no conversion, and printf functions ignore a surplus
    // argument. Each value brings its own leading space, which is why the sentences in PrintTable
    // join word and values as %s%s. The values -1.0 and none give " -1.0 -".
    std::snprintf(one, sizeof one, value ? " %.1f" : " -", value.value_or(0));
    text += one;
  }
  return text;
}

void PrintRow(std::string_view name, const std::string& a, const std::string& b) {
  std::printf("%s%s%s\n", Padded(name, 19).c_str(), Padded(a, 15, 0).c_str(), b.c_str());
}

// One row of the table: the pointer to member picks the same figure out of the source and out of
// the result, so that both columns come from one entry.
struct FigureRow {
  const char* label;
  std::optional<double> LoudnessFigures::*figure;
  const char* unit;
};

// The labels are keys marked by N_ and not yet translated; PrintFigureRows passes them to Tr when
// it prints. The order here is the order of the rows.
constexpr FigureRow kFigureRows[] = {
    {N_("integrated"), &LoudnessFigures::integratedLufs, "LUFS"},
    {N_("loudness range"), &LoudnessFigures::loudnessRangeLu, "LU"},
    {N_("max momentary"), &LoudnessFigures::maxMomentaryLufs, "LUFS"},
    {N_("max short-term"), &LoudnessFigures::maxShortTermLufs, "LUFS"},
    {N_("true peak"), &LoudnessFigures::truePeakDbtp, "dBTP"},
    {N_("sample peak"), &LoudnessFigures::samplePeakDbfs, "dBFS"},
    {N_("true peak bound"), &LoudnessFigures::truePeakBoundDbtp, "dBTP"},
};

// The figures of a source and of its result at N, a row each.
void PrintFigureRows(const LoudnessFigures& before, const LoudnessFigures& after,
                     const std::string& atN) {
  PrintRow("", std::string(Tr(N_("source"))), atN);
  for (const FigureRow& row : kFigureRows)
    PrintRow(Tr(row.label), Shown(before.*row.figure, row.unit),
             Shown(after.*row.figure, row.unit));
}

void PrintTable(const std::string& source, const std::string& amp, const Measurement& m) {
  const std::string shown = ShownName(source, false);
  const LoudnessFigures& before = *m.source;
  const LoudnessFigures& after = m.after[0].figures;
  const std::string table = shown + "\n" + Padded(Tr(N_("format")), 12) + FormatWords(m.format) +
                            "\n" + Padded(Tr(N_("duration")), 12) +
                            Format(Tr(N_("%s s")), {Fixed(m.durationSeconds, 3)}) + "\n  " +
                            std::string(Tr(N_("chunks"))) + "\n";
  std::fputs(table.c_str(), stdout);
  for (const ChunkEntry& chunk : m.chunks) {
    // Pads to eight characters. An id with escapes may be longer, up to 16 for four escaped bytes,
    // and then pushes the rest of its line to the right.
    std::printf("    %-8s %s\n", ChunkIdText(chunk.id).c_str(),
                Format(Tr(N_("at %s, %s bytes")),
                       {std::to_string(chunk.offset), std::to_string(chunk.size)})
                    .c_str());
  }
  if (m.chunksNotListed > 0) {
    std::printf("    %s\n", Format(Tr(N_("... and %s more chunks, not listed")),
                                   {std::to_string(m.chunksNotListed)})
                                .c_str());
  }
  const std::string atN = Format(Tr(N_("at N = %s")), {amp});
  PrintFigureRows(before, after, atN);
  // This figure belongs to the law's work on the samples, so the source column stays empty.
  PrintRow(Tr(N_("above the knee")), "", Shown(m.after[0].aboveKneePercent, "%"));
  // With one channel these lines would only repeat the peaks in the rows above.
  if (m.format.channels > 1) {
    // From here to the end of the block this name hides the parameter: it is the translated word,
    // not the file's name.
    const std::string source(Tr(N_("source")));
    std::printf("  %s\n", Format(Tr(N_("true peak by channel, dBTP:   %s%s; %s%s")),
                                 {source, ByChannel(before.truePeakDbtpByChannel), atN,
                                  ByChannel(after.truePeakDbtpByChannel)})
                              .c_str());
    std::printf("  %s\n", Format(Tr(N_("sample peak by channel, dBFS: %s%s; %s%s")),
                                 {source, ByChannel(before.samplePeakDbfsByChannel), atN,
                                  ByChannel(after.samplePeakDbfsByChannel)})
                              .c_str());
  }
  for (const std::string& id : m.staleChunks) {
    std::printf("  %s\n", Format(Tr(N_("warning: the %s chunk holds figures of the samples that "
                                       "converting at N = %s would leave stale")),
                                 {id, amp})
                              .c_str());
  }
}

// A law for each text; the texts are ones AmpText made, inside the range.
std::vector<GainLaw> LawsFor(const std::vector<std::string>& amps) {
  std::vector<GainLaw> laws;
  for (const std::string& amp : amps) {
    GainLaw law;
    ReadAmplification(law, amp);
    // Kept in step with `amps`: SpecsFor pairs the laws with its candidates by index.
    laws.push_back(law);
  }
  return laws;
}

// An overload beside the Decibels of one argument that StoredJson calls: that one computes a
// figure, this one only writes a value with two decimals and its unit. An infinite value prints as
// inf or -inf.
std::string Decibels(double value, const char* unit) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %s", value, unit);
  return text;
}

// Standard error: standard output carries nothing but data, which may be the
// converted file itself. A terminal host keeps the line with the file's others.
void Say(RunHost& host, const std::string& line) {
  if (auto* terminal = dynamic_cast<TerminalHost*>(&host)) {
    terminal->Note(line);
  } else {
    std::fputs(line.c_str(), stderr);
  }
}

void ReportChoice(const std::string& source, const Arguments& args, const TargetResult& result,
                  RunHost& host) {
  const std::string shown = ShownName(source, false);
  // Call this only for a found amplification: the loudness is dereferenced without a test. A peak
  // bound that is absent is shown as -inf.
  Say(host,
      Line(shown, Format(Tr(N_("--amp %s (%s, %s; %s measuring passes)")),
                         {result.amp, Decibels(*result.figures.integratedLufs, "LUFS"),
                          Decibels(result.figures.truePeakBoundDbtp.value_or(-HUGE_VAL), "dBTP"),
                          std::to_string(result.passes)})));
  // The check inside includes that the ceiling decided the choice, and the read of maxTruePeak
  // below rests on it.
  if (CeilingHoldsBelowTarget(args, result)) {
    Say(host, Line(shown, Format(Tr(N_("warning: the %s ceiling holds it below %s")),
                                 {Decibels(*args.maxTruePeak, "dBTP"),
                                  Decibels(*args.targetLufs, "LUFS")})));
  }
}

std::string RefusalOfTarget(const Arguments& args, const TargetResult& result) {
  const std::string target = Decibels(*args.targetLufs, "LUFS");
  switch (result.verdict) {
    case TargetVerdict::kOutOfReach:
      return Format(Tr(N_("no N from 12.5 to 3200 gives %s (the nearest is %s)")),
                    {target, Decibels(result.reachLufs.value_or(-HUGE_VAL), "LUFS")});
    case TargetVerdict::kCeilingBelow:
      // An absent bound stands as +inf here, not -inf as in ReportChoice, because the sentence
      // says that the result goes above the ceiling.
      return Format(Tr(N_("even N = 12.5 goes above %s (%s)")),
                    {Decibels(*args.maxTruePeak, "dBTP"),
                     Decibels(result.figures.truePeakBoundDbtp.value_or(HUGE_VAL), "dBTP")});
    case TargetVerdict::kSilent:
      return Format(Tr(N_("silence has no loudness to raise to %s")), {target});
    case TargetVerdict::kTooShort:
      return std::string(Tr(N_("too short to measure (shorter than one 400 ms block)")));
    case TargetVerdict::kNotSettled: {
      const std::string tolerance = Fixed(kTargetTolerance, 2);
      const std::string passes = std::to_string(result.passes);
      // An empty amp means that the search has no closest N to offer, so the sentence that names
      // one cannot be used.
      if (result.amp.empty())
        return Format(Tr(N_("no N within %s LU of %s after %s passes")),
                      {tolerance, target, passes});
      return Format(
          Tr(N_("no N within %s LU of %s after %s passes; the closest below is --amp %s")),
          {tolerance, target, passes, result.amp});
    }
    // The empty string means there is nothing to refuse, and ReportRefusal then prints no line.
    default:
      return "";
  }
}

void ReportRefusal(const std::string& source, const Arguments& args, const TargetResult& result,
                   RunHost& host) {
  const std::string refusal = RefusalOfTarget(args, result);
  if (!refusal.empty()) Say(host, Line(ShownName(source, false), refusal));
}

// The host of a measure run, or of one file of it measured at once with others.
TerminalOptions MeasureOptions(const Arguments& args, bool progress) {
  // Progress is the caller's choice: Work passes false, as several files run at once, and Measure
  // asks for it only when files go in turn and --quiet is not given.
  TerminalOptions options{false, progress};
  options.windowTexts = args.windowRules;
  options.doing = Doing::kMeasure;
  options.gainInDb = args.gainDb.has_value();
  return options;
}

// The album of the files measured: their figures as one programme.
class Album {
 public:
  void Add(const std::string& source, const Measurement& m) {
    files_.push_back(source);
    // Only the address is kept, so the measurement must outlive the album and stay in place.
    // MeasureRun sees to that by sizing files_ once.
    measurements_.push_back(&m);
  }
  size_t Files() const { return files_.size(); }
  const std::vector<std::string>& Names() const { return files_; }
  LoudnessFigures Source() const { return Pooled(false); }
  LoudnessFigures After() const { return Pooled(true); }

 private:
  // Both lists are filled in the same order, so that index k is one file in each. The blocks are
  // needed because a programme's loudness cannot be had by averaging the files' loudness; Request
  // keeps them only under --album. Each call pools anew.
  LoudnessFigures Pooled(bool after) const {
    std::vector<const LoudnessFigures*> figures;
    std::vector<const LoudnessBlocks*> blocks;
    for (const Measurement* m : measurements_) {
      figures.push_back(after ? &m->after[0].figures : &*m->source);
      blocks.push_back(after ? &m->after[0].blocks : &m->sourceBlocks);
    }
    return PooledFigures(figures, blocks);
  }
  std::vector<std::string> files_;
  std::vector<const Measurement*> measurements_;
};

json AlbumJson(const Album& album, double ampPercent) {
  json object = {{"album", true}};
  json names = json::array();
  for (const std::string& name : album.Names()) {
    // PutName writes into an object, so a scratch one takes the name and only its "file" value
    // moves to the list.
    json one;
    PutName(one, "file", name);
    names.push_back(one["file"]);
  }
  object["files"] = names;
  object["source"] = Figures(album.Source());
  json after = Figures(album.After());
  after["amp"] = ampPercent;
  object["after"] = after;
  return object;
}

void PrintAlbumTable(const Album& album, const std::string& amp) {
  const std::string heading = Format(Tr(N_("album of %s files, measured as one programme")),
                                     {std::to_string(album.Files())});
  std::printf("%s\n", heading.c_str());
  PrintFigureRows(album.Source(), album.After(), Format(Tr(N_("at N = %s")), {amp}));
}

std::string Column(const std::optional<double>& value) {
  char text[16];
  // Eight characters, like the %8.1f below and each title in PrintBriefHeading, so that the
  // columns line up.
  if (!value) return "       -";
  std::snprintf(text, sizeof text, "%8.1f", *value);
  return text;
}

// --brief: a heading, then one line per file and the album's last.
// The units and the M and S of momentary and short-term are the field's own
// and read so in every language.
void PrintBriefHeading(bool atN, const std::string& amp) {
  const std::string extra = atN ? "  " + Format(Tr(N_("at N = %s: LUFS, dBTP")), {amp}) : "";
  std::printf("    LUFS      LU    dBTP    dBFS  M LUFS  S LUFS%s  %s\n", extra.c_str(),
              std::string(Tr(N_("file"))).c_str());
}

void PrintBriefLine(const std::string& name, const LoudnessFigures& f, const LoudnessFigures* atN) {
  // The order must match the titles in PrintBriefHeading: integrated, range, true peak, sample
  // peak, momentary, short-term. A null `atN` leaves out the two columns for the result at N.
  std::string line = Column(f.integratedLufs) + Column(f.loudnessRangeLu) + Column(f.truePeakDbtp) +
                     Column(f.samplePeakDbfs) + Column(f.maxMomentaryLufs) +
                     Column(f.maxShortTermLufs);
  if (atN) line += "  " + Column(atN->integratedLufs) + Column(atN->truePeakDbtp);
  std::printf("%s  %s\n", line.c_str(), name.c_str());
}

// One file measured, with the host that holds its messages.
struct Measured {
  RunOutcome outcome = RunOutcome::kFailed;
  Measurement measurement;
  // Null in a run in turn, where one host serves all files, and for a file that no worker began.
  // RunAtOnce recognises the latter by it.
  std::unique_ptr<TerminalHost> host;
  // Read and written under mutex_. It is set for a skipped file as well, or the printing thread
  // would wait for it for ever.
  bool done = false;
};

// One run over the files, whichever way they are shared out. Workers write only to the files_
// entry whose index they drew; the album and both statuses belong to the calling thread, the one
// that runs Emit and Finish. The arguments and the law are held by reference and must outlive the
// run.
class MeasureRun {
 public:
  MeasureRun(const Arguments& args, const GainLaw& law, std::string amp)
      : args_(args), law_(law), amp_(std::move(amp)), files_(args.files.size()) {}

  int Run(TerminalHost& host) {
    // No more workers than files: 8 jobs for 3 files make 3. Measure decides on progress by the
    // same condition, so the two must change together. The host passed in serves only the run in
    // turn.
    const int workers = std::min<int>(args_.jobs, static_cast<int>(files_.size()));
    if (args_.brief && !args_.json) PrintBriefHeading(AtN(), amp_);
    if (workers <= 1) return RunInTurn(host);
    return RunAtOnce(workers);
  }

 private:
  // The result at N is measured in any case; this only decides whether the brief lines show it,
  // which they do when an amplification or a gain was asked for.
  bool AtN() const { return args_.ampGiven || args_.gainDb.has_value(); }

  MeasureRequest Request() const {
    MeasureRequest request{true, {law_}, RulesOf(args_)};
    request.dualMono = args_.dualMono;
    request.keepBlocks = args_.album;
    return request;
  }

  void MeasureOne(size_t index, TerminalHost& host) {
    Measured& file = files_[index];
    // Clears what an earlier file left behind, so that an old failure is not taken for this
    // file's.
    platform::ClearLastFailure();
    host.SetFiles({args_.files[index], ""});
    file.outcome = MeasureFile(args_.files[index], Request(), host, file.measurement);
  }

  int RunInTurn(TerminalHost& host) {
    for (size_t index = 0; index < files_.size(); ++index) {
      MeasureOne(index, host);
      if (!Emit(index, host)) return stopStatus_;
    }
    return Finish();
  }

  // Each worker measures the next file not yet begun; the lines come out in
  // the order the files were named, each file's as soon as those before it
  // are out.
  int RunAtOnce(int workers) {
    // Only workers that can begin now: this thread waits for the files in
    // order, so a task left to it would be measured only after the wait.
    std::vector<platform::Executor::Pending> helpers;
    for (int i = 0; i < workers; ++i) {
      std::optional<platform::Executor::Pending> helper =
          platform::Executor::Shared().BesideIfFree([this] { Work(); });
      // Fewer helpers than asked for are enough, since they all draw from the same counter.
      if (!helper) break;
      helpers.push_back(std::move(*helper));
    }
    // Without helpers this thread measures everything first, and the loop below then finds each
    // file done and prints them together.
    if (helpers.empty()) Work();
    bool stopped = false;
    for (size_t index = 0; index < files_.size() && !stopped; ++index) {
      std::unique_lock lock(mutex_);
      // The condition is tested before sleeping, so a notification sent before this wait is not
      // lost.
      ready_.wait(lock, [&] { return files_[index].done; });
      // Released before printing, so that workers can mark their files done meanwhile. Reading the
      // entry without the lock is sound because its worker writes nothing more to it once `done`
      // is set.
      lock.unlock();
      if (!files_[index].host) break;  // left unbegun after Ctrl-C
      stopped = !Emit(index, *files_[index].host);
    }
    stopping_ = true;  // what is not begun by now is measured for no one
    // The helpers use this object's members, and Measure holds the object only as a temporary.
    // Every path must wait here before it returns.
    for (platform::Executor::Pending& helper : helpers) helper.Wait();
    if (stopped) return stopStatus_;
    // Covers the loop left at an unbegun file, where Emit never ran to set a status.
    if (Interrupted()) return InterruptedStatus();
    return Finish();
  }

  void Work() {
    // The atomic increment gives each index to one worker only. The counter runs past the last
    // file, once for each worker that finds nothing left.
    for (size_t index = next_++; index < files_.size(); index = next_++) {
      // A skipped file falls through to be marked done. Leaving the loop here instead would leave
      // the printing thread waiting.
      if (!Interrupted() && !stopping_) {
        // A host for each file holds its messages until Emit reaches it, so that lines of files
        // measured side by side do not mix.
        auto host = std::make_unique<TerminalHost>(MeasureOptions(args_, false));
        host->SetDoneVerb(N_("measured"));
        host->SetSubject(SubjectOf(args_, amp_));
        MeasureOne(index, *host);
        // Stored before `done` is set, because a done file without a host is read as one never
        // begun.
        files_[index].host = std::move(host);
      }
      std::lock_guard lock(mutex_);
      files_[index].done = true;
      ready_.notify_all();
    }
  }

  // Prints one file's lines; false once the run stops: after Ctrl-C, or
  // when standard output takes nothing more (the rest would be measured for
  // no one).
  bool Emit(size_t index, TerminalHost& host) {
    const std::string& source = args_.files[index];
    const Measured& file = files_[index];
    // Asked before the outcome, so that after Ctrl-C no further figures are printed.
    if (Interrupted() || file.outcome == RunOutcome::kCancelled) {
      host.Flush();
      const std::string line =
          Line(ShownName(source, false), Tr(N_("cancelled; it was not measured to its end")));
      std::fputs(line.c_str(), stderr);
      return Stop(InterruptedStatus());
    }
    if (file.outcome != RunOutcome::kCompleted) {
      host.NoteRefusal();
      host.Flush();
      // The run goes on with the next file; only the final status remembers the failure.
      status_ = kExitStopped;
      if (args_.json && !PrintJson(FailureJson(source, host))) return Stop(kExitStopped);
      return true;
    }
    host.Flush();
    const Measurement& m = file.measurement;
    if (args_.json) {
      PrintJson(MeasurementJson(source, m));
    } else if (args_.brief) {
      PrintBriefLine(ShownName(source, false), *m.source, AtN() ? &m.after[0].figures : nullptr);
    } else {
      PrintTable(source, amp_, m);
    }
    // Stands for the output calls above, whose results are not looked at.
    if (!FlushOut()) return Stop(kExitStopped);
    // Failed files never get here, and Finish finds out from the count that they are missing.
    album_.Add(source, m);
    return true;
  }

  // Always returns false, so that Emit can end with it. Setting stopping_ keeps workers from
  // beginning more files; one already being measured is not cut off by it.
  bool Stop(int status) {
    stopStatus_ = status;
    stopping_ = true;
    return false;
  }

  // The album's entry after the files: of every file measured, and only
  // when every file was.
  int Finish() {
    if (!args_.album) return status_;
    // With 5 files named and 4 in the album, the line says 1 of 5. The numbered %1$s and %2$s let
    // a translation change their order.
    if (album_.Files() != files_.size()) {
      const std::string line = Line(
          "",
          Format(Tr(N_("the album has no figures: %1$s of %2$s files could not be "
                       "measured")),
                 {std::to_string(files_.size() - album_.Files()), std::to_string(files_.size())}));
      std::fputs(line.c_str(), stderr);
      return kExitStopped;
    }
    if (args_.json) {
      PrintJson(AlbumJson(album_, law_.ampPercent));
    } else if (args_.brief) {
      // Held in a local because PrintBriefLine takes the result by pointer.
      const LoudnessFigures after = album_.After();
      PrintBriefLine(std::string(Tr(N_("(album)"))), album_.Source(), AtN() ? &after : nullptr);
    } else {
      PrintAlbumTable(album_, amp_);
    }
    if (!FlushOut()) return kExitStopped;
    return status_;
  }

  const Arguments& args_;
  const GainLaw& law_;
  const std::string amp_;
  std::vector<Measured> files_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  Album album_;
  // For a run that reaches its end; stopStatus_ below is for one broken off by Emit.
  int status_ = kExitOk;
  int stopStatus_ = kExitOk;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int Measure(const Arguments& args) {
  InstallInterruptHandler();
  const bool inTurn = args.jobs <= 1 || args.files.size() <= 1;
  TerminalHost host(MeasureOptions(args, !args.quiet && inTurn));
  host.SetDoneVerb(N_("measured"));
  // A gain in dB takes precedence and is turned into an amplification text, so that the law, the
  // messages and the tables all work from one form.
  const std::string amp = args.gainDb ? AmpFromGainDb(*args.gainDb) : args.amp;
  host.SetSubject(SubjectOf(args, amp));
  GainLaw law;
  // An amplification that gives no law ends the run before any file is opened.
  if (ReadLaw(law, amp, host) != Reason::kNone) return kExitStopped;
  return MeasureRun(args, law, amp).Run(host);
}

bool CeilingHoldsBelowTarget(const Arguments& args, const TargetResult& result) {
  // The tests go from left to right: the loudness is read only once it is known to exist. With a
  // target of -14 and a result held at -16.2 this is true; a result exactly on the target is not
  // below it. The target itself must be given.
  return result.verdict == TargetVerdict::kFound && result.ceilingBinds &&
         result.figures.integratedLufs && *result.figures.integratedLufs < *args.targetLufs;
}

std::vector<CandidateSpec> SpecsFor(const std::vector<Candidate>& candidates, bool dualMono,
                                    bool boundOnly) {
  std::vector<CandidateSpec> specs;
  const std::vector<std::string> amps = [&] {
    std::vector<std::string> texts;
    for (const Candidate& candidate : candidates) texts.push_back(candidate.amp);
    return texts;
  }();
  const std::vector<GainLaw> laws = LawsFor(amps);
  for (size_t k = 0; k < candidates.size(); ++k) {
    specs.push_back({laws[k], candidates[k].truePeak, candidates[k].kept, dualMono, boundOnly});
  }
  return specs;
}

// A pass over many candidates leaves those far from the target early, and
// takes the peak bound alone: the search holds the ceiling by it.
std::optional<CandidatesRead> ReadCandidates(const std::string& readFrom, const Arguments& args,
                                             const std::vector<Candidate>& candidates,
                                             RunHost& host, bool boundOnly = true) {
  // Shared, because samplePeakAt below goes back to the caller and asks the reading for peaks
  // after this function has returned.
  auto reading = std::make_shared<CandidateReading>();
  // A single candidate gets no target, so it is measured to the end of the file.
  const std::optional<double> target =
      candidates.size() > 1 ? args.targetLufs : std::optional<double>();
  const Outcome outcome =
      MeasureCandidates(readFrom, RulesOf(args), SpecsFor(candidates, args.dualMono, boundOnly),
                        host, *reading, target);
  if (outcome != RunOutcome::kCompleted) return std::nullopt;
  CandidatesRead read;
  read.figures = reading->figures;
  // Adding 5 before dividing rounds a 100 ms step to the nearest frame: 11025 Hz gives 1103
  // frames, so fewer than 4412 are too short. At 44100 Hz the limit is 17640.
  read.tooShort = reading->frames < kMomentarySteps * ((reading->format.rate + 5) / 10);
  read.samplePeakAt = [reading](const std::string& amp) {
    return reading->SamplePeakAt(LawsFor({amp}).at(0));
  };
  return read;
}

std::optional<std::string> AmplificationForTarget(const Arguments& args, const std::string& source,
                                                  const std::string& readFrom, RunHost& host,
                                                  const ResultPass& convert, TargetResult* search) {
  // Tells a pass that broke down from a search that ended without an answer. Both callbacks set it
  // on each call, so it speaks of the last pass. SearchAmplification gets them with references to
  // these locals, which hold for the length of that call.
  bool failed = false;
  const CandidatePass candidates = [&](const std::vector<Candidate>& list) {
    std::optional<CandidatesRead> read = ReadCandidates(readFrom, args, list, host);
    failed = !read;
    return read;
  };
  const ResultPass result = [&](const std::string& amp, const ResultVerdict& keeps) {
    std::optional<CandidateFigures> figures = convert(amp, keeps);
    failed = !figures;
    return figures;
  };
  const TargetResult found =
      SearchAmplification({*args.targetLufs, args.maxTruePeak}, candidates, result);
  // Handed over whatever the verdict, so that a caller can also look into a refusal.
  if (search) *search = found;
  if (found.verdict == TargetVerdict::kFound) {
    ReportChoice(source, args, found, host);
    return found.amp;
  }
  // After a failed pass the verdict says nothing about the target, so no refusal is reported for
  // it.
  if (!failed) ReportRefusal(source, args, found, host);
  return std::nullopt;
}

std::optional<CandidateFigures> MeasureAt(const std::string& readFrom, const Arguments& args,
                                          const std::string& amp, RunHost& host) {
  // As a conversion measures its result: both peaks.
  std::optional<CandidatesRead> read = ReadCandidates(readFrom, args, {{amp, true}}, host, false);
  if (!read) return std::nullopt;
  return read->figures.at(0);
}

}  // namespace tarnwell::cli
