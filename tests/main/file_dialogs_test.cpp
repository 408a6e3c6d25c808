/*
 * Drives the open and save dialogs of ui::QtFileDialogs over scratch folders and checks what a
 * Browse hands back. A callback is queued with a zero timer before ChooseSource or
 * ChooseDestination is entered, so it runs while the dialog is up; it clicks, types and reads
 * there, and the text chosen is turned back into bytes with ui::PathFromText. Widgets inside a
 * dialog are found by the object names of Qt's own widget dialog, so a native dialog would not do.
 * Folders are read asynchronously, so the helpers poll before they return names or rows, and they
 * sort the names so that the view's order does not matter.
 */
#include "main/file_dialogs.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/path_text.h"
#include "main/window_program.h"
#include "progress/window_look.h"
#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

// The dialogs are examined without being shown: everything here must already hold when
// QtFileDialogs hands them out, before the first Browse.
TEST(QtFileDialogsTest, BothDialogsOfferWaveFilesFirstAndAskNothingMore) {
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  for (QFileDialog* dialog : {&dialogs.OpenDialog1(), &dialogs.SaveDialog1()}) {
    EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("WAVEファイル(*.wav)"),
                                                  QStringLiteral("すべてのファイル(*.*)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("WAVEファイル(*.wav)"));
    // The suffix completes a name typed without one: further down, "dst1" typed in the folder w
    // comes back as w/dst1.wav.
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("wav"));
    // No test that the file exists, and no question about overwriting it.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  }
  EXPECT_EQ(dialogs.OpenDialog1().acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialogs.SaveDialog1().acceptMode(), QFileDialog::AcceptSave);
  // The accessor must give the same dialog at every call. Other tests set a view mode or hang a
  // timer on this reference and then let ChooseSource show the dialog; with a new one per call,
  // neither would reach the dialog shown.
  EXPECT_EQ(&dialogs.OpenDialog1(), &dialogs.OpenDialog1());
}

// Recorders write "TAKE1.WAV" as often as "take1.wav"; both must be listed.
TEST(QtFileDialogsTest, WaveFilterListsBothLetterCases) {
  // Two names match the filter by a different letter case and notes.txt does not match at all, so
  // the test fails both when a case is missed and when the filter is off.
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
  // The spy is there for its wait(), which runs the event loop so that the model's results can
  // come in. It is made before setDirectory, so no load started by that call goes by unseen.
  QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
  dialog.setDirectory(QString::fromStdString(scratch.path()));
  const QModelIndex folder = model->index(QString::fromStdString(scratch.path()));
  // wait() returns early when the signal comes, so the row count is asked again after each one.
  // With 100 tries of 50 ms the loop gives up after about 5 seconds, and the comparison below then
  // reports the names that did arrive.
  for (int tries = 0; tries < 100 && model->rowCount(folder) < 2; ++tries) loaded.wait(50);
  QStringList listed;
  for (int row = 0; row < model->rowCount(folder); ++row) {
    listed << model->index(row, 0, folder).data().toString();
  }
  // QString sorts by code unit, capitals before small letters, which is why TAKE2.WAV is expected
  // ahead of take1.wav.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QStringLiteral("TAKE2.WAV"), QStringLiteral("take1.wav")}));
}

// The names the dialog's model lists in `folder`, once it has read it.
QStringList Listed(QFileDialog& dialog, const std::string& folder, int atLeast) {
  // Asks the QFileSystemModel itself, not the view, so the dialog need not be shown. Without such
  // a model the list is empty; after a timeout (100 times 20 ms) it holds whatever has arrived,
  // and the caller's comparison fails with those names.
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
  // The filter can be chosen by a call or through the type box, and both ways must end in the same
  // listing. README is the telling name: a literal *.* pattern wants a dot and would leave it out.
  const std::function<void(QFileDialog&)> choices[] = {
      [](QFileDialog& dialog) { dialog.selectNameFilter(QStringLiteral("すべてのファイル(*.*)")); },
      [](QFileDialog& dialog) {
        // Down moves the type box from its first entry to its second and signals the choice as a
        // user's would, a road that selectNameFilter does not take.
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        QTest::keyClick(types, Qt::Key_Down);  // as the user picks the second entry
      },
  };
  for (const auto& choose : choices) {
    // New dialogs for each way of choosing: in a reused one the first choice would still be in
    // force, and the second could do nothing and yet pass.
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
  // The timer has to be set before ChooseSource, which does not return until the dialog has ended.
  // `inside` must end the dialog itself, since nothing here closes it afterwards; Browse below
  // does that for callbacks that merely look.
  QTimer::singleShot(0, &dialogs.OpenDialog1(), [&] { inside(dialogs.OpenDialog1()); });
  return dialogs.ChooseSource(startDir);
}

// Finds the box by the object name Qt's widget dialog gives it and dereferences the result at
// once, so the dialog must be Qt's own with its widgets already built.
QLineEdit& NameBox(QFileDialog& dialog) {
  return *dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Follows one pair of dialogs through five Browses: two cancelled before anything was chosen, one
// accepted with chosen.wav, then two more cancelled. A Cancel must neither leave its typed text
// behind nor replace the name last chosen.
TEST(QtFileDialogsTest, NameBoxOffersOnlyTheNameLastChosen) {
  ScratchDir scratch;
  const QString folder = QString::fromStdString(scratch.path());
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  QString shown;
  // Makes a callback that notes what the box offers as the dialog opens, before typing over it,
  // and then cancels. `typed` is copied because the callback outlives the argument; `shown` is
  // captured by reference so that the test can read it after the Browse.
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

  // accept is a protected member of QFileDialog, so it is called by name through the meta-object,
  // here and in the tests below.
  const std::optional<QString> chosen = BrowseSource(dialogs, folder, [](QFileDialog& dialog) {
    NameBox(dialog).setText(QStringLiteral("chosen.wav"));
    QMetaObject::invokeMethod(&dialog, "accept");
  });
  EXPECT_EQ(chosen, QString::fromStdString(scratch.Path("chosen.wav")));
  // other.wav is typed and dropped here; the Browse after it must still offer chosen.wav, which
  // shows that the cancelled text was not remembered.
  BrowseSource(dialogs, folder, cancel(QStringLiteral("other.wav")));
  EXPECT_EQ(shown, QStringLiteral("chosen.wav"));
  BrowseSource(dialogs, folder, cancel(QString()));
  EXPECT_EQ(shown, QStringLiteral("chosen.wav"));
}

// Runs one Browse of the open or the save dialog, as BrowseSource.
std::optional<QString> Browse(ui::QtFileDialogs& dialogs, bool save, const QString& startDir,
                              const std::function<void(QFileDialog&)>& inside) {
  QFileDialog& dialog = save ? dialogs.SaveDialog1() : dialogs.OpenDialog1();
  // A choice that was taken has already hidden the dialog. Where `inside` merely read something,
  // or left early on a failed ASSERT, the dialog is still up and the reject ends it: the Browse
  // then gives nullopt and the test goes on instead of waiting for a user.
  QTimer::singleShot(0, &dialog, [&] {
    inside(dialog);
    if (dialog.isVisible()) dialog.reject();  // the choice was not taken
  });
  return save ? dialogs.ChooseDestination(startDir) : dialogs.ChooseSource(startDir);
}

// QFileDialog holds a tree for the detail view and a list for the list view, and shows one at a
// time. Picking by the current mode keeps clicks off the hidden one; a reference taken here no
// longer fits once the view mode changes.
QAbstractItemView& ShownView(QFileDialog& dialog) {
  if (dialog.viewMode() == QFileDialog::Detail)
    return *dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  return *dialog.findChild<QListView*>(QStringLiteral("listView"));
}

// The names the dialog's view shows in the folder it shows, once at least
// `atLeast` are there and the filter has been applied.
QStringList Shown(QFileDialog& dialog, int atLeast) {
  // Unlike Listed, this reads through the view's own model and root index, so it sees the rows the
  // dialogs add for names Qt leaves out, and follows the dialog into another folder.
  QAbstractItemView& view = ShownView(dialog);
  // Asked anew at every use, because the root index and its row count both change when the dialog
  // enters another folder.
  const auto rows = [&view] { return view.model()->rowCount(view.rootIndex()); };
  // `atLeast` is a floor for the wait, not a limit on the result: surplus rows are returned too
  // and make the caller's comparison fail. After about 2 seconds the wait ends with what is there.
  for (int tries = 0; tries < 100 && rows() < atLeast; ++tries) QTest::qWait(20);
  QTest::qWait(50);
  QStringList shown;
  for (int row = 0; row < rows(); ++row) {
    shown << view.model()->index(row, 0, view.rootIndex()).data().toString();
  }
  shown.sort();
  return shown;
}

// The row of the view that shows `name`, once it is listed.
QModelIndex RowShowing(QAbstractItemView& view, const QString& name) {
  // Gives up after about 2 seconds with an invalid index, which the caller has to check before
  // using it. The index is good for the model as it stands now; after a sort or a change of folder
  // the row must be looked up again.
  for (int tries = 0; tries < 100; ++tries) {
    for (int row = 0; row < view.model()->rowCount(view.rootIndex()); ++row) {
      const QModelIndex index = view.model()->index(row, 0, view.rootIndex());
      if (index.data().toString() == name) return index;
    }
    QTest::qWait(20);
  }
  return {};
}

// The button box holds a Save or an Open button according to the accept mode, and asking it for
// the other kind gives null.
QPushButton& AcceptButton(QFileDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  return *buttons->button(dialog.acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                         : QDialogButtonBox::Open);
}

// 0x83 is a continuation byte in UTF-8 and cannot begin a character, so this is a legal Linux file
// name that is not valid UTF-8.
const std::string kShiftJisWave = "\x83\x65\x83\x43\x83\x76.wav";

// The two ways that begin with a single click fill the name box before the choice is made, so the
// test can read it in between. A double-click chooses at once and leaves no such moment.
enum class Pick { kClickThenButton, kDoubleClick, kClickThenEnter };

struct PickCase {
  const char* what;
  bool save;
  QFileDialog::ViewMode view;
  Pick pick;
};

// Lets gtest print a case by its label when a test fails, in place of the raw bytes of the struct.
// It must stay in the namespace of PickCase, or gtest would not find it.
std::ostream& operator<<(std::ostream& out, const PickCase& pick) {
  return out << pick.what;
}

class PickNotUtf8Name : public ::testing::TestWithParam<PickCase> {};

// Qt's own listing leaves such a name out; the dialogs list it under its
// field text, and picking it as a user does gives its bytes, again when the
// dialog offers it as the name last chosen.
TEST_P(PickNotUtf8Name, BrowseGivesTheNamesBytes) {
  const PickCase& how = GetParam();
  ScratchDir scratch;
  WriteFileBytes(scratch.Path(kShiftJisWave), "x");
  WriteFileBytes(scratch.Path("take.wav"), "x");
  // The dialogs list the file under this text. Comparing with TextFromPath, not with a literal,
  // ties the listing to the text the window's fields use for the same bytes.
  const QString shown = ui::TextFromPath(kShiftJisWave);
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  (how.save ? dialogs.SaveDialog1() : dialogs.OpenDialog1()).setViewMode(how.view);
  QString nameBoxAfterClick;
  const auto pick = [&](QFileDialog& dialog) {
    QAbstractItemView& view = ShownView(dialog);
    const QModelIndex row = RowShowing(view, shown);
    ASSERT_TRUE(row.isValid()) << "not listed";
    // visualRect gives a place relative to the viewport, and for a row scrolled out of sight that
    // place lies outside it, where a click would miss.
    view.scrollTo(row);
    const QPoint at = view.visualRect(row).center();
    if (how.pick == Pick::kDoubleClick) {
      // As the widgets see a real one: a click, then a second press that
      // comes as the double-click.
      QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
      return;
    }
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    // Read between the click and the choice, while the dialog is still up: the click alone must
    // have put the row's text into the box.
    nameBoxAfterClick = NameBox(dialog).text();
    if (how.pick == Pick::kClickThenEnter) {
      // Return goes to the view, not to the name box, so the row clicked before is what has to be
      // taken.
      QTest::keyClick(&view, Qt::Key_Return);
    } else {
      QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton);
    }
  };
  const QString folder = QString::fromStdString(scratch.path());
  const std::optional<QString> chosen = Browse(dialogs, how.save, folder, pick);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(ui::PathFromText(*chosen), scratch.Path(kShiftJisWave));
  if (how.pick != Pick::kDoubleClick) {
    EXPECT_EQ(nameBoxAfterClick, shown);
  }

  // Nothing is picked the second time: the button is pressed on the name the dialog offers by
  // itself. That text must lead back to the same bytes, or a user who browses again and accepts
  // would get another file.
  const std::optional<QString> again = Browse(dialogs, how.save, folder, [](QFileDialog& dialog) {
    QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton);
  });
  ASSERT_TRUE(again.has_value()) << "the name last chosen is offered and taken";
  EXPECT_EQ(ui::PathFromText(*again), scratch.Path(kShiftJisWave));
}

// Eight cases cross both dialogs, both views and the button against the double-click; two more
// cover Enter, one per dialog and one per view. The label becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, PickNotUtf8Name,
    ::testing::Values(
        PickCase{"open_list_click", false, QFileDialog::List, Pick::kClickThenButton},
        PickCase{"open_list_double", false, QFileDialog::List, Pick::kDoubleClick},
        PickCase{"open_detail_click", false, QFileDialog::Detail, Pick::kClickThenButton},
        PickCase{"open_detail_double", false, QFileDialog::Detail, Pick::kDoubleClick},
        PickCase{"save_list_click", true, QFileDialog::List, Pick::kClickThenButton},
        PickCase{"save_list_double", true, QFileDialog::List, Pick::kDoubleClick},
        PickCase{"save_detail_click", true, QFileDialog::Detail, Pick::kClickThenButton},
        PickCase{"save_detail_double", true, QFileDialog::Detail, Pick::kDoubleClick},
        PickCase{"open_list_enter", false, QFileDialog::List, Pick::kClickThenEnter},
        PickCase{"save_detail_enter", true, QFileDialog::Detail, Pick::kClickThenEnter}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.what); });

