// The run host of the window program: the progress dialog, the message pump
// and the boxes. It holds the dialog for its lifetime, so that a command that
// would start a second long operation can see one running.
#pragma once

#include "core/run/host.h"

class TCalcForm;

namespace tarnwell::ui {

class DialogRunHost : public RunHost {
 public:
  DialogRunHost(TCalcForm& dialog, MessageBoxes& boxes);
  ~DialogRunHost() override;
  DialogRunHost(const DialogRunHost&) = delete;
  DialogRunHost& operator=(const DialogRunHost&) = delete;

  void ShowWarning(std::string_view text) override { boxes_.ShowWarning(text); }
  bool AskOkCancel(std::string_view text) override { return boxes_.AskOkCancel(text); }
  void ShowMessage(std::string_view text) override { boxes_.ShowMessage(text); }
  // The designed box for the reason, its question's designed text.
  void Report(const Outcome& outcome) override;
  bool Ask(Question question) override;

  void ShowProgress() override;
  void CloseProgress() override;
  void ShowStep(RunStep step) override;  // its designed status text
  void SetBarPosition(int position) override;
  int BarPosition() const override;
  void SetPercentText(std::string_view text) override;
  void RefreshBar() override;
  void RefreshStatus() override;
  void RefreshDialog() override;

  void ProcessMessages() override;
  void ClearCancel() override;
  bool CancelRequested() const override;

 private:
  TCalcForm& dialog_;
  MessageBoxes& boxes_;
};

}  // namespace tarnwell::ui
