#include "main/file_dialogs.h"

#include <sys/stat.h>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QSettings>
#include <QStringList>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <string>

#include "main/file_dialog_model.h"
#include "main/path_text.h"
#include "platform/paths.h"

namespace tarnwell::ui {
namespace {

const QString kWaveFilter = QStringLiteral("WAVEファイル(*.wav)");
const QString kAllFilesFilter = QStringLiteral("すべてのファイル(*.*)");

// Qt's own dialog reads its history, last folder and column state from
// QtProject.conf as it is made, and writes them back as it is destroyed. The
// window keeps nothing between runs: Qt's settings are sent under /dev/null,
// where no folder can be made, so nothing is read there and nothing written.
void KeepNoToolkitSettings() {
  const QString nowhere = QStringLiteral("/dev/null/tarnwell-keeps-no-settings");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, nowhere);
  }
}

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

QLineEdit* NameBox(QFileDialog& dialog) {
  return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// The dialog copies a selected row's name into the name box only when it
// finds the row in its source model; added rows have none there.
void CopySelectedAddedNameToNameBox(QFileDialog& dialog, const FileDialogModel& model) {
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  QLineEdit* nameBox = NameBox(dialog);
  if (view == nullptr || nameBox == nullptr) return;
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, nameBox,
                   [view, nameBox, &model] {
                     const QModelIndexList rows = view->selectionModel()->selectedRows();
                     if (rows.size() != 1 || !model.IsAddedRow(rows.first()) ||
                         model.IsAddedFolder(rows.first()))
                       return;
                     // As the dialog does: never over what the user is typing.
                     if (!nameBox->hasFocus() && nameBox->isVisible())
                       nameBox->setText(rows.first().data().toString());
                   });
}

// A completer's list is a window of its own: shown when the dialog closes or
// enters a folder, it stayed on the screen, empty or naming files of a
// folder left, and took the next click anywhere to close itself.
void HideCompletionLists(QFileDialog& dialog) {
  for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
    if (QAbstractItemView* list = completer->popup(); list != nullptr && list->isVisible())
      list->hide();
  }
}

void HideCompletionListsOnEnteringAFolder(QFileDialog& dialog) {
  if (auto* model = dialog.findChild<QFileSystemModel*>()) {
    // Queued: the name box completes anew as the folder changes.
    QObject::connect(
        model, &QFileSystemModel::rootPathChanged, &dialog,
        [&dialog] { HideCompletionLists(dialog); }, Qt::QueuedConnection);
  }
}

