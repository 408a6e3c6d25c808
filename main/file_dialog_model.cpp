/*
 * Passes a QFileSystemModel through and adds rows of its own: in the root folder, after Qt's rows,
 * the entries whose names Qt leaves out, and at the top level one folder that is listed here in
 * full. Entries are read from the disk into unfiltered lists, then filtered and sorted into the
 * lists that are shown, and each change of those is announced as rows removed and inserted. A tag
 * address in an index's internal pointer tells the own rows from the source's, and the row number
 * then finds the entry. Changes of root, layout, filter or sorting in the source lead back to the
 * same two steps.
 */
#include "main/file_dialog_model.h"

#include <QAbstractFileIconProvider>
#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileSystemModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <iterator>

#include "main/path_text.h"
#include "platform/folder_files.h"
#include "platform/paths.h"

namespace tarnwell::ui {
namespace {

// Mark the indexes of this model's own rows; a source index never points
// here. An added row, the folder listed here, a row of that folder.
char addedRowTag;
char listedFolderTag;
char listedEntryTag;

constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Qt's directory listing leaves out exactly the names its UTF-8 decoder
// refuses.
bool QtListsName(const std::string& name) {
  // Stateless makes a sequence cut off at the end of the name an error, instead of a remainder
  // kept for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  // The decoder does its work only when its result is turned into a QString; hasError has nothing
  // to report before that.
  [[maybe_unused]] const QString decoded = decoder(QByteArrayView(name.data(), name.size()));
  return !decoder.hasError();
}

// The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

// Goes by the name's extension alone, so no file is opened for it. A type without a description
// shows its MIME name.
QString TypeOf(const QString& shown) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(shown, QMimeDatabase::MatchExtension);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

}  // namespace

// The base class makes its connections first, since some of them are replaced below. With a source
// that is no QFileSystemModel, files_ is null and nothing is read or connected here.
void FileDialogModel::setSourceModel(QAbstractItemModel* source) {
  if (files_ != nullptr) disconnect(files_, nullptr, this, nullptr);
  QIdentityProxyModel::setSourceModel(source);
  files_ = qobject_cast<QFileSystemModel*>(source);
  folder_ = QPersistentModelIndex();
  added_.clear();
  if (files_ == nullptr) return;
  // Connected after the base class's own, so these run once it has passed
  // the source's change on.
  connect(files_, &QFileSystemModel::rootPathChanged, this, [this] {
    StopListingFolder();  // the dialog shows a folder of Qt's now
    ReadFolder();
  });
  // Also after a change Qt's watcher saw in the folder.
  connect(files_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    // The signal comes for each folder Qt loads; the added rows belong to the one last read.
    if (path == readPath_) ReadFolder();
  });
  // The base class's handlers would map every persistent index to the source and back. The own
  // rows have no source index, so views would lose their selection and current row there; the two
  // handlers below keep them.
  disconnect(files_, &QAbstractItemModel::layoutAboutToBeChanged, this, nullptr);
  disconnect(files_, &QAbstractItemModel::layoutChanged, this, nullptr);
  connect(files_, &QAbstractItemModel::layoutAboutToBeChanged, this,
          &FileDialogModel::SourceLayoutAboutToChange);
  connect(files_, &QAbstractItemModel::layoutChanged, this, &FileDialogModel::SourceLayoutChanged);
  // The views leave every row at a reset, the folder listed here with them.
  connect(files_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    listed_.clear();
    listedRead_.clear();
    listedShown_.clear();
  });
  // The reset has made folder_ invalid, so the old added rows are dropped without a removal signal
  // before new ones are announced.
  connect(files_, &QAbstractItemModel::modelReset, this, &FileDialogModel::ReadFolder);
  ReadFolder();
}

QList<QPersistentModelIndex> FileDialogModel::MapParents(
    const QList<QPersistentModelIndex>& sourceParents) const {
  QList<QPersistentModelIndex> parents;
  for (const QPersistentModelIndex& parent : sourceParents)
    parents << (parent.isValid() ? QPersistentModelIndex(mapFromSource(parent))
                                 : QPersistentModelIndex());
  return parents;
}

