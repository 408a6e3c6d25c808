#include "main/file_dialogs.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QStringList>

#include "main/path_text.h"

namespace tarnwell::ui {
namespace {

const QString kWaveFilter = QStringLiteral("WAVEファイル(*.wav)");
const QString kAllFilesFilter = QStringLiteral("すべてのファイル(*.*)");

// The dialog reads "*.*" from the entry's text, which would hide every name
// without a dot; the entry is meant to list every file.
void ListEveryFileUnderAllFiles(QFileDialog& dialog) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  if (model == nullptr || types == nullptr) return;
  const auto widen = [&dialog, model] {
    if (dialog.selectedNameFilter() == kAllFilesFilter)
      model->setNameFilters({QStringLiteral("*")});
  };
  // Queued: the dialog sets the entry's own patterns after the index changes.
  QObject::connect(types, &QComboBox::currentIndexChanged, model, widen, Qt::QueuedConnection);
  QObject::connect(&dialog, &QFileDialog::filterSelected, model, widen);
}

// The name box shows the name last chosen in this dialog, or nothing: never
// the folder the dialog starts in, nor a name typed before a Cancel.
void ShowLastChosenName(QFileDialog& dialog, const QString& lastName) {
  if (auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    nameBox->clear();
  if (!lastName.isEmpty()) dialog.selectFile(lastName);
}

std::optional<QString> Run(QFileDialog& dialog, const QString& startDir, QString& lastName) {
  if (!startDir.isEmpty())
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(PathFromText(startDir))));
  ShowLastChosenName(dialog, lastName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  lastName = QFileInfo(chosen.first()).fileName();
  // Qt spells a name that is not UTF-8 with U+FFFD; the field needs its bytes.
  return TextFromPath(StoredPathFromQt(chosen.first()));
}

}  // namespace

std::optional<QString> QtFileDialogs::ChooseSource(const QString& startDir) {
  return Run(OpenDialog1(), startDir, openName_);
}

std::optional<QString> QtFileDialogs::ChooseDestination(const QString& startDir) {
  return Run(SaveDialog1(), startDir, saveName_);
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
  dialog->setNameFilters({kWaveFilter, kAllFilesFilter});
  dialog->setDefaultSuffix(QStringLiteral("wav"));
  ListEveryFileUnderAllFiles(*dialog);
  return dialog;
}

}  // namespace tarnwell::ui