// A folder whose name is not UTF-8, as a Windows archive leaves it.
struct ShiftJisFolder {
  // Builds the tree on disk from the outside in, since mkdir makes one level at a time. `path` is
  // declared ahead of `inner` and `file` because members are initialised in that order and both
  // are built from it.
  explicit ShiftJisFolder(const ScratchDir& scratch)
      : path(scratch.Path("sj\x95\\dir")),
        inner(path + "/inner"),
        file(path + "/\x82\xA0\x82\xA2take.wav") {
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(scratch.Path("plain"))));
    WriteFileBytes(scratch.Path("take.wav"), "x");
    // The C call takes the raw bytes. QDir, used for the plain folder above, takes a QString, and
    // this name is not UTF-8 text.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(mkdir(inner.c_str(), 0700), 0);
    WriteFileBytes(file, "x");
    WriteFileBytes(path + "/plain.wav", "x");
    WriteFileBytes(path + "/notes.txt", "x");  // not a sound file: not listed
    WriteFileBytes(inner + "/deep.wav", "x");
  }
  std::string path;
  std::string inner;
  std::string file;
  // The folder's name holds a backslash after the byte 0x95. Linux treats it as an ordinary
  // character of the name, so code that took it for a separator would break this folder's name in
  // two.
  QString name = ui::TextFromPath("sj\x95\\dir");
  QString fileName = ui::TextFromPath("\x82\xA0\x82\xA2take.wav");
};

