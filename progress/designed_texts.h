// The window's designed words for what a run reports as values: the box for
// each reason a run stopped, the status line for each step, the text of each
// question.
#pragma once

#include "core/run/host.h"
#include "core/run/outcome.h"

namespace tarnwell::ui {

// The box for `reason`: its text, and whether it is a warning ("警告") or a
// plain message; nullptr text for kNone.
struct DesignedBox {
  const char* text;
  bool warning;
};
DesignedBox DesignedBoxFor(Reason reason);

// The status line for `step` ("" for kNone).
const char* DesignedStepText(RunStep step);

// The question's text in its OK / Cancel box.
const char* DesignedQuestionText(Question question);

// Shows the box for `outcome.reason` through `boxes`; none for kNone.
void ShowDesignedBox(MessageBoxes& boxes, const Outcome& outcome);

}  // namespace tarnwell::ui
