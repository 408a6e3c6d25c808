// Scripted boxes and small input helpers for the tests of the windows.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/host.h"
#include "progress/calc_form.h"

namespace tarnwell::testing_support {

enum class BoxKind { kWarning, kQuestion, kMessage };

struct BoxCall {
  BoxKind kind;
  std::string text;
  bool overProgressDialog;  // the progress dialog was visible when the box came
  bool operator==(const BoxCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const BoxCall& call) {
  static const char* const kinds[] = {"warning", "question", "message"};
  return out << kinds[static_cast<int>(call.kind)] << "(\"" << call.text << "\""
             << (call.overProgressDialog ? ", over the progress dialog)" : ")");
}

// Records every box and answers the overwrite question from `answerOk`.
class ScriptedBoxes : public MessageBoxes {
 public:
  void ShowWarning(std::string_view text) override { Record(BoxKind::kWarning, text); }
  bool AskOkCancel(std::string_view text) override {
    Record(BoxKind::kQuestion, text);
    return answerOk;
  }
  void ShowMessage(std::string_view text) override { Record(BoxKind::kMessage, text); }

  bool answerOk = true;
  std::vector<BoxCall> calls;

 private:
  void Record(BoxKind kind, std::string_view text) {
    calls.push_back({kind, std::string(text), CalcForm != nullptr && CalcForm->isVisible()});
  }
};

// A click that waits in the event queue, as the user's would, until the
// program lets pending input through.
inline void PostClick(QWidget& widget) {
  const QPointF local = QRectF(widget.rect()).center();
  const QPointF global = widget.mapToGlobal(local);
  QCoreApplication::postEvent(
      &widget, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      &widget, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                               Qt::NoButton, Qt::NoModifier));
}

// The controls that Tab reaches from `first` on, in order, `first` included.
inline std::vector<QWidget*> TabStops(QWidget* first) {
  std::vector<QWidget*> stops;
  QWidget* widget = first;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) stops.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != first && widget != nullptr);
  return stops;
}

}  // namespace tarnwell::testing_support
