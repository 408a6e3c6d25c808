/*
 * Gives forms a common font and background and creates their controls at fixed pixel positions.
 * Controls take the form's font through Qt's inheritance from parent to child.
 */
#include "progress/window_look.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace tarnwell::ui {

QFont FormFont(int pixelSize) {
  QFont font;
  // Qt tries the families in this order; the style hint guides its choice when none is installed.
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  return font;
}

void ApplyFormLook(QWidget& form) {
  form.setFont(FormFont());
  // The windows are painted in the button face colour, like their buttons.
  form.setBackgroundRole(QPalette::Button);
  form.setAutoFillBackground(true);
}

QLabel* PlaceLabel(QWidget& parent, const QString& text, int x, int y) {
  // The parent deletes its children, so callers keep the returned pointer without owning it.
  auto* label = new QLabel(&parent);
  label->move(x, y);
  SetCaption(*label, text);
  return label;
}

QPushButton* PlaceButton(QWidget& parent, const QString& text, const QRect& geometry) {
  auto* button = new QPushButton(text, &parent);
  button->setGeometry(geometry);
  return button;
}

void SetCaption(QLabel& label, const QString& text) {
  label.setText(text);
  // No layout resizes the label, so without this a longer caption would be cut off at the old
  // size.
  label.adjustSize();
}

}  // namespace tarnwell::ui