enum class Open { kDoubleClick, kEnter, kTyped };

// Opens the folder the view lists as `name`, as a user does.
void OpenListed(QFileDialog& dialog, const QString& name, Open how) {
  // A typed name needs no row and no focus in the view, so this way returns before either is
  // looked for.
  if (how == Open::kTyped) {
    NameBox(dialog).setText(name);
    QTest::keyClick(&NameBox(dialog), Qt::Key_Return);
    return;
  }
  // As the click gives it: the name box no longer has the focus.
  dialog.activateWindow();
  // setFocus takes effect in an active window, so the activation is awaited first; otherwise the
  // keys could meet a view without the focus.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QAbstractItemView& view = ShownView(dialog);
  view.setFocus();
  const QModelIndex row = RowShowing(view, name);
  // The ASSERT leaves this helper alone, not the test that called it; the caller goes on, and its
  // own check of the folder shown fails after it.
  ASSERT_TRUE(row.isValid()) << "not listed: " << name.toStdString();
  const QPoint at = view.visualRect(row).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
  // The single click above has already made the row current. It serves as the first press of a
  // double-click, and as the choice of row that Return then opens.
  if (how == Open::kDoubleClick) {
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
  } else {
    QTest::keyClick(&view, Qt::Key_Return);
  }
}