// Notes where every persistent index stands before the source reorders. An index of a source row
// is paired with a persistent source index, which Qt moves itself. An added row is noted by its
// distance from the first added row: with 10 source rows, row 12 is noted as 2, and if 4 source
// rows remain it becomes row 6.
void FileDialogModel::SourceLayoutAboutToChange(const QList<QPersistentModelIndex>& sourceParents,
                                                QAbstractItemModel::LayoutChangeHint hint) {
  // Emitted before the list is read, so that persistent indexes which views make in answer are in
  // it too.
  emit layoutAboutToBeChanged(MapParents(sourceParents), hint);
  const int sourceRows = SourceRowsInFolder();
  for (const QModelIndex& proxy : persistentIndexList()) {
    // Read here, not moved by Qt's sorting.
    if (IsListedFolder(proxy) || IsListedEntry(proxy)) continue;
    if (IsAddedRow(proxy)) {
      layoutAdded_.push_back({proxy, proxy.row() - sourceRows});
    } else {
      layoutProxy_ << proxy;
      layoutSource_ << QPersistentModelIndex(mapToSource(proxy));
    }
  }
}

void FileDialogModel::SourceLayoutChanged(const QList<QPersistentModelIndex>& sourceParents,
                                          QAbstractItemModel::LayoutChangeHint hint) {
  for (qsizetype i = 0; i < layoutProxy_.size(); ++i)
    changePersistentIndex(layoutProxy_[i], mapFromSource(layoutSource_[i]));
  // The added rows keep their places after the source's rows, however many
  // those are now.
  const int sourceRows = SourceRowsInFolder();
  // Mapped afresh, because the folder's own row may have moved as well.
  const QModelIndex folder = mapFromSource(folder_);
  for (const AddedPlace& place : layoutAdded_) {
    changePersistentIndex(place.index,
                          index(sourceRows + place.addedRow, place.index.column(), folder));
  }
  layoutProxy_.clear();
  layoutSource_.clear();
  layoutAdded_.clear();
  // The layout change has to be closed before the calls below, which announce removed and inserted
  // rows.
  emit layoutChanged(MapParents(sourceParents), hint);
  // The name filters and the hidden-files choice take effect as a new layout.
  ShowPassing();
  ShowListedPassing();
}

// True for entries of both kinds, those added to Qt's folder and those of the folder listed here,
// but not for the listed folder's own row. Where the kinds differ, callers ask IsListedEntry too.
bool FileDialogModel::IsAddedRow(const QModelIndex& index) const {
  return index.isValid() && index.model() == this &&
         (index.internalPointer() == &addedRowTag || index.internalPointer() == &listedEntryTag);
}

bool FileDialogModel::IsListedFolder(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.internalPointer() == &listedFolderTag;
}

bool FileDialogModel::IsListedEntry(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.internalPointer() == &listedEntryTag;
}

// Finds the entry by row number: listed entries count from 0, added ones from the end of the
// source's rows, so with 5 source rows, row 6 is added_[1]. Null for other indexes and for a row
// past the end. The pointer lasts until the list it points into is changed.
const FileDialogModel::AddedFile* FileDialogModel::EntryOf(const QModelIndex& index) const {
  if (!IsAddedRow(index)) return nullptr;
  const bool listed = IsListedEntry(index);
  const std::vector<AddedFile>& entries = listed ? listedShown_ : added_;
  const size_t row = static_cast<size_t>(index.row() - (listed ? 0 : SourceRowsInFolder()));
  return row < entries.size() ? &entries[row] : nullptr;
}

bool FileDialogModel::IsAddedFolder(const QModelIndex& index) const {
  const AddedFile* entry = EntryOf(index);
  return entry != nullptr && entry->folder;
}

// Built from the name's bytes as the disk gave them, not from the shown text. Empty for Qt's rows
// and for the listed folder itself.
std::string FileDialogModel::StoredPathOf(const QModelIndex& index) const {
  const AddedFile* entry = EntryOf(index);
  if (entry == nullptr) return {};
  const std::string folder =
      IsListedEntry(index) ? listed_ : QFile::encodeName(folderPath_).toStdString();
  return Joined(folder, entry->name);
}

int FileDialogModel::SourceTopRows() const {
  return files_ != nullptr ? files_->rowCount() : 0;
}

// The listed folder stands right after the source's top rows, so its row is worked out at each
// call rather than stored.
QModelIndex FileDialogModel::ListedFolderIndex() const {
  return listed_.empty() ? QModelIndex() : createIndex(SourceTopRows(), 0, &listedFolderTag);
}

// The first folder gets a new top row; a later one takes over that row, and only the rows under it
// are exchanged. listed_ is set between begin and end because rowCount counts the top row by it.
void FileDialogModel::ListFolder(const std::string& folder) {
  if (files_ == nullptr || folder.empty()) return;
  if (listed_.empty()) {
    const int row = SourceTopRows();
    beginInsertRows({}, row, row);
    listed_ = folder;
    endInsertRows();
  } else {
    RemoveListedRows();
    listed_ = folder;
  }
  // Read with all names, including those Qt could list, since no source rows stand under this
  // folder.
  listedRead_ = EntriesOf(folder, true);
  ShowListedPassing();
}