// Enter on a folder's path typed into the name box opens the folder, and Qt
// leaves the path in the box: the next name typed would be added to it
// ("…/w", then "dst1" gave "…/wdst1.wav" beside the folder). Once the dialog
// has entered the folder that the box names, the box is emptied.
void ClearTypedFolderOnceEntered(QFileDialog& dialog) {
  QLineEdit* nameBox = NameBox(dialog);
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (nameBox == nullptr || model == nullptr) return;
  // The model's, not the dialog's signal: the dialog says nothing when
  // Enter takes it to a folder.
  QObject::connect(model, &QFileSystemModel::rootPathChanged, nameBox,
                   [nameBox](const QString& entered) {
                     const QString typed = QDir::cleanPath(nameBox->text());
                     const QString folder = QDir::cleanPath(entered);
                     if (nameBox->text().isEmpty()) return;
                     if (folder == typed || folder.endsWith(QLatin1Char('/') + typed))
                       nameBox->clear();
                   });
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether Qt's own decoding of names keeps the bytes of `path`.
bool QtCanName(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

// Qt takes a folder's name typed alone for a file name: with the default
// suffix, "w" and Enter would choose "w.wav" beside the folder "w". A name
// that names a folder in the folder shown opens it, as its path would.
//
// A folder below a name that is not UTF-8 is one Qt cannot reach: the model
// lists it (see file_dialog_model.h), Qt's own model stands at "Computer"
// meanwhile, and going up, a name typed and a choice made in it are taken
// here.
class FileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void SetModel(FileDialogModel* model) { model_ = model; }

  // Shows the folder of stored path `folder`, whatever its name; the
  // nearest one above it that exists where it does not.
  void EnterFolder(std::string folder) {
    while (!IsFolder(folder) && !QtCanName(folder)) {
      const std::string above = platform::ExtractFileDir(folder);
      if (above.empty() || above == folder) break;
      folder = above;
    }
    if (QtCanName(folder) || !IsFolder(folder)) {
      setDirectory(QFile::decodeName(QByteArray::fromStdString(folder)));
      return;
    }
    // A view whose current row goes with the folder left would select the
    // row beside it, and the dialog would write that one's name in the box.
    for (QAbstractItemView* view : Views()) view->selectionModel()->clear();
    setDirectory(QString());  // leaves the folder Qt was showing
    model_->ListFolder(folder);
    const QModelIndex root = model_->ListedFolderIndex();
    for (QAbstractItemView* view : Views()) view->setRootIndex(root);
    if (auto* up = findChild<QToolButton*>(QStringLiteral("toParentButton"))) up->setEnabled(true);
    NameListedFolderInLookIn();
  }

  // Up from the folder listed by the model, or as Qt goes up.
  void GoUp() {
    const std::string& listed = model_->ListedFolder();
    if (listed.empty()) {
      QMetaObject::invokeMethod(this, "_q_navigateToParent");
      return;
    }
    EnterFolder(platform::ExtractFileDir(listed));
  }

  // The stored path of the folder shown.
  std::string ShownFolder() const {
    if (!model_->ListedFolder().empty()) return model_->ListedFolder();
    return QFile::encodeName(directory().absolutePath()).toStdString();
  }

  void accept() override {
    QLineEdit* nameBox = NameBox(*this);
    const bool typed = nameBox != nullptr && !nameBox->text().isEmpty();
    if (typed && TakeTypedName(*nameBox)) return;
    if (!typed) {
      // Qt would take such a folder, or the folder listed here when no row
      // is chosen, for the file chosen, by a name that names nothing.
      const QModelIndex chosen = SelectedRow();
      if (model_->IsAddedFolder(chosen)) {
        EnterFolder(model_->StoredPathOf(chosen));
        return;
      }
      if (!model_->ListedFolder().empty() && !chosen.isValid()) return;
    }
    QFileDialog::accept();
  }

  // Opens the folder the name box names where Qt cannot, and names a file
  // typed in the folder listed here by its whole path; true when the
  // dialog stays open.
  bool TakeTypedName(QLineEdit& nameBox) {
    const QString typed = nameBox.text();
    const bool listing = !model_->ListedFolder().empty();
    const bool relative = QDir::isRelativePath(typed);
    if (listing && typed == QStringLiteral("..")) {
      nameBox.clear();
      GoUp();
      return true;
    }
    const std::string path =
        relative ? ShownFolder() + '/' + PathFromText(typed) : PathFromText(typed);
    if (IsFolder(path) && (listing || !QtCanName(path))) {
      nameBox.clear();
      EnterFolder(path);
      return true;
    }
    if (listing && relative) {
      nameBox.setText(TextFromPath(model_->ListedFolder()) + QLatin1Char('/') + typed);
      return false;
    }
    const QString inShownFolder = directory().absoluteFilePath(typed);
    if (relative && QFileInfo(inShownFolder).isDir()) nameBox.setText(inShownFolder);
    return false;
  }

  void done(int result) override {
    HideCompletionLists(*this);
    QFileDialog::done(result);
  }

 private:
  std::vector<QAbstractItemView*> Views() {
    std::vector<QAbstractItemView*> views;
    if (auto* list = findChild<QListView*>(QStringLiteral("listView"))) views.push_back(list);
    if (auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"))) views.push_back(tree);
    return views;
  }

  QModelIndex SelectedRow() {
    const std::vector<QAbstractItemView*> views = Views();
    if (views.empty()) return {};
    const QModelIndexList rows = views.front()->selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
  }

  // Qt names "Computer" there, where its own model stands.
  void NameListedFolderInLookIn() {
    auto* lookIn = findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    if (lookIn != nullptr && lookIn->currentIndex() >= 0)
      lookIn->setItemText(lookIn->currentIndex(), TextFromPath(model_->ListedFolder()));
  }

  FileDialogModel* model_ = nullptr;
};

// Going up (the button, its shortcut, Backspace in a view) from the folder
// the model lists leads to its parent; Qt would go up from "Computer".
class GoUpFromListedFolder : public QObject {
 public:
  GoUpFromListedFolder(FileDialog& dialog, const FileDialogModel& model)
      : QObject(&dialog), dialog_(dialog), model_(model) {
    const char* slot = SLOT(_q_navigateToParent());
    if (dialog.metaObject()->indexOfSlot("_q_navigateToParent()") < 0) return;  // another Qt
    if (auto* up = dialog.findChild<QToolButton*>(QStringLiteral("toParentButton"));
        up != nullptr && QObject::disconnect(up, SIGNAL(clicked()), &dialog, slot)) {
      QObject::connect(up, &QToolButton::clicked, this, [this] { dialog_.GoUp(); });
    }
    for (QAction* action : dialog.findChildren<QAction*>()) {
      if (QObject::disconnect(action, SIGNAL(triggered()), &dialog, slot))
        QObject::connect(action, &QAction::triggered, this, [this] { dialog_.GoUp(); });
    }
    for (const char* name : {"listView", "treeView"}) {
      if (auto* view = dialog.findChild<QAbstractItemView*>(QString::fromLatin1(name)))
        view->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || model_.ListedFolder().empty()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace || key->modifiers() != Qt::NoModifier) return false;
    dialog_.GoUp();
    return true;
  }

 private:
  FileDialog& dialog_;
  const FileDialogModel& model_;
};

// The type column's words for what a recording's folder holds: folders,
// sound files, notes, a file of no known type, in the user's language ("平文
// テキストドキュメント").
QStringList TypesUsuallyListed() {
  QStringList types;
  for (const char* word : {"Folder", "Drive", "File", "Unknown"})
    types << QCoreApplication::translate("QAbstractFileIconProvider", word);
  types << QCoreApplication::translate("QAbstractFileIconProvider", "%1 File")
               .arg(QStringLiteral("wav"));
  const QMimeDatabase mimeTypes;
  for (const char* name : {"take.wav", "take.flac", "take.mp3", "take.ogg", "take.m4a", "take.aiff",
                           "take.wma", "notes.txt", "notes.pdf", "take.cue"}) {
    types << mimeTypes.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension)
                 .comment();
  }
  return types;
}

// Qt sizes the columns for "128.88 GB" and "10/29/81 02:02PM" and opens the
// dialog at about 620 by 410: sizes, types and dates in the user's language
// were cut ("172…KiB"). The columns are made as wide as their widest usual
// text, and the dialog wide enough to show them whole.
void OpenLargeEnoughForTheColumns(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (tree == nullptr) return;
  QHeaderView* header = tree->header();
  const QFontMetrics metrics(tree->font());
  const QLocale locale;
  const auto widest = [&metrics](const QStringList& texts) {
    int width = 0;
    for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
    return width;
  };
  const QDateTime lateDate(QDate(2000, 12, 28), QTime(23, 58, 58));
  const int widths[] = {
      widest({locale.formattedDataSize(1023), locale.formattedDataSize(1023 * 1024 + 1000),
              locale.formattedDataSize(Q_INT64_C(1023) << 20),
              locale.formattedDataSize(Q_INT64_C(1023) << 30)}),
      widest(TypesUsuallyListed()), widest({locale.toString(lateDate, QLocale::ShortFormat)})};
  constexpr int kPadding = 24;  // the cell's margins and the sort arrow
  int total = header->sectionSize(0);
  for (int column = 1; column <= 3; ++column) {
    const int width = std::max(widths[column - 1] + kPadding, header->sectionSizeHint(column));
    header->resizeSection(column, width);
    total += width;
  }
  auto* sidebar = dialog.findChild<QWidget*>(QStringLiteral("sidebar"));
  const int sidebarWidth = sidebar != nullptr ? sidebar->sizeHint().width() : 0;
  constexpr int kFrameAndScrollBar = 64;
  dialog.resize(std::max(dialog.width(), sidebarWidth + total + kFrameAndScrollBar),
                std::max(dialog.height(), 480));
}

// A double-click (or Enter) on a row opens its folder or takes its file. The
// dialog would take an added row, which has no path in the source model, for
// the "Computer" entry and leave the folder; such a row is opened here.
void AcceptAddedRowsOnActivation(FileDialog& dialog, const FileDialogModel& model) {
  const char* enterSlot = "_q_enterDirectory(QModelIndex)";
  if (dialog.metaObject()->indexOfSlot(enterSlot) < 0) return;  // another Qt: keep its handling
  QAbstractItemView* const views[] = {dialog.findChild<QListView*>(QStringLiteral("listView")),
                                      dialog.findChild<QTreeView*>(QStringLiteral("treeView"))};
  for (QAbstractItemView* view : views) {
    if (view == nullptr) continue;
    if (!QObject::disconnect(view, SIGNAL(activated(QModelIndex)), &dialog,
                             SLOT(_q_enterDirectory(QModelIndex))))
      continue;
    QObject::connect(
        view, &QAbstractItemView::activated, &dialog, [&dialog, &model](const QModelIndex& index) {
          if (model.IsAddedFolder(index)) {
            dialog.EnterFolder(model.StoredPathOf(index));
            return;
          }
          if (model.IsAddedRow(index)) {
            QMetaObject::invokeMethod(&dialog, "accept");
            return;
          }
          QMetaObject::invokeMethod(&dialog, "_q_enterDirectory", Q_ARG(QModelIndex, index));
        });
  }
}

// Lists the files and folders whose names Qt cannot decode, and makes them
// choosable and the folders open.
void ListUndecodableNames(FileDialog& dialog) {
  auto* model = new FileDialogModel(&dialog);
  dialog.setProxyModel(model);
  dialog.SetModel(model);
  CopySelectedAddedNameToNameBox(dialog, *model);
  if (QLineEdit* nameBox = NameBox(dialog)) TakeTaggedCharactersWhole(*nameBox);
  AcceptAddedRowsOnActivation(dialog, *model);
  new GoUpFromListedFolder(dialog, *model);
}

// The name box shows the name last chosen in this dialog, or nothing: never
// the folder the dialog starts in, nor a name typed before a Cancel.
void ShowLastChosenName(QFileDialog& dialog, const QString& lastName) {
  if (QLineEdit* nameBox = NameBox(dialog)) nameBox->clear();
  if (!lastName.isEmpty()) dialog.selectFile(lastName);
}

// Qt's model keeps what it read of a folder while the dialog was hidden, and
// watches folders, not the files in them: a file written since would show
// its old size ("44 バイト"). The folder is read anew at each Browse.
void ShowFolderAsItIsNow(FileDialog& dialog, const std::string& folder) {
  if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setRootPath(QString());
  dialog.EnterFolder(folder);
}

std::optional<QString> Run(FileDialog& dialog, const QString& startDir, QString& lastName) {
  ShowFolderAsItIsNow(dialog, startDir.isEmpty() ? dialog.ShownFolder() : PathFromText(startDir));
  ShowLastChosenName(dialog, lastName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  lastName = QFileInfo(chosen.first()).fileName();
  return TextFromPath(StoredPathFromDialog(chosen.first()));
}

}  // namespace

std::optional<QString> QtFileDialogs::ChooseSource(const QString& startDir) {
  return Run(static_cast<FileDialog&>(OpenDialog1()), startDir, openName_);
}

std::optional<QString> QtFileDialogs::ChooseDestination(const QString& startDir) {
  return Run(static_cast<FileDialog&>(SaveDialog1()), startDir, saveName_);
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
  KeepNoToolkitSettings();
  auto* dialog = new FileDialog(parent_);
  // Qt's own dialog matches the patterns without regard to case, so *.wav
  // also lists the many recorders' *.WAV.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({kWaveFilter, kAllFilesFilter});
  dialog->setDefaultSuffix(QStringLiteral("wav"));
  ListUndecodableNames(*dialog);
  ListEveryFileUnderAllFiles(*dialog);
  ClearTypedFolderOnceEntered(*dialog);
  HideCompletionListsOnEnteringAFolder(*dialog);
  OpenLargeEnoughForTheColumns(*dialog);
  return dialog;
}

}  // namespace tarnwell::ui