QString LookIn(QFileDialog& dialog) {
  return dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))->currentText();
}

struct OpenCase {
  const char* what;
  QFileDialog::ViewMode view;
  Open how;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& open) {
  return out << open.what;
}

class OpenNotUtf8Folder : public ::testing::TestWithParam<OpenCase> {};

// Such a folder is listed as a folder under its field text and opens; so
// does a folder inside it, and a file in either is chosen with its bytes.
TEST_P(OpenNotUtf8Folder, ListedOpenedAndItsFilesChosen) {
  const OpenCase& how = GetParam();
  ScratchDir scratch;
  const ShiftJisFolder folder(scratch);
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  dialogs.OpenDialog1().setViewMode(how.view);
  QString typeShown;
  QStringList inFolder;
  QString lookIn;
  // Starts as a text that no check expects: should the callback stop before it reads the box, the
  // comparison with an empty name fails instead of passing unnoticed.
  QString nameBoxAfterOpen = QStringLiteral("unread");
  QStringList inInner;
  // Walks from the scratch folder into the Shift-JIS one, on into inner, back up, and then picks a
  // file. What it sees is kept in the variables above and checked once the Browse has ended.
  const auto open = [&](QFileDialog& dialog) {
    QAbstractItemView& view = ShownView(dialog);
    ASSERT_EQ(Shown(dialog, 3),
              (QStringList{QStringLiteral("plain"), folder.name, QStringLiteral("take.wav")}));
    const QModelIndex row = RowShowing(view, folder.name);
    ASSERT_TRUE(row.isValid()) << "the folder is not listed";
    // Column 2 of Qt's file model is the type. It is read before the folder is opened, since the
    // row belongs to the listing that is about to be left. The test compares it with Qt's own word
    // for a folder, so it holds in whatever language is loaded.
    typeShown = row.siblingAtColumn(2).data().toString();
    OpenListed(dialog, folder.name, how.how);
    inFolder = Shown(dialog, 3);
    nameBoxAfterOpen = NameBox(dialog).text();
    lookIn = LookIn(dialog);
    OpenListed(dialog, QStringLiteral("inner"), how.how);
    inInner = Shown(dialog, 1);
    // In Qt's dialog Backspace in the view goes to the parent folder. From inner that is the
    // Shift-JIS folder, so the way back must work for a name Qt itself does not list.
    QTest::keyClick(&view, Qt::Key_Backspace);  // back up into the folder
    const QModelIndex file = RowShowing(view, folder.fileName);
    ASSERT_TRUE(file.isValid()) << "not back in the folder";
    view.setFocus();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(file).center());
    QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton);
  };
  const std::optional<QString> chosen =
      Browse(dialogs, false, QString::fromStdString(scratch.path()), open);
  EXPECT_EQ(typeShown, QCoreApplication::translate("QAbstractFileIconProvider", "Folder"));
  EXPECT_EQ(inFolder,
            (QStringList{QStringLiteral("inner"), QStringLiteral("plain.wav"), folder.fileName}));
  EXPECT_EQ(lookIn, ui::TextFromPath(folder.path));
  EXPECT_EQ(nameBoxAfterOpen, QString()) << "no name of the folder left";
  EXPECT_EQ(inInner, QStringList{QStringLiteral("deep.wav")});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(ui::PathFromText(*chosen), folder.file);
  EXPECT_EQ(*chosen, ui::TextFromPath(folder.file)) << "the field shows the folder's Japanese";
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, OpenNotUtf8Folder,
    ::testing::Values(OpenCase{"list_double", QFileDialog::List, Open::kDoubleClick},
                      OpenCase{"detail_double", QFileDialog::Detail, Open::kDoubleClick},
                      OpenCase{"detail_enter", QFileDialog::Detail, Open::kEnter},
                      OpenCase{"list_typed", QFileDialog::List, Open::kTyped}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.what); });

