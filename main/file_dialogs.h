// The two file dialogs of the main window, behind an interface so that tests
// can answer them.
#pragma once

#include <optional>

#include <QString>

class QFileDialog;
class QWidget;

namespace tarnwell::ui {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Each runs its dialog starting in `startDir` (empty: wherever the dialog
  // would start by itself) and gives the chosen file's path, or nothing when
  // the dialog was cancelled.
  virtual std::optional<QString> ChooseSource(const QString& startDir) = 0;
  virtual std::optional<QString> ChooseDestination(const QString& startDir) = 0;
};

// QFileDialog, created once on first use and kept; each offers the file name
// last chosen in it (none at first), and gives the path as field text (see
// path_text.h). Neither asks whether the file exists or may be
// overwritten: the conversion asks that itself.
class QtFileDialogs : public FileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}

  std::optional<QString> ChooseSource(const QString& startDir) override;
  std::optional<QString> ChooseDestination(const QString& startDir) override;

  QFileDialog& OpenDialog1();
  QFileDialog& SaveDialog1();

 private:
  QFileDialog* Create(bool save);

  QWidget* parent_;
  QFileDialog* open_ = nullptr;
  QFileDialog* save_ = nullptr;
  QString openName_;
  QString saveName_;
};

}  // namespace tarnwell::ui
