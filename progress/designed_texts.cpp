/*
 * Turns the values a run reports into the words the window shows: a reason into a box, a step into
 * a status line, a question into its text. The lookups are switches without a default, so a
 * compiler that warns about unhandled enumerators can point at a value missing here.
 * ShowDesignedBox builds on the first lookup and lets its flag choose between the two kinds of
 * box.
 */
#include "progress/designed_texts.h"

#include "core/messages.h"

namespace tarnwell::ui {

DesignedBox DesignedBoxFor(Reason reason) {
  switch (reason) {
    case Reason::kNotANumber:
      return {text::kNotANumber, false};
    case Reason::kOutOfRange:
      return {text::kOutOfRange, false};
    case Reason::kSourceOpen:
      return {text::kSourceOpenFailed, true};
    case Reason::kDestinationOpen:
      return {text::kDestinationOpenFailed, true};
    case Reason::kRead:
      return {text::kReadFailed, true};
    case Reason::kWrite:
      return {text::kWriteFailed, true};
    case Reason::kNotRiff:
      return {text::kRiffNotFound, true};
    case Reason::kBadHeader:
      return {text::kBadFileSize, true};
    case Reason::kShape:
      return {text::kNotStandardFormat, false};
    case Reason::kNone:
      break;
  }
  return {nullptr, false};
}

const char* DesignedStepText(RunStep step) {
  switch (step) {
    case RunStep::kHeaderFound:
      return text::kStatusRiffFound;
    case RunStep::kFormatFound:
      return text::kStatusFmtFound;
    case RunStep::kSkipping:
      return text::kStatusSkipping;
    case RunStep::kConverting:
      return text::kStatusConverting;
    case RunStep::kMeasuring:
      return text::kStatusMeasuring;
    case RunStep::kNone:
      break;
  }
  // An empty string and not null: the caller passes the result on as a std::string_view, which
  // can't be built from a null pointer.
  return "";
}

const char* DesignedQuestionText(Question question) {
  switch (question) {
    case Question::kReplaceDestination:
      break;
  }
  return text::kOverwriteQuestion;
}

void ShowDesignedBox(MessageBoxes& boxes, const Outcome& outcome) {
  const DesignedBox box = DesignedBoxFor(outcome.reason);
  // Tested before the text is passed on, because both calls below take a std::string_view.
  if (!box.text) return;
  if (box.warning) {
    boxes.ShowWarning(box.text);
  } else {
    boxes.ShowMessage(box.text);
  }
}

}  // namespace tarnwell::ui