// Browse starts in such a folder from a field inside it; going up leads
// to its parent, and on up to the folders Qt lists.
TEST(QtFileDialogsTest, BrowseStartsInANotUtf8FolderAndGoesUpFromIt) {
  ScratchDir scratch;
  const ShiftJisFolder folder(scratch);
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  dialogs.OpenDialog1().setViewMode(QFileDialog::Detail);
  // Starts two levels down and presses the parent button twice: inner, then the Shift-JIS folder,
  // then the scratch folder, which Qt lists by itself.
  const std::optional<QString> chosen =
      Browse(dialogs, false, ui::TextFromPath(folder.inner), [&](QFileDialog& dialog) {
        EXPECT_EQ(Shown(dialog, 1), QStringList{QStringLiteral("deep.wav")})
            << "Browse did not start in the folder";
        // Qt's model sorts anew; the folder shown stays.
        auto& view = static_cast<QTreeView&>(ShownView(dialog));
        // The opposite of the present order is asked for, so that the model really sorts anew;
        // asking for the same order again might change nothing.
        const bool ascending = view.header()->sortIndicatorOrder() == Qt::AscendingOrder;
        view.sortByColumn(0, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
        EXPECT_EQ(Shown(dialog, 1), QStringList{QStringLiteral("deep.wav")});
        auto* up = dialog.findChild<QToolButton*>(QStringLiteral("toParentButton"));
        ASSERT_NE(up, nullptr);
        EXPECT_TRUE(up->isEnabled());
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(Shown(dialog, 3), (QStringList{QStringLiteral("inner"),
                                                 QStringLiteral("plain.wav"), folder.fileName}));
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(Shown(dialog, 3),
                  (QStringList{QStringLiteral("plain"), folder.name, QStringLiteral("take.wav")}));
        // The last step has to hand over to Qt's own listing: the rows must be right, and the
        // dialog's directory must be the plain folder again.
        EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(scratch.path()));
        dialog.reject();
      });
  EXPECT_FALSE(chosen.has_value());
}

// In the save dialog a name typed in such a folder lands in it; ".." and a
// folder's name typed lead out and in.
TEST(QtFileDialogsTest, NameTypedInANotUtf8FolderLandsInIt) {
  ScratchDir scratch;
  const ShiftJisFolder folder(scratch);
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  // setText replaces whatever the box held, so each step depends on the folder shown and not on
  // text left by the step before.
  const auto type = [](QFileDialog& dialog, const QString& text) {
    NameBox(dialog).setText(text);
    QTest::keyClick(&NameBox(dialog), Qt::Key_Return);
  };
  const std::optional<QString> chosen =
      Browse(dialogs, true, ui::TextFromPath(folder.inner), [&](QFileDialog& dialog) {
        EXPECT_EQ(Shown(dialog, 1), QStringList{QStringLiteral("deep.wav")});
        type(dialog, QStringLiteral(".."));
        EXPECT_EQ(Shown(dialog, 3), (QStringList{QStringLiteral("inner"),
                                                 QStringLiteral("plain.wav"), folder.fileName}));
        // A folder's row chosen and the button: the folder opens.
        QAbstractItemView& view = ShownView(dialog);
        const QModelIndex inner = RowShowing(view, QStringLiteral("inner"));
        ASSERT_TRUE(inner.isValid());
        // The row is selected through the selection model, without a click, and the box is emptied
        // afterwards. The button therefore has no name to go by and must act on the selected
        // folder.
        view.selectionModel()->select(
            inner, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        NameBox(dialog).clear();
        QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton);
        EXPECT_EQ(Shown(dialog, 1), QStringList{QStringLiteral("deep.wav")});
        // The two names follow each other without a wait for the listing, so "inner" has to be
        // looked up in the folder that ".." has just led to.
        type(dialog, QStringLiteral(".."));
        type(dialog, QStringLiteral("inner"));
        EXPECT_EQ(Shown(dialog, 1), QStringList{QStringLiteral("deep.wav")});
        EXPECT_TRUE(dialog.isVisible());
        NameBox(dialog).clear();
        // With an empty box there is nothing to choose, and the dialog must stay up; had it
        // closed, the name typed next would come too late.
        QMetaObject::invokeMethod(&dialog, "accept");
        EXPECT_TRUE(dialog.isVisible()) << "no name, no choice";
        type(dialog, QStringLiteral("新しい"));
      });
  ASSERT_TRUE(chosen.has_value());
  // The folder's part keeps its raw bytes while the typed part is added in UTF-8 and given the
  // default suffix, so one path holds both encodings.
  EXPECT_EQ(ui::PathFromText(*chosen), folder.inner + "/新しい.wav");

  // The next Browse from the field offers that name there again.
  const std::optional<QString> again =
      Browse(dialogs, true, ui::TextFromPath(folder.inner),
             [](QFileDialog& dialog) { QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton); });
  ASSERT_TRUE(again.has_value());
  // No step of this test creates the file, so the name is offered from memory and not from the
  // folder's listing.
  EXPECT_EQ(ui::PathFromText(*again), folder.inner + "/新しい.wav");
}

