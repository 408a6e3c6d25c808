// How a job ended and why, as a value: every job returns one. The window
// turns it into its designed box; tarnwell-cli into lines of its own. No
// caller needs to read a message's text to tell what happened.
#pragma once

#include "core/law/gain_law.h"
#include "core/riff/file_kind.h"
#include "core/riff/sample_format.h"

namespace tarnwell {

enum class RunOutcome {
  kCompleted,  // the walk reached the end of the source
  kCancelled,  // Cancel was noticed after a block
  kDeclined,   // the overwrite question was answered "キャンセル"
  kFailed,     // stopped with a message (a refusal or an error)
};

// What stopped a run that failed.
enum class Reason {
  kNone,
  kNotANumber,       // the amplification text is no number
  kOutOfRange,       // N outside 12.5 to 3200
  kSourceOpen,       // error: why
  kDestinationOpen,  // error: why; 0 where it was refused (the source itself, a folder, ...)
  kRead,             // error: why
  kWrite,            // error: why
  kNotRiff,          // fewer than 12 bytes: no RIFF header at all
  kBadHeader,        // a header that is no RIFF (or RF64) one, or a RIFF size of 0
  kShape,            // the format (or the chunks before the samples) is not taken
};

struct Outcome {
  RunOutcome ending = RunOutcome::kCompleted;
  Reason reason = Reason::kNone;
  int error = 0;                    // the system's reason where a call failed
  FileKind kind = FileKind::kNone;  // what a file that is no WAVE file is
  ShapeRefusal shape;               // what a WAVE file refused is, and why
  // The result took the destination's name, but a step after that (syncing
  // its folder) failed with this errno: the run completed, its durability
  // unconfirmed.
  int unconfirmed = 0;

  static Outcome Failed(Reason reason) {
    Outcome outcome;
    outcome.ending = RunOutcome::kFailed;
    outcome.reason = reason;
    return outcome;
  }
  // First of all an outcome is how the run ended.
  operator RunOutcome() const { return ending; }
  bool AboutDestination() const {
    return reason == Reason::kDestinationOpen || reason == Reason::kWrite;
  }
};

// Why N was refused (kNone for an accepted one).
Reason RefusalOf(LawVerdict verdict);

}  // namespace tarnwell
