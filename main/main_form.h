// The main window: the source and destination paths, the amplification N, and
// the commands: browse, function preview, run conversion, close and help.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "core/law/gain_law.h"
#include "core/run/host.h"
#include "main/file_dialogs.h"
#include "progress/message_boxes.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TMainForm1 : public QWidget {
  Q_OBJECT

 public:
  // `firstArgument`: the program's first command-line argument, if any.
  explicit TMainForm1(const std::optional<std::string>& firstArgument = std::nullopt);

  // Controls, in their order of declaration.
  QLabel* Label1;
  QLineEdit* Edit1;  // source path
  QPushButton* Button1;
  QLabel* Label2;
  QLineEdit* Edit2;  // destination path
  QPushButton* Button2;
  QLabel* Label3;
  QLineEdit* Edit3;  // N in percent
  QLabel* Label4;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;

  void Button1Click();  // browse for the source
  void Button2Click();  // browse for the destination
  void Button3Click();  // function preview
  void Button4Click();  // run the conversion
  void Button5Click() { close(); }
  void Button6Click();  // help
  void DrawTransferCurve();
  // Reads N from Edit3 into the law: 1 where it is refused (its message box
  // shown), 0 otherwise.
  int PrepareLaw();

  // The gain law as the last command that read N left it.
  const tarnwell::GainLaw& Law() const { return law_; }

  // The boxes and dialogs the commands use; nullptr puts the real ones back.
  tarnwell::MessageBoxes& Boxes() { return *boxes_; }
  void SetMessageBoxes(tarnwell::MessageBoxes* boxes);
  void SetFileDialogs(tarnwell::ui::FileDialogs* dialogs);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetupWindow();
  void SetupFields();
  void SetupButtons();
  void SetupTabOrder();
  void SetupEnterOnButtons();
  void FormCreate(const std::optional<std::string>& firstArgument);
  void FitFrameToDesignedSize();
  tarnwell::Reason ReadLaw();

  // The conversion reads N once the source shows a RIFF header.
  class FieldLaw : public tarnwell::LawSource {
   public:
    explicit FieldLaw(TMainForm1& form) : form_(form) {}
    tarnwell::Reason TakeLaw(tarnwell::GainLaw& law) override;

   private:
    TMainForm1& form_;
  };

  tarnwell::GainLaw law_;
  // True once the field has been filled through its Browse dialog.
  bool srcChosen_ = false;
  bool dstChosen_ = false;
  bool frameFitted_ = false;
  bool closePending_ = false;
  tarnwell::ui::QtMessageBoxes realBoxes_;
  tarnwell::ui::QtFileDialogs realDialogs_;
  tarnwell::MessageBoxes* boxes_;
  tarnwell::ui::FileDialogs* dialogs_;
};

extern TMainForm1* MainForm1;
