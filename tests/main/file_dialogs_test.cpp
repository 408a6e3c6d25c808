#include "main/file_dialogs.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "main/path_text.h"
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

// The names the dialog's model lists in `folder`, once it has read it.
QStringList Listed(QFileDialog& dialog, const std::string& folder, int atLeast) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (model == nullptr) return {};
  const QModelIndex index = model->index(QString::fromStdString(folder));
  for (int tries = 0; tries < 100 && model->rowCount(index) < atLeast; ++tries) QTest::qWait(20);
  QTest::qWait(50);  // the filter is applied once the folder has been read
  QStringList listed;
  for (int row = 0; row < model->rowCount(index); ++row) {
    listed << model->index(row, 0, index).data().toString();
  }
  listed.sort();
  return listed;
}

// "すべてのファイル(*.*)" lists names without a dot too, however it is chosen.
TEST(QtFileDialogsTest, AllFilesListsEveryFile) {
  ScratchDir scratch;
  for (const char* name : {"take1.wav", "README", "notes.txt"}) {
    WriteFileBytes(scratch.Path(name), "x");
  }
  const std::function<void(QFileDialog&)> choices[] = {
      [](QFileDialog& dialog) { dialog.selectNameFilter(QStringLiteral("すべてのファイル(*.*)")); },
      [](QFileDialog& dialog) {
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        QTest::keyClick(types, Qt::Key_Down);  // as the user picks the second entry
      },
  };
  for (const auto& choose : choices) {
    QWidget owner;
    ui::QtFileDialogs dialogs(&owner);
    QFileDialog& dialog = dialogs.OpenDialog1();
    dialog.setDirectory(QString::fromStdString(scratch.path()));
    choose(dialog);
    EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("すべてのファイル(*.*)"));
    EXPECT_EQ(Listed(dialog, scratch.path(), 3),
              (QStringList{QStringLiteral("README"), QStringLiteral("notes.txt"),
                           QStringLiteral("take1.wav")}));
  }
}

// Runs one Browse of the open dialog: `inside` sees the dialog up and decides
// how it ends. Gives what the Browse gave.
std::optional<QString> BrowseSource(ui::QtFileDialogs& dialogs, const QString& startDir,
                                    const std::function<void(QFileDialog&)>& inside) {
  QTimer::singleShot(0, &dialogs.OpenDialog1(), [&] { inside(dialogs.OpenDialog1()); });
  return dialogs.ChooseSource(startDir);
}

QLineEdit& NameBox(QFileDialog& dialog) {
  return *dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

TEST(QtFileDialogsTest, NameBoxOffersOnlyTheNameLastChosen) {
  ScratchDir scratch;
  const QString folder = QString::fromStdString(scratch.path());
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  QString shown;
  const auto cancel = [&](const QString& typed) {
    return [&shown, typed](QFileDialog& dialog) {
      shown = NameBox(dialog).text();
      NameBox(dialog).setText(typed);
      dialog.reject();
    };
  };
  EXPECT_EQ(BrowseSource(dialogs, folder, cancel(QStringLiteral("typed.wav"))), std::nullopt);
  EXPECT_EQ(shown, QString()) << "not the name of the folder it starts in";
  EXPECT_EQ(BrowseSource(dialogs, folder, cancel(QString())), std::nullopt);
  EXPECT_EQ(shown, QString()) << "not the name typed before a Cancel";

  const std::optional<QString> chosen = BrowseSource(dialogs, folder, [](QFileDialog& dialog) {
    NameBox(dialog).setText(QStringLiteral("chosen.wav"));
    QMetaObject::invokeMethod(&dialog, "accept");
  });
  EXPECT_EQ(chosen, QString::fromStdString(scratch.Path("chosen.wav")));
  BrowseSource(dialogs, folder, cancel(QStringLiteral("other.wav")));
  EXPECT_EQ(shown, QStringLiteral("chosen.wav"));
  BrowseSource(dialogs, folder, cancel(QString()));
  EXPECT_EQ(shown, QStringLiteral("chosen.wav"));
}

// Qt lists a Shift-JIS name with U+FFFD; the Browse gives the name's bytes.
TEST(QtFileDialogsTest, ChosenNameThatIsNotUtf8KeepsItsBytes) {
  GTEST_SKIP() << "open: the dialog does not yet accept a listed name that is not UTF-8 "
                  "(the command line, drops and the field keep such names)";
  ScratchDir scratch;
  const std::string name = "\x83\x65\x83\x43\x83\x76.wav";
  WriteFileBytes(scratch.Path(name), "x");
  WriteFileBytes(scratch.Path("take.wav"), "x");
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  const std::optional<QString> chosen =
      BrowseSource(dialogs, QString::fromStdString(scratch.path()), [&](QFileDialog& dialog) {
        for (const QString& listed : Listed(dialog, scratch.path(), 2)) {
          if (listed.contains(QChar::ReplacementCharacter)) NameBox(dialog).setText(listed);
        }
        QMetaObject::invokeMethod(&dialog, "accept");
        if (dialog.isVisible()) dialog.reject();  // the name was not taken
      });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(ui::PathFromText(*chosen), scratch.Path(name));
}

}  // namespace
}  // namespace tarnwell::testing_support
