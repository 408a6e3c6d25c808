#include "progress/window_look.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <algorithm>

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

namespace {

constexpr int kSmallestFittedPixels = 6;

// Narrow faces for captions they have every character of (digits, Latin).
QFont NarrowFont(int pixelSize) {
  QFont font = FormFont(pixelSize);
  font.setFamilies({QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
  return font;
}

bool HasEveryCharacter(const QFont& font, const QString& text) {
  const QFontMetrics metrics(font);
  const QList<uint> codePoints = text.toUcs4();
  return std::all_of(codePoints.begin(), codePoints.end(),
                     [&metrics](uint c) { return metrics.inFontUcs4(c); });
}

// Whether `text` in `font` takes at most `width` pixels (its advance, or its
// ink where that reaches further) and stands in the form's line: no higher
// above the baseline than the form's face.
bool Fits(const QFont& font, const QString& text, int width) {
  const QFontMetrics metrics(font);
  const int extent =
      std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
  return extent <= width && metrics.ascent() <= QFontMetrics(FormFont()).ascent();
}

QFont FittingFont(const QString& text, int width) {
  for (int pixels = kFormFontPixels; pixels > kSmallestFittedPixels; --pixels) {
    if (const QFont font = FormFont(pixels); Fits(font, text, width)) return font;
    const QFont narrow = NarrowFont(pixels);
    if (HasEveryCharacter(narrow, text) && Fits(narrow, text, width)) return narrow;
  }
  return FormFont(kSmallestFittedPixels);
}

}  // namespace

void FitCaption(QLabel& label, const QString& text, int width) {
  const QFont chosen = FittingFont(text, width);
  label.setFont(chosen);
  // On the form's baseline.
  label.setContentsMargins(0, QFontMetrics(FormFont()).ascent() - QFontMetrics(chosen).ascent(), 0,
                           0);
  SetCaption(label, text);
}

}  // namespace tarnwell::ui
