#include "main/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace tarnwell::ui {
namespace {

std::optional<QString> Run(QFileDialog& dialog, const QString& startDir) {
  const QStringList previous = dialog.selectedFiles();
  if (!startDir.isEmpty()) dialog.setDirectory(startDir);
  if (!previous.isEmpty()) dialog.selectFile(QFileInfo(previous.first()).fileName());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace

std::optional<QString> QtFileDialogs::ChooseSource(const QString& startDir) {
  return Run(OpenDialog1(), startDir);
}

std::optional<QString> QtFileDialogs::ChooseDestination(const QString& startDir) {
  return Run(SaveDialog1(), startDir);
}

QFileDialog& QtFileDialogs::OpenDialog1() {
  if (open_ == nullptr) open_ = Create(false);
  return *open_;
}

QFileDialog& QtFileDialogs::SaveDialog1() {
  if (save_ == nullptr) save_ = Create(true);
  return *save_;
}

QFileDialog* QtFileDialogs::Create(bool save) {
  auto* dialog = new QFileDialog(parent_);
  // Qt's own dialog matches the patterns without regard to case, so *.wav
  // also lists the many recorders' *.WAV.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(
      {QStringLiteral("WAVEファイル(*.wav)"), QStringLiteral("すべてのファイル(*.*)")});
  dialog->setDefaultSuffix(QStringLiteral("wav"));
  return dialog;
}

}  // namespace tarnwell::ui
