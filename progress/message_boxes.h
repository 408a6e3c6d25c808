// The modal boxes of the window program: warning boxes titled "警告" and
// plain boxes titled with the application title.
#pragma once

#include "core/run/host.h"

class QWidget;

namespace tarnwell::ui {

inline constexpr char kApplicationTitle[] = "Tarnwell";

class QtMessageBoxes : public MessageBoxes {
 public:
  // A box opens over the active window, or over `fallbackParent` when no
  // window of the program is active.
  explicit QtMessageBoxes(QWidget* fallbackParent = nullptr) : fallbackParent_(fallbackParent) {}

  void ShowWarning(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;
  void ShowMessage(std::string_view text) override;

 private:
  QWidget* Parent() const;

  QWidget* fallbackParent_;
};

}  // namespace tarnwell::ui
