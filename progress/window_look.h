// The look the three windows share: the Japanese Gothic face at the designed
// pixel sizes, the button-face background, and controls placed by pixel.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tarnwell::ui {

inline constexpr int kFormFontPixels = 12;

// The designed family first, then the proportional Gothic faces found here.
QFont FormFont(int pixelSize = kFormFontPixels);
// Font, background colour and the absence of a layout: every control keeps
// the place it is given.
void ApplyFormLook(QWidget& form);

// A label sizes itself to its caption, as the designed ones do.
QLabel* PlaceLabel(QWidget& parent, const QString& text, int x, int y);
QPushButton* PlaceButton(QWidget& parent, const QString& text, const QRect& geometry);
// Sets a label's caption and lets it grow or shrink with it.
void SetCaption(QLabel& label, const QString& text);
// Sets a caption that must fit `width` pixels at the label's place: in the
// largest pixel size, from the form's down, at which the form's face or a
// narrow one fits it; its baseline stays where the form's size puts it.
void FitCaption(QLabel& label, const QString& text, int width);

}  // namespace tarnwell::ui
