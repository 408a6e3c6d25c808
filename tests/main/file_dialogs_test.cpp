#include "main/file_dialogs.h"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QWidget>
#include <filesystem>

#include <gtest/gtest.h>

#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

TEST(QtFileDialogsTest, BothDialogsOfferWaveFilesFirstAndAskNothingMore) {
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  for (QFileDialog* dialog : {&dialogs.OpenDialog1(), &dialogs.SaveDialog1()}) {
    EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("WAVEファイル(*.wav)"),
                                                  QStringLiteral("すべてのファイル(*.*)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("WAVEファイル(*.wav)"));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("wav"));
    // No test that the file exists, and no question about overwriting it.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  }
  EXPECT_EQ(dialogs.OpenDialog1().acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialogs.SaveDialog1().acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(&dialogs.OpenDialog1(), &dialogs.OpenDialog1());
}

// Recorders write "TAKE1.WAV" as often as "take1.wav"; both must be listed.
TEST(QtFileDialogsTest, WaveFilterListsBothLetterCases) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  for (const char* name : {"take1.wav", "TAKE2.WAV", "notes.txt"}) {
    WriteFileBytes(scratch.Path(name), "x");
  }
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  QFileDialog& dialog = dialogs.OpenDialog1();
  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
  dialog.setDirectory(QString::fromStdString(scratch.path()));
  const QModelIndex folder = model->index(QString::fromStdString(scratch.path()));
  for (int tries = 0; tries < 100 && model->rowCount(folder) < 2; ++tries) loaded.wait(50);
  QStringList listed;
  for (int row = 0; row < model->rowCount(folder); ++row) {
    listed << model->index(row, 0, folder).data().toString();
  }
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QStringLiteral("TAKE2.WAV"), QStringLiteral("take1.wav")}));
}

}  // namespace
}  // namespace tarnwell::testing_support
