/*
 * Turns the outcome of each converted file into one JSON line and sends it to standard output or
 * to the report file. FileJson builds the object from the smaller builders above it, and Add
 * serialises it and writes it under a lock. Open comes before the first Add and Close after the
 * last; without a report path both succeed at once and the lines go to standard output. Enum
 * values become fixed snake_case words, separate from the translated texts shown to people, so the
 * output does not change with the user's language.
 */
#include "cli/convert_report.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/json_lines.h"
#include "cli/language.h"
#include "cli/measure.h"
#include "cli/outcome_words.h"
#include "cli/standard_output.h"
#include "core/law/gain_law.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

using nlohmann::json;

// With no default case, a compiler can warn when a new enumerator lacks a word here; the last case
// breaks out to the final return, so every path yields a string.
const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted:
      return "converted";
    case FileOutcome::kRefused:
      return "refused";
    case FileOutcome::kFailed:
      return "failed";
    case FileOutcome::kCancelled:
      return "cancelled";
    case FileOutcome::kNotStarted:
      return "not_started";
    case FileOutcome::kLeftAlone:
      return "left_alone";
    case FileOutcome::kPlanned:
      break;
  }
  return "planned";
}

const char* VerdictName(TargetVerdict verdict) {
  switch (verdict) {
    case TargetVerdict::kFound:
      return "found";
    case TargetVerdict::kOutOfReach:
      return "out_of_reach";
    case TargetVerdict::kCeilingBelow:
      return "ceiling_below";
    case TargetVerdict::kSilent:
      return "silent";
    case TargetVerdict::kNotSettled:
      return "not_settled";
    case TargetVerdict::kTooShort:
      return "too_short";
    case TargetVerdict::kStopped:
      break;
  }
  return "stopped";
}

// N as a number; the texts come from --amp (already accepted) or the search.
json AmpNumber(const std::optional<std::string>& amp) {
  // The text is parsed again by the law's own reader, so the report carries a JSON number; a
  // missing or unaccepted text gives null.
  GainLaw law;
  if (!amp || ReadAmplification(law, *amp) != LawVerdict::kAccepted) return nullptr;
  return law.ampPercent;
}

// What was asked and what the search found: the N it chose (or, where it
// did not settle, the closest N below that it names), the figures it
// measured for that N, and whether the result meets the target.
json TargetJson(const Arguments& args, const TargetResult& result) {
  const bool found = result.verdict == TargetVerdict::kFound;
  // An unsettled search may still name an N; under any other verdict but kFound, "amp" is null
  // even if the result holds a text.
  const bool named = found || (result.verdict == TargetVerdict::kNotSettled && !result.amp.empty());
  // Dereferences targetLufs unchecked, so the caller must have tested it, as FileJson does. The
  // asked target is written as given, while the measured figures are rounded to two decimals.
  json target = {{"lufs", *args.targetLufs},
                 {"max_true_peak_dbtp", JsonFigure(args.maxTruePeak)},
                 {"verdict", VerdictName(result.verdict)},
                 {"amp", named ? AmpNumber(result.amp) : json(nullptr)},
                 {"integrated_lufs", JsonFigure(result.figures.integratedLufs)},
                 {"true_peak_dbtp", JsonFigure(result.figures.truePeakDbtp)},
                 {"true_peak_bound_dbtp", JsonFigure(result.figures.truePeakBoundDbtp)},
                 {"passes", result.passes},
                 {"ceiling_binds", result.ceilingBinds},
                 {"target_met", found && !CeilingHoldsBelowTarget(args, result)}};
  // Left out, not null, when there is no such figure.
  if (result.reachLufs) target["nearest_lufs"] = JsonFigure(result.reachLufs);
  return target;
}

const char* StateName(StoredState state) {
  switch (state) {
    case StoredState::kStale:
      return "stale";
    case StoredState::kUpdated:
      return "updated";
    case StoredState::kNotUnderstood:
      return "not_understood";
    case StoredState::kNotRewritable:
      return "not_rewritable";
    case StoredState::kTagsLeft:
      break;
  }
  return "tags_left";
}

json StoredJson(const StoredChunk& chunk) {
  json object = {{"id", chunk.id}, {"offset", chunk.offset}, {"state", StateName(chunk.state)}};
  if (chunk.bext) object["says_integrated_lufs"] = JsonFigure(chunk.bext->integratedLufs);
  if (!chunk.tags.empty()) {
    json tags = json::object();
    // Keyed by name: if two tags share one, the later value replaces the earlier.
    for (const Id3Tag& tag : chunk.tags) tags[tag.name] = tag.value;
    object["tags"] = tags;
  }
  return object;
}

json FileJson(const Arguments& args, const FileReport& file) {
  json object;
  PutName(object, "source", file.files.source);
  PutName(object, "destination", file.files.destination);
  object["outcome"] = OutcomeName(file.outcome);
  object["amp"] = AmpNumber(file.amp);
  // Needs both: the target asked for and a search result for this file.
  if (args.targetLufs && file.target) object["target"] = TargetJson(args, *file.target);
  if (file.otherLinks > 0) object["other_links_keep_old"] = file.otherLinks;
  if (!file.stored.empty()) {
    json stored = json::array();
    for (const StoredChunk& chunk : file.stored) stored.push_back(StoredJson(chunk));
    object["stored_figures"] = stored;
  }
  if (!file.error.code.empty())
    object["error"] = {{"code", file.error.code}, {"message", file.error.message}};
  return object;
}

}  // namespace

bool ConvertReport::Open(std::string& error) {
  if (!args_.report) return true;
  file_ = std::make_unique<OutputFile>(*args_.report, OutputFile::Kind::kReport);
  if (file_->Open()) return true;
  error = file_->Failure();
  return false;
}

void ConvertReport::Add(const FileReport& file) {
  if (!args_.json) return;
  json object = FileJson(args_, file);
  // album_ is read outside the lock, so SetAlbum must have returned before any thread calls Add.
  if (album_) object["album"] = *album_;
  const std::string line = JsonLine(object);
  // The line is built before locking; the lock covers only the output, so lines from several
  // threads never interleave.
  std::lock_guard lock(mutex_);
  if (!file_) {
    PrintOut(line);  // a failure there fails the run at its end
    return;
  }
  // The result is not looked at here; a failed write comes out at Close.
  file_->Write(line.data(), static_cast<int64_t>(line.size()));
}

bool ConvertReport::Close(std::string& error) {
  if (!file_) return true;
  if (file_->Commit()) return true;
  error = file_->Failure();
  return false;
}

}  // namespace tarnwell::cli