// Such names obey the file type chosen (all files: with or without a dot)
// and stay hidden when they start with a dot, as the names Qt lists do.
TEST(QtFileDialogsTest, NotUtf8NamesFollowTheFileTypeFilter) {
  // Five files give two rows under the WAVE filter and four under all files. The one whose name
  // starts with a dot is in neither, although it ends in .wav.
  ScratchDir scratch;
  for (const std::string& name :
       {kShiftJisWave, std::string("\x83\x65.TXT"), std::string("\x83\x65"),
        std::string(".\x83\x65.wav"), std::string("take.wav")}) {
    WriteFileBytes(scratch.Path(name), "x");
  }
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  QFileDialog& dialog = dialogs.OpenDialog1();
  dialog.setDirectory(QString::fromStdString(scratch.path()));
  EXPECT_EQ(Shown(dialog, 2),
            (QStringList{QStringLiteral("take.wav"), ui::TextFromPath(kShiftJisWave)}));
  dialog.selectNameFilter(QStringLiteral("すべてのファイル(*.*)"));
  EXPECT_EQ(Shown(dialog, 4),
            (QStringList{QStringLiteral("take.wav"), ui::TextFromPath("\x83\x65"),
                         ui::TextFromPath("\x83\x65.TXT"), ui::TextFromPath(kShiftJisWave)}))
      << "a name without a dot too";
  // Going back to the narrower filter shows that the added rows are also taken away again, not
  // just added when a filter lets more through.
  dialog.selectNameFilter(QStringLiteral("WAVEファイル(*.wav)"));
  EXPECT_EQ(Shown(dialog, 2),
            (QStringList{QStringLiteral("take.wav"), ui::TextFromPath(kShiftJisWave)}));
}

// The added rows follow the folder shown, and a new sort order neither loses
// them nor the name picked before it.
TEST(QtFileDialogsTest, NotUtf8NamesFollowFolderChangesAndSorting) {
  // The two folders hold different names that are not UTF-8, so a row carried over from the first
  // would stand out as a surplus name in the second.
  ScratchDir first;
  ScratchDir second;
  WriteFileBytes(first.Path(kShiftJisWave), "x");
  const std::string otherName = "\x82\xA0.wav";
  WriteFileBytes(second.Path(otherName), "x");
  WriteFileBytes(second.Path("take.wav"), "x");
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  dialogs.OpenDialog1().setViewMode(QFileDialog::Detail);
  const std::optional<QString> chosen =
      Browse(dialogs, false, QString::fromStdString(first.path()), [&](QFileDialog& dialog) {
        EXPECT_EQ(Shown(dialog, 1), QStringList{ui::TextFromPath(kShiftJisWave)});
        dialog.setDirectory(QString::fromStdString(second.path()));
        EXPECT_EQ(Shown(dialog, 2),
                  (QStringList{QStringLiteral("take.wav"), ui::TextFromPath(otherName)}));
        auto& view = static_cast<QTreeView&>(ShownView(dialog));
        const QModelIndex row = RowShowing(view, ui::TextFromPath(otherName));
        ASSERT_TRUE(row.isValid());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
        const bool ascending = view.header()->sortIndicatorOrder() == Qt::AscendingOrder;
        view.sortByColumn(0, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
        EXPECT_EQ(Shown(dialog, 2),
                  (QStringList{QStringLiteral("take.wav"), ui::TextFromPath(otherName)}));
        // The selection is read anew because the index from before the sort may no longer mean the
        // same row. Exactly one row is asked for, so a pick that was lost and one that was doubled
        // both fail.
        const QModelIndexList selected = view.selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().data().toString(), ui::TextFromPath(otherName));
        QTest::mouseClick(&AcceptButton(dialog), Qt::LeftButton);
      });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(ui::PathFromText(*chosen), second.Path(otherName));
}

// Every file under the test's own home, with its contents.
std::map<QString, QByteArray> HomeFiles() {
  // Hidden is needed both to list dot files and to go down into dot folders, where settings
  // usually lie. Since the map holds names and contents, comparing two of them shows a file added,
  // removed or altered.
  std::map<QString, QByteArray> files;
  QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    file.open(QIODevice::ReadOnly);
    files[file.fileName()] = file.readAll();
  }
  return files;
}

