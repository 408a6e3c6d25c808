// The preview window: the gain law as formulas with the values of N, a, b and
// c, the transfer-curve plot (Image1) and the level chart of the source
// (Image2). It is shown modally by the function preview and keeps its
// contents while hidden.
#pragma once

#include <QDialog>
#include <QImage>
#include <QMargins>
#include <QTimer>
#include <string>

#include "core/law/gain_law.h"
#include "core/law/labels.h"
#include "core/run/host.h"

class QLabel;
class QPushButton;
class TBitmapView;

class TPreviewForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPreviewForm(QWidget* parent = nullptr);

  // Controls, in their order of declaration.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label14;
  QLabel* Label15;
  QLabel* Label16;
  QLabel* Label17;
  TBitmapView* Image2;
  QLabel* Label18;
  QPushButton* Button1;
  QPushButton* Button2;
  TBitmapView* Image1;

  // The bitmaps the drawings paint into; update() the image afterwards.
  QImage& Image1Bitmap();
  QImage& Image2Bitmap();

  // N into Label4, a, b and c into Label11 to Label13.
  void ShowLawLabels(const tarnwell::LawLabels& labels);

  // What "波形プレビュー" works with, handed over by the function preview as
  // it opens the window: the source named in the main window, the law as the
  // preview left it, and the boxes to show. The main window takes no input
  // while this one is open, so they stay what they were at the opening.
  void SetScanInput(std::string source, const tarnwell::GainLaw& law,
                    tarnwell::MessageBoxes& boxes);

  // Opens the window modally; returns when it is closed.
  int ShowModal() { return exec(); }

  // "波形プレビュー": the level overview of the source into Image2. Does
  // nothing while a long operation runs.
  void Button1Click();
  // "閉じる", and the close box: end the modal showing.
  void Button2Click() { close(); }

  void setVisible(bool visible) override;
  bool event(QEvent* event) override;
  // Every way of closing ends here. While a long operation runs from this
  // window, closing waits for it to end.
  void reject() override;

 private:
  void SetupWindow();
  void SetupLabels();
  void SetupImagesAndButtons();
  // Where the window's inner part stands when its frame, of `margins`, is
  // in the middle of the screen.
  QPoint CentredPosition(const QMargins& margins) const;
  // The frame the window manager gave another window of the program.
  QMargins FrameOfShownWindow() const;
  void KeepCentredWhileSettling();
  void CheckCentred();
  // The empty level chart into Image2.
  void DrawLevelGrid();

  bool closePending_ = false;
  // After each opening the window manager frames and places the window,
  // later under load; the window is put back in the middle until it has
  // stood there a while.
  QTimer settleCheck_;
  int checksLeft_ = 0;
  int centredChecks_ = 0;
  QMargins knownFrame_;
  std::string scanSource_;
  tarnwell::GainLaw scanLaw_;
  tarnwell::MessageBoxes* scanBoxes_ = nullptr;
};

extern TPreviewForm* PreviewForm;