void FileDialogModel::StopListingFolder() {
  if (listed_.empty()) return;
  // The entries go first: once listed_ is empty, ListedFolderIndex is invalid and could not name
  // their parent.
  RemoveListedRows();
  const int row = SourceTopRows();
  beginRemoveRows({}, row, row);
  listed_.clear();
  listedRead_.clear();
  endRemoveRows();
}

void FileDialogModel::ShowListedPassing() {
  if (listed_.empty()) return;
  std::vector<AddedFile> found = Passing(listedRead_);
  // With nothing changed no signal goes out, so views keep their selection. Otherwise all rows are
  // exchanged.
  if (found == listedShown_) return;
  RemoveListedRows();
  // An empty list must not reach beginInsertRows, whose last row would be -1.
  if (found.empty()) return;
  beginInsertRows(ListedFolderIndex(), 0, static_cast<int>(found.size()) - 1);
  listedShown_ = std::move(found);
  endInsertRows();
}

void FileDialogModel::RemoveListedRows() {
  if (listedShown_.empty()) return;
  beginRemoveRows(ListedFolderIndex(), 0, static_cast<int>(listedShown_.size()) - 1);
  listedShown_.clear();
  endRemoveRows();
}

// Own rows are ruled out before the base class maps the index, as their internal pointer is a tag
// and not the source's.
bool FileDialogModel::IsFolder(const QModelIndex& proxyIndex) const {
  return folder_.isValid() && proxyIndex.isValid() && !IsAddedRow(proxyIndex) &&
         QIdentityProxyModel::mapToSource(proxyIndex) == folder_;
}

int FileDialogModel::SourceRowsInFolder() const {
  return folder_.isValid() ? files_->rowCount(folder_) : 0;
}

// Reads the names Qt leaves out and keeps them unfiltered, so that a new filter or sort order
// needs no further reading of the disk.
void FileDialogModel::ReadFolder() {
  if (files_ == nullptr) return;
  readPath_ = files_->rootPath();
  unlisted_.clear();
  if (!readPath_.isEmpty())
    unlisted_ = EntriesOf(QFile::encodeName(readPath_).toStdString(), false);
  ShowPassing();
}

void FileDialogModel::ShowPassing() {
  if (files_ == nullptr) return;
  const QString path = files_->rootPath();
  // The root has changed since the last reading. ReadFolder sets readPath_ to it and calls back
  // here, where the two are then equal, so this does not go round again.
  if (path != readPath_) return ReadFolder();
  const QModelIndex folder = path.isEmpty() ? QModelIndex() : files_->index(path);
  std::vector<AddedFile> found;
  if (folder.isValid()) found = Passing(unlisted_);
  if (QModelIndex(folder_) == folder && found == added_) return;
  // Has to come before folder_ changes, since the old rows are removed under the old folder.
  RemoveAddedRows();
  folder_ = folder;
  folderPath_ = path;
  if (found.empty()) return;
  // With 5 source rows and 2 entries found, rows 5 and 6 are announced. added_ is filled between
  // begin and end, as rowCount adds its size.
  const int first = SourceRowsInFolder();
  beginInsertRows(mapFromSource(folder), first, first + static_cast<int>(found.size()) - 1);
  added_ = std::move(found);
  endInsertRows();
}

void FileDialogModel::RemoveAddedRows() {
  if (added_.empty()) return;
  if (!folder_.isValid()) {  // the rows went with their folder
    added_.clear();
    return;
  }
  const int first = SourceRowsInFolder();
  beginRemoveRows(mapFromSource(folder_), first, first + static_cast<int>(added_.size()) - 1);
  added_.clear();
  endRemoveRows();
}

std::vector<FileDialogModel::AddedFile> FileDialogModel::EntriesOf(const std::string& folder,
                                                                   bool all) {
  std::vector<AddedFile> entries;
  for (const bool folders : {true, false}) {
    for (platform::FolderFile& entry :
         folders ? platform::ListFolders(folder) : platform::ListRegularFiles(folder)) {
      if (!all && QtListsName(entry.name)) continue;
      // Made before the name is moved into the new entry below.
      QString shown = TextFromPath(entry.name);
      entries.push_back(
          {std::move(entry.name), std::move(shown), entry.size, entry.modifiedSecs, folders});
    }
  }
  return entries;
}

std::vector<FileDialogModel::AddedFile> FileDialogModel::Passing(
    const std::vector<AddedFile>& entries) const {
  std::vector<AddedFile> passing;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(passing),
               [this](const AddedFile& file) { return Passes(file); });
  SortAdded(passing);
  return passing;
}