// Qt's dialog would take its view, folder and history from what an earlier
// run left in QtProject.conf, and write them back as it goes: the window
// keeps nothing between runs and touches no file of the user's.
TEST(QtFileDialogsTest, DialogsKeepNothingBetweenRuns) {
  // The test writes a settings file, so it must not run in the account's real home. getpwuid asks
  // the user database and ignores HOME, whereas QDir::homePath follows HOME; the two differ when
  // the test run has set a home of its own.
  ASSERT_NE(QDir::homePath(), QString::fromLocal8Bit(getpwuid(getuid())->pw_dir))
      << "the tests run in a home of their own";
  ScratchDir earlier;
  ScratchDir scratch;
  const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  // The settings folder must lie under the home, or HomeFiles would not see what a dialog writes
  // there.
  ASSERT_TRUE(config.startsWith(QDir::homePath()));
  {
    // Plants what an earlier run would have left: a folder, a history and the list view. QSettings
    // writes its file at the latest when it is destroyed, so this block has to close before the
    // first snapshot is taken.
    QSettings left(config + QStringLiteral("/QtProject.conf"), QSettings::IniFormat);
    left.beginGroup(QStringLiteral("FileDialog"));
    left.setValue(QStringLiteral("lastVisited"),
                  QUrl::fromLocalFile(QString::fromStdString(earlier.path())).toString());
    left.setValue(
        QStringLiteral("history"),
        QStringList{QUrl::fromLocalFile(QString::fromStdString(earlier.path())).toString()});
    left.setValue(QStringLiteral("viewMode"), QStringLiteral("List"));
  }
  const std::map<QString, QByteArray> before = HomeFiles();
  {
    // The dialogs live in a block of their own because QFileDialog saves its settings when it is
    // destroyed; the second snapshot must come after that moment.
    QWidget owner;
    ui::QtFileDialogs dialogs(&owner);
    for (const bool save : {false, true}) {
      QFileDialog& dialog = save ? dialogs.SaveDialog1() : dialogs.OpenDialog1();
      // The planted file says List, so Detail here shows that the dialog did not take its view
      // from it.
      EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
      EXPECT_NE(dialog.directory().path(), QString::fromStdString(earlier.path()));
      EXPECT_FALSE(dialog.history().contains(QString::fromStdString(earlier.path())));
      Browse(dialogs, save, QString::fromStdString(scratch.path()), [](QFileDialog& shown) {
        NameBox(shown).setText(QStringLiteral("chosen.wav"));
        QMetaObject::invokeMethod(&shown, "accept");
      });
    }
  }
  EXPECT_EQ(HomeFiles(), before) << "nothing written, changed or added";
}

// A folder's path typed into the name box, then Enter, opens that folder; the
// name typed next lands inside it, not after the folder's path.
TEST(QtFileDialogsTest, NameTypedAfterATypedFolderLandsInThatFolder) {
  ScratchDir scratch;
  const QString folder = QString::fromStdString(scratch.Path("w"));
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Row {
    const char* what;
    QString typed;
  };
  const Row rows[] = {{"its whole path", folder},
                      {"its path and a slash", folder + QLatin1Char('/')},
                      {"its name in the folder shown", QStringLiteral("w")}};
  // Two dialogs and three ways to type the folder make six runs. Each has new dialogs, so dst1.wav
  // from one run is not offered as the last choice in the next.
  for (const bool save : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(save ? "save dialog, " : "open dialog, ") + row.what);
      QWidget owner;
      ui::QtFileDialogs dialogs(&owner);
      QString left;
      const std::optional<QString> chosen =
          Browse(dialogs, save, QString::fromStdString(scratch.path()), [&](QFileDialog& dialog) {
            QLineEdit& box = NameBox(dialog);
            box.setText(row.typed);
            QTest::keyClick(&box, Qt::Key_Return);
            // The folder may change a little after Enter, so the test waits up to about a second
            // before it reads the box and types on.
            for (int tries = 0; tries < 100 && dialog.directory().path() != folder; ++tries)
              QTest::qWait(10);
            left = box.text();
            // keyClicks adds to what the box holds, where setText would replace it. A "w" left
            // from the folder's name would thus give "wdst1" and the wrong path.
            QTest::keyClicks(&box, QStringLiteral("dst1"));
            QTest::keyClick(&box, Qt::Key_Return);
          });
      EXPECT_EQ(left, QString()) << "the folder's path is not left in the name box";
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(ui::PathFromText(*chosen), scratch.Path("w/dst1.wav"));
    }
  }
}

