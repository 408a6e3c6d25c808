/*
 * Forwards a run's calls to the progress dialog and the message boxes, after turning reasons,
 * steps and questions into their designed words. The dialog and the boxes are held by reference
 * and must outlive the host, whose destructor still calls the dialog.
 */
#include "progress/run_host.h"

#include <QCoreApplication>

#include "progress/calc_form.h"
#include "progress/designed_texts.h"

namespace tarnwell::ui {

DialogRunHost::DialogRunHost(TCalcForm& dialog, MessageBoxes& boxes)
    : dialog_(dialog), boxes_(boxes) {
  // Only the busy flag is raised here; a cancel left over from an earlier run stays until
  // ClearCancel is called.
  dialog_.BeginOperation();
}

DialogRunHost::~DialogRunHost() {
  // The busy flag drops before OperationEnded is emitted, so a slot called directly from here
  // already finds Busy() false.
  dialog_.EndOperation();
}

void DialogRunHost::Report(const Outcome& outcome) {
  ShowDesignedBox(boxes_, outcome);
}
bool DialogRunHost::Ask(Question question) {
  return boxes_.AskOkCancel(DesignedQuestionText(question));
}

void DialogRunHost::ShowProgress() {
  dialog_.ShowProgress();
}
void DialogRunHost::CloseProgress() {
  dialog_.CloseProgress();
}
void DialogRunHost::ShowStep(RunStep step) {
  dialog_.SetStatusText(DesignedStepText(step));
}
void DialogRunHost::SetBarPosition(int position) {
  dialog_.SetBarPosition(position);
}
int DialogRunHost::BarPosition() const {
  return dialog_.BarPosition();
}
void DialogRunHost::SetPercentText(std::string_view text) {
  dialog_.SetPercentText(text);
}
void DialogRunHost::RefreshBar() {
  dialog_.RefreshBar();
}
void DialogRunHost::RefreshStatus() {
  dialog_.RefreshStatus();
}
void DialogRunHost::RefreshDialog() {
  dialog_.RefreshDialog();
}

// Delivers the waiting events, a click on Cancel among them. While a run occupies the window's
// thread, CancelRequested can turn true only through such a call.
void DialogRunHost::ProcessMessages() {
  QCoreApplication::processEvents();
}
void DialogRunHost::ClearCancel() {
  dialog_.ClearCancel();
}
bool DialogRunHost::CancelRequested() const {
  return dialog_.CancelRequested();
}

}  // namespace tarnwell::ui
