// The run's host on a terminal: boxes become lines on stderr, the progress
// dialog a bar on stderr, and Ctrl-C the Cancel button.
#pragma once

#include <string>

#include "core/host.h"

namespace tarnwell::cli {

struct TerminalOptions {
  bool assumeYes = false;    // overwrite without asking
  bool showProgress = true;  // only honoured when stderr is a terminal
};

// Installs the Ctrl-C handler: the first press cancels after the block in
// hand, a second one ends the program at once.
void InstallInterruptHandler();
bool Interrupted();

class TerminalHost : public RunHost {
 public:
  explicit TerminalHost(TerminalOptions options);

  void ShowWarning(std::string_view text) override { Print(text); }
  bool AskOkCancel(std::string_view text) override;
  void ShowMessage(std::string_view text) override { Print(text); }

  void ShowProgress() override;
  void CloseProgress() override;
  void SetStatusText(std::string_view text) override;
  void SetBarPosition(int position) override { bar_ = position; }
  int BarPosition() const override { return bar_; }
  void SetPercentText(std::string_view text) override { percent_ = text; }
  void RefreshBar() override { Draw(); }
  void RefreshStatus() override {}
  void RefreshDialog() override {}

  void ProcessMessages() override;
  void ClearCancel() override {}
  bool CancelRequested() const override { return cancelled_; }

  // Names the file of a batch on the bar: the `index`th of `count`.
  void SetBatchFile(int index, int count, std::string_view name);

 private:
  void Print(std::string_view text);
  void Draw();
  void EndBarLine();

  TerminalOptions options_;
  bool barEnabled_;
  bool visible_ = false;
  bool lineOpen_ = false;
  bool cancelled_ = false;  // Ctrl-C, as the pump last saw it
  int bar_ = 0;
  std::string status_;
  std::string percent_;
  std::string counter_;
  std::string file_;
  std::string drawn_;  // the line on screen while lineOpen_
};

}  // namespace tarnwell::cli