// Every column of the detail view shows its texts whole, side by side in
// the view, in the program's face; and a file written since the last Browse
// shows its new size.
TEST(QtFileDialogsTest, ColumnsShowTheirTextsWholeAndFresh) {
  // The font belongs to the whole application, so it is put back at the end for the tests that
  // follow in the same process.
  const QFont before = QApplication::font();
  QApplication::setFont(ui::FormFont());
  ScratchDir scratch;
  WriteFileBytes(scratch.Path("take.wav"), std::string(44, 'x'));
  WriteFileBytes(scratch.Path("long take.wav"), std::string(5 << 20, 'x'));
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  dialogs.OpenDialog1().setViewMode(QFileDialog::Detail);
  const QString folder = QString::fromStdString(scratch.path());
  // Looks the row up at each call, since the listing may have been rebuilt since the last one.
  // Column 1 is the size; for a row that is not found the text is empty and the comparison fails.
  const auto shownSize = [](QFileDialog& dialog) {
    auto& view = static_cast<QTreeView&>(ShownView(dialog));
    const QModelIndex row = RowShowing(view, QStringLiteral("take.wav"));
    return row.siblingAtColumn(1).data().toString();
  };
  QString firstSize;
  Browse(dialogs, false, folder, [&](QFileDialog& dialog) { firstSize = shownSize(dialog); });
  EXPECT_EQ(firstSize, QLocale().formattedDataSize(44));
  // The file grows from 44 to 176435 bytes while the dialog is hidden, so a size kept from the
  // first Browse would show up as the old text.
  WriteFileBytes(scratch.Path("take.wav"), std::string(176435, 'x'));
  Browse(dialogs, false, folder, [&](QFileDialog& dialog) {
    auto& view = static_cast<QTreeView&>(ShownView(dialog));
    for (int tries = 0; tries < 100 && shownSize(dialog) != QLocale().formattedDataSize(176435);
         ++tries)
      QTest::qWait(20);
    EXPECT_EQ(shownSize(dialog), QLocale().formattedDataSize(176435)) << "the size of now";
    QHeaderView& header = *view.header();
    // The name column counts towards the total but is not held to its contents: a long file name
    // may be cut, while the other columns must fit both their cells and their headings.
    int total = 0;
    for (int column = 0; column < header.count(); ++column) {
      total += header.sectionSize(column);
      if (column == 0) continue;
      // QTreeView makes sizeHintForColumn protected, but it is public in QAbstractItemView, hence
      // the cast.
      EXPECT_GE(header.sectionSize(column),
                static_cast<QAbstractItemView&>(view).sizeHintForColumn(column))
          << "column " << column;
      EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column)) << "column " << column;
    }
    EXPECT_LE(total, view.viewport()->width()) << "the columns side by side in the view";
  });
  QApplication::setFont(before);
}

// In Japanese (Qt's catalogue and the system's type names): every column of
// both dialogs shows its texts whole, side by side in the view as the dialog
// opens, and the type column names folders and the root in Japanese.
TEST(QtFileDialogsTest, JapaneseColumnsShowTheirTextsWhole) {
  const QFont font = QApplication::font();
  const QLocale locale = QLocale();
  QApplication::setFont(ui::FormFont());
  // The default locale governs how sizes and dates are written, while the translator below
  // supplies Qt's words; the column widths depend on both.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  // The pointer owns the translator, and a QTranslator takes itself out of the application when
  // destroyed, so Japanese ends with this test. The dialogs are declared later and so are gone
  // before it.
  const std::unique_ptr<QTranslator> translations(
      ui::InstallToolkitTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
  ASSERT_NE(translations, nullptr) << "Qt's Japanese catalogue (qt6-translations-l10n)";
  EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(QStringLiteral("/"))),
            QStringLiteral("ドライブ"));
  ScratchDir scratch;
  for (const char* name : {"take.wav", "take.flac", "notes.txt"})
    WriteFileBytes(scratch.Path(name), std::string(2000, 'x'));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scratch.Path("takes"))));
  QWidget owner;
  ui::QtFileDialogs dialogs(&owner);
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save dialog" : "open dialog");
    QFileDialog& dialog = save ? dialogs.SaveDialog1() : dialogs.OpenDialog1();
    dialog.setViewMode(QFileDialog::Detail);
    Browse(dialogs, save, QString::fromStdString(scratch.path()), [&](QFileDialog& shown) {
      // The WAVE filter would hide take.flac and notes.txt, and the type column would then be
      // measured without their type names.
      shown.selectNameFilter(QStringLiteral("すべてのファイル(*.*)"));
      auto& view = static_cast<QTreeView&>(ShownView(shown));
      const QModelIndex folder = RowShowing(view, QStringLiteral("takes"));
      // Waits until a file is listed besides the folder, so that the widths are measured with rows
      // in the view.
      ASSERT_TRUE(RowShowing(view, QStringLiteral("notes.txt")).isValid());
      EXPECT_EQ(folder.siblingAtColumn(2).data().toString(), QStringLiteral("フォルダ"));
      QHeaderView& header = *view.header();
      int total = 0;
      for (int column = 0; column < header.count(); ++column) {
        total += header.sectionSize(column);
        if (column == 0) continue;
        EXPECT_GE(header.sectionSize(column),
                  static_cast<QAbstractItemView&>(view).sizeHintForColumn(column))
            << "column " << column;
      }
      EXPECT_LE(total, view.viewport()->width()) << "the columns side by side in the view";
    });
  }
  // Both settings hold for the whole process, so later tests get back the locale and font found at
  // the start.
  QLocale::setDefault(locale);
  QApplication::setFont(font);
}

}  // namespace
}  // namespace tarnwell::testing_support
