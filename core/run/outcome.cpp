#include "core/run/outcome.h"

#include "core/messages.h"
#include "core/run/host.h"

namespace tarnwell {

Reason RefusalOf(LawVerdict verdict) {
  switch (verdict) {
    case LawVerdict::kNotANumber:
      return Reason::kNotANumber;
    case LawVerdict::kOutOfRange:
      return Reason::kOutOfRange;
    case LawVerdict::kAccepted:
      break;
  }
  return Reason::kNone;
}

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

void MessageBoxes::Report(const Outcome& outcome) {
  const DesignedBox box = DesignedBoxFor(outcome.reason);
  if (!box.text) return;
  if (box.warning) {
    ShowWarning(box.text);
  } else {
    ShowMessage(box.text);
  }
}

}  // namespace tarnwell