// The source model's own filters: files at all, hidden ones, the patterns
// (which it matches without regard to case); folders whatever the patterns.
bool FileDialogModel::Passes(const AddedFile& file) const {
  const QString& shown = file.shown;
  const QDir::Filters filter = files_->filter();
  if (!(filter & QDir::Hidden) && shown.startsWith(QLatin1Char('.'))) return false;
  // Decided before the patterns, so a name filter never hides a folder.
  if (file.folder) return (filter & (QDir::AllDirs | QDir::Dirs)) != 0;
  if (!(filter & QDir::Files)) return false;
  const QStringList patterns = files_->nameFilters();
  if (patterns.isEmpty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&shown](const QString& pattern) {
    // The wildcard has to match the whole name: "*.wav" takes "a.WAV" but not "a.wav.bak".
    return QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(shown).hasMatch();
  });
}

// In the order the view asks for, folders first, among themselves: they
// follow Qt's rows.
void FileDialogModel::SortAdded(std::vector<AddedFile>& files) const {
  QCollator collator;
  // Digits compare as numbers: "take 2" comes before "take 10".
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto before = [&](const AddedFile& a, const AddedFile& b) {
    switch (sortColumn_) {
      case kSizeColumn:
        if (a.size != b.size) return a.size < b.size;
        break;
      case kDateColumn:
        if (a.modifiedSecs != b.modifiedSecs) return a.modifiedSecs < b.modifiedSecs;
        break;
      case kTypeColumn: {
        const int byType = collator.compare(TypeOf(a.shown), TypeOf(b.shown));
        if (byType != 0) return byType < 0;
        break;
      }
      default:
        break;
    }
    const int byName = collator.compare(a.shown, b.shown);
    // Different names may show as the same text; their bytes then settle the order.
    return byName != 0 ? byName < 0 : a.name < b.name;
  };
  std::stable_sort(files.begin(), files.end(), before);
  // Reversing also turns folders and files around, so the partition comes last. Folders a, b and
  // files c, d by name become d, c, b, a and then b, a, d, c.
  if (sortOrder_ == Qt::DescendingOrder) std::reverse(files.begin(), files.end());
  std::stable_partition(files.begin(), files.end(),
                        [](const AddedFile& file) { return file.folder; });
}

void FileDialogModel::sort(int column, Qt::SortOrder order) {
  // Stored before the source sorts, because its layout change already calls ShowPassing, which
  // sorts by these.
  sortColumn_ = column;
  sortOrder_ = order;
  QIdentityProxyModel::sort(column, order);
  ShowPassing();  // in case the source had nothing to reorder
  ShowListedPassing();
}

QModelIndex FileDialogModel::index(int row, int column, const QModelIndex& parent) const {
  if (IsAddedRow(parent) || column < 0 || column >= columnCount(parent)) return {};
  if (!parent.isValid() && !listed_.empty() && row == SourceTopRows())
    return createIndex(row, column, &listedFolderTag);
  if (IsListedFolder(parent)) {
    const bool inRange = row >= 0 && row < static_cast<int>(listedShown_.size());
    return inRange ? createIndex(row, column, &listedEntryTag) : QModelIndex();
  }
  // In the root folder, rows from sourceRows on are the added ones; lower rows go on to the base
  // class. Every added row carries the same tag, so the row number alone tells them apart.
  if (IsFolder(parent)) {
    const int sourceRows = SourceRowsInFolder();
    if (row >= sourceRows) {
      const bool inRange = row - sourceRows < static_cast<int>(added_.size());
      return inRange ? createIndex(row, column, &addedRowTag) : QModelIndex();
    }
  }
  return QIdentityProxyModel::index(row, column, parent);
}

// The tags do not say which folder a row is in. They need not, as there is just one folder with
// added rows and one listed folder at a time.
QModelIndex FileDialogModel::parent(const QModelIndex& child) const {
  if (IsListedFolder(child)) return {};
  if (IsListedEntry(child)) return ListedFolderIndex();
  if (IsAddedRow(child)) return mapFromSource(folder_);
  return QIdentityProxyModel::parent(child);
}

// The base class would look for the sibling in the source, where an own row has no place, and
// could not step from Qt's last row to the first added one.
QModelIndex FileDialogModel::sibling(int row, int column, const QModelIndex& index) const {
  return this->index(row, column, parent(index));
}

