// An outcome in words: the one line tarnwell-cli prints for a run that
// stopped, and the code and message of its JSON error.
#pragma once

#include <string>

#include "core/run/host.h"
#include "core/run/outcome.h"

namespace tarnwell::cli {

// What the command does to the files it takes, for the words of a refusal;
// kTake names no command, for words that every command gives alike.
enum class Doing { kConvert, kMeasure, kDraw, kTake };

// A file that is no WAVE file, in words: "a FLAC file"; empty for kNone.
std::string KindWords(FileKind kind);

// A format that is taken, in words: "24-bit integer PCM, 2 channels, 48000 Hz".
std::string FormatWords(const SampleFormat& format);

// What the file is, where that is why it was refused: "a FLAC file; only
// WAVE files are converted"; empty where the outcome says nothing of it.
std::string RefusalWords(const Outcome& outcome, Doing doing);

// What happened, in the user's language, for the line after "FILE: ": the
// refusal, or what failed with the system's reason.
std::string WhatHappened(const Outcome& outcome, Doing doing);

// The system's own words for `error`, in the language of the locale.
std::string SystemReason(int error);

// `words`, and the system's reason for `error` after them where there is one.
std::string WithReason(std::string_view words, int error);

// The window's words (untranslated) for what a run reports as values, which
// --window-texts prints and the bar's status translates: the box for each
// reason (nullptr for kNone), the status of each step ("" for kNone), the
// text of each question.
const char* WindowBoxText(Reason reason);
const char* WindowStepText(RunStep step);
const char* WindowQuestionText(Question question);

// A short English code for scripts ("open_failed", "not_riff", ...).
const char* FailureCode(const Outcome& outcome);

}  // namespace tarnwell::cli
