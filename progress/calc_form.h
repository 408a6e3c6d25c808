// The progress dialog of the long operations: a status line, a bar with its
// percentage and a Cancel button. It does no work itself; Cancel only raises
// a flag that the running operation polls after each block.
#pragma once

#include <QDialog>

#include <string_view>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

class TCalcForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCalcForm(QWidget* parent = nullptr);

  // Controls, in their order of declaration.
  QPushButton* Button1;
  QLabel* Label1;
  QLabel* Label2;
  QProgressBar* ProgressBar1;
  QLabel* Label3;

  // Cancel: raises the flag and says so in the status line; the operation
  // itself notices the flag at its next poll.
  void Button1Click();

  bool CancelRequested() const { return cancelRequested_; }
  void ClearCancel() { cancelRequested_ = false; }

  // One long operation at a time: an operation holds the dialog from its start
  // to its end, and the commands that would start another check Busy() first.
  bool Busy() const { return busy_; }
  void BeginOperation() { busy_ = true; }
  void EndOperation();

  // What the run host shows through it.
  void ShowProgress();   // modeless
  void CloseProgress();  // hides it
  void SetStatusText(std::string_view text);
  void SetBarPosition(int position);  // 0..100
  int BarPosition() const;
  void SetPercentText(std::string_view text);
  void RefreshBar();
  void RefreshStatus();
  void RefreshDialog() { repaint(); }

 signals:
  // The operation that held the dialog has returned and closed its files.
  void OperationEnded();

 protected:
  // The close box only hides the dialog; the operation runs on.
  void closeEvent(QCloseEvent* event) override;
  // Escape does nothing: the dialog answers to its Cancel button alone.
  void reject() override {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetupWindow();
  void SetupControls();
  void StayAboveActiveWindow();

  bool activationPending_ = false;
  bool cancelRequested_ = false;
  bool busy_ = false;
};

extern TCalcForm* CalcForm;