int FileDialogModel::rowCount(const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return 0;
  if (IsListedFolder(parent)) return static_cast<int>(listedShown_.size());
  if (!parent.isValid()) return SourceTopRows() + (listed_.empty() ? 0 : 1);
  const int rows = QIdentityProxyModel::rowCount(parent);
  return IsFolder(parent) ? rows + static_cast<int>(added_.size()) : rows;
}

int FileDialogModel::columnCount(const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return 0;
  // The listed folder has as many columns as the top level, so its entries line up with Qt's.
  if (IsListedFolder(parent)) return QIdentityProxyModel::columnCount();
  return QIdentityProxyModel::columnCount(parent);
}

bool FileDialogModel::hasChildren(const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return false;
  if (IsListedFolder(parent)) return !listedShown_.empty();
  // The base class is asked as well, since Qt can report children for a folder whose rows are not
  // loaded yet.
  return (IsFolder(parent) && !added_.empty()) || QIdentityProxyModel::hasChildren(parent);
}

// Own rows are complete as soon as they are shown; just the source loads its rows by degrees.
bool FileDialogModel::canFetchMore(const QModelIndex& parent) const {
  return !IsAddedRow(parent) && !IsListedFolder(parent) &&
         QIdentityProxyModel::canFetchMore(parent);
}

void FileDialogModel::fetchMore(const QModelIndex& parent) {
  if (!IsAddedRow(parent) && !IsListedFolder(parent)) QIdentityProxyModel::fetchMore(parent);
}

// Passed on as it is, an own index would give the source a tag address that it would take for one
// of its nodes.
QModelIndex FileDialogModel::mapToSource(const QModelIndex& proxyIndex) const {
  // This model's own rows have no counterpart in the source.
  if (IsAddedRow(proxyIndex) || IsListedFolder(proxyIndex)) return {};
  return QIdentityProxyModel::mapToSource(proxyIndex);
}

Qt::ItemFlags FileDialogModel::flags(const QModelIndex& index) const {
  // Entries can be neither renamed nor dragged, and even an added folder has no rows beneath it.
  if (IsAddedRow(index)) return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  if (IsListedFolder(index)) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return QIdentityProxyModel::flags(index);
}

QMap<int, QVariant> FileDialogModel::itemData(const QModelIndex& index) const {
  // The base class would fetch the values from the source; this version collects them through
  // data().
  if (IsAddedRow(index) || IsListedFolder(index)) return QAbstractItemModel::itemData(index);
  return QIdentityProxyModel::itemData(index);
}

QVariant FileDialogModel::data(const QModelIndex& index, int role) const {
  if (IsListedFolder(index)) {
    if (index.column() != kNameColumn) return {};
    if (role == Qt::DisplayRole || role == QFileSystemModel::FileNameRole)
      return TextFromPath(platform::ExtractFileName(listed_));
    if (role == QFileSystemModel::FilePathRole) return TextFromPath(listed_);
    return {};
  }
  if (!IsAddedRow(index)) return QIdentityProxyModel::data(index, role);
  const AddedFile* entry = EntryOf(index);
  // An index kept past a change of the list may point beyond its end.
  if (entry == nullptr) return {};
  const QString folderText = IsListedEntry(index) ? TextFromPath(listed_) : folderPath_;
  return AddedData(*entry, folderText, index.column(), role);
}

// Answers for an entry in place of the source, with the roles QFileSystemModel uses. The path
// given here is text for showing; StoredPathOf gives the bytes.
QVariant FileDialogModel::AddedData(const AddedFile& file, const QString& folderText, int column,
                                    int role) const {
  if (column == kNameColumn) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
      case QFileSystemModel::FileNameRole:
        return file.shown;
      case QFileSystemModel::FilePathRole:
        return folderText.endsWith(QLatin1Char('/')) ? folderText + file.shown
                                                     : folderText + QLatin1Char('/') + file.shown;
      case Qt::DecorationRole:
        // The source may have no icon provider; the row then has no icon.
        if (const QAbstractFileIconProvider* icons = files_->iconProvider())
          return icons->icon(file.folder ? QAbstractFileIconProvider::Folder
                                         : QAbstractFileIconProvider::File);
        return {};
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole && column == kSizeColumn)
    return QVariant::fromValue(Qt::AlignTrailing | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kSizeColumn:
      return file.folder ? QString() : QLocale::system().formattedDataSize(file.size);
    case kTypeColumn:
      return file.folder ? QCoreApplication::translate("QAbstractFileIconProvider", "Folder")
                         : TypeOf(file.shown);
    case kDateColumn:
      return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(file.modifiedSecs),
                                        QLocale::ShortFormat);
    default:
      return {};
  }
}

}  // namespace tarnwell::ui
