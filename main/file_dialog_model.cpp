/*
 * Passes Qt's file system model through unchanged and appends, in the folder shown, rows for files
 * whose names Qt leaves out. ReadFolder lists those files into unlisted_, and ShowPassing filters
 * and sorts them into added_, announcing the rows that go and come. In that folder, rows below
 * SourceRowsInFolder() belong to the source and the rest count into added_. Indexes of added rows
 * carry the address of addedRowTag, and the overrides test for it before handing a call to the
 * base class, which could not map such a row. Layout changes of the source are handled in two
 * halves, so that persistent indexes of both kinds survive them.
 */
#include "main/file_dialog_model.h"

#include <QAbstractFileIconProvider>
#include <QCollator>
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

namespace tarnwell::ui {
namespace {

// Marks the indexes of added rows; a source index never points here.
char addedRowTag;

// These follow the column order of QFileSystemModel, as the added rows share its columns.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Qt's directory listing leaves out exactly the names its UTF-8 decoder
// refuses.
bool QtListsName(const std::string& name) {
  // Stateless makes a sequence cut off at the end of the name an error; otherwise the decoder
  // would hold it back for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  // The text is not needed, but the decoding happens only on conversion to QString, and hasError()
  // means nothing before that.
  [[maybe_unused]] const QString decoded = decoder(QByteArrayView(name.data(), name.size()));
  return !decoder.hasError();
}

// Goes by the name alone and never opens the file. A type without a description shows its MIME
// name instead.
QString TypeOf(const QString& shown) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(shown, QMimeDatabase::MatchExtension);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

}  // namespace

// With any model but a QFileSystemModel, files_ stays null and this is a plain identity proxy
// without added rows.
void FileDialogModel::setSourceModel(QAbstractItemModel* source) {
  if (files_ != nullptr) disconnect(files_, nullptr, this, nullptr);
  QIdentityProxyModel::setSourceModel(source);
  files_ = qobject_cast<QFileSystemModel*>(source);
  folder_ = QPersistentModelIndex();
  added_.clear();
  if (files_ == nullptr) return;
  // Connected after the base class's own, so these run once it has passed
  // the source's change on.
  connect(files_, &QFileSystemModel::rootPathChanged, this, &FileDialogModel::ReadFolder);
  // Also after a change Qt's watcher saw in the folder.
  connect(files_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    if (path == readPath_) ReadFolder();
  });
  // Takes away the layout handlers the base class has just connected. It must come after the base
  // call and before the two connections below, as it removes every connection of these signals to
  // this object.
  disconnect(files_, &QAbstractItemModel::layoutAboutToBeChanged, this, nullptr);
  disconnect(files_, &QAbstractItemModel::layoutChanged, this, nullptr);
  connect(files_, &QAbstractItemModel::layoutAboutToBeChanged, this,
          &FileDialogModel::SourceLayoutAboutToChange);
  connect(files_, &QAbstractItemModel::layoutChanged, this, &FileDialogModel::SourceLayoutChanged);
  connect(files_, &QAbstractItemModel::modelReset, this, &FileDialogModel::ReadFolder);
  ReadFolder();
}

// An invalid parent stands for the root and stays invalid.
QList<QPersistentModelIndex> FileDialogModel::MapParents(
    const QList<QPersistentModelIndex>& sourceParents) const {
  QList<QPersistentModelIndex> parents;
  for (const QPersistentModelIndex& parent : sourceParents)
    parents << (parent.isValid() ? QPersistentModelIndex(mapFromSource(parent))
                                 : QPersistentModelIndex());
  return parents;
}

void FileDialogModel::SourceLayoutAboutToChange(const QList<QPersistentModelIndex>& sourceParents,
                                                QAbstractItemModel::LayoutChangeHint hint) {
  // Emitted before the indexes are gathered, since views may create persistent ones in answer and
  // those must be in the list too.
  emit layoutAboutToBeChanged(MapParents(sourceParents), hint);
  const int sourceRows = SourceRowsInFolder();
  for (const QModelIndex& proxy : persistentIndexList()) {
    if (IsAddedRow(proxy)) {
      // The place is kept relative to the source's rows: with 10 of them, row 12 is added row 2,
      // and if the source then has 14, it moves to row 16.
      layoutAdded_.push_back({proxy, proxy.row() - sourceRows});
    } else {
      layoutProxy_ << proxy;
      // Being persistent in the source, this index is moved by the source itself while it changes
      // its layout.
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
  const QModelIndex folder = mapFromSource(folder_);
  for (const AddedPlace& place : layoutAdded_) {
    changePersistentIndex(place.index,
                          index(sourceRows + place.addedRow, place.index.column(), folder));
  }
  // Emptied before listeners hear of the change, so that nothing is carried into the next one.
  layoutProxy_.clear();
  layoutSource_.clear();
  layoutAdded_.clear();
  emit layoutChanged(MapParents(sourceParents), hint);
  // The name filters and the hidden-files choice take effect as a new layout.
  ShowPassing();
}

bool FileDialogModel::IsAddedRow(const QModelIndex& index) const {
  // The tag is only compared by address; its content has no meaning.
  return index.isValid() && index.model() == this && index.internalPointer() == &addedRowTag;
}

// Calls the base class's mapping directly, which is enough once added rows are ruled out. The root
// index never counts as the folder.
bool FileDialogModel::IsFolder(const QModelIndex& proxyIndex) const {
  return folder_.isValid() && proxyIndex.isValid() && !IsAddedRow(proxyIndex) &&
         QIdentityProxyModel::mapToSource(proxyIndex) == folder_;
}

// The boundary in the folder between Qt's rows and the added ones, asked afresh each time because
// the source's count changes as it loads.
int FileDialogModel::SourceRowsInFolder() const {
  return folder_.isValid() ? files_->rowCount(folder_) : 0;
}

void FileDialogModel::ReadFolder() {
  if (files_ == nullptr) return;
  // Set before ShowPassing, which calls back here when the path differs from the source's root;
  // with both equal, the two cannot call each other endlessly.
  readPath_ = files_->rootPath();
  unlisted_.clear();
  if (!readPath_.isEmpty()) unlisted_ = UnlistedFilesOf(readPath_);
  ShowPassing();
}

void FileDialogModel::ShowPassing() {
  if (files_ == nullptr) return;
  const QString path = files_->rootPath();
  // The root has moved on since the last reading, so unlisted_ belongs to another folder.
  if (path != readPath_) return ReadFolder();
  const QModelIndex folder = path.isEmpty() ? QModelIndex() : files_->index(path);
  std::vector<AddedFile> found;
  if (folder.isValid()) {
    std::copy_if(unlisted_.begin(), unlisted_.end(), std::back_inserter(found),
                 [this](const AddedFile& file) { return Passes(file.shown); });
  }
  SortAdded(found);
  // Runs after every layout change, mostly with the same outcome. Removing and inserting equal
  // rows would cost the view its selection among them.
  if (QModelIndex(folder_) == folder && found == added_) return;
  // Has to come before folder_ changes, as the old rows are announced under the old folder.
  RemoveAddedRows();
  folder_ = folder;
  folderPath_ = path;
  if (found.empty()) return;
  const int first = SourceRowsInFolder();
  // The last row is inclusive: 3 files after 10 source rows are rows 10 to 12. added_ changes only
  // between the begin and end calls, so that rowCount() matches what views are told.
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

std::vector<FileDialogModel::AddedFile> FileDialogModel::UnlistedFilesOf(const QString& folder) {
  std::vector<AddedFile> files;
  for (platform::FolderFile& file :
       platform::ListRegularFiles(QFile::encodeName(folder).toStdString())) {
    // Qt has a row for this one already; adding it would show the file twice.
    if (QtListsName(file.name)) continue;
    // Made before the next line moves file.name away.
    QString shown = TextFromPath(file.name);
    files.push_back({std::move(file.name), std::move(shown), file.size, file.modifiedSecs});
  }
  return files;
}

// The source model's own filters: files at all, hidden ones, the patterns
// (which it matches without regard to case).
bool FileDialogModel::Passes(const QString& shown) const {
  // One matching pattern is enough, but it has to cover the whole name: "*.wav" takes "A.WAV" and
  // not "a.wav.bak".
  const QDir::Filters filter = files_->filter();
  if (!(filter & QDir::Files)) return false;
  if (!(filter & QDir::Hidden) && shown.startsWith(QLatin1Char('.'))) return false;
  const QStringList patterns = files_->nameFilters();
  if (patterns.isEmpty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&shown](const QString& pattern) {
    return QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(shown).hasMatch();
  });
}

// In the order the view asks for, among themselves: they follow Qt's rows.
void FileDialogModel::SortAdded(std::vector<AddedFile>& files) const {
  QCollator collator;
  // Digits compare as numbers, so "take2" comes before "take10".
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
    // Names that collate as equal are ordered by their stored bytes, which differ within a folder.
    // The order is thus the same at each sorting, as ShowPassing needs to recognise an unchanged
    // list.
    return byName != 0 ? byName < 0 : a.name < b.name;
  };
  std::sort(files.begin(), files.end(), before);
  if (sortOrder_ == Qt::DescendingOrder) std::reverse(files.begin(), files.end());
}

void FileDialogModel::sort(int column, Qt::SortOrder order) {
  // Stored before the base class sorts, because the source's layout change can reach SortAdded
  // during that call.
  sortColumn_ = column;
  sortOrder_ = order;
  QIdentityProxyModel::sort(column, order);
  ShowPassing();  // in case the source had nothing to reorder
}

// With 10 source rows and 3 added ones, rows 10 to 12 get the tag and row 13 gives an invalid
// index. Every other parent goes to the base class.
QModelIndex FileDialogModel::index(int row, int column, const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return {};
  if (IsFolder(parent)) {
    const int sourceRows = SourceRowsInFolder();
    if (row >= sourceRows) {
      const bool inRange = row - sourceRows < static_cast<int>(added_.size()) && column >= 0 &&
                           column < columnCount(parent);
      return inRange ? createIndex(row, column, &addedRowTag) : QModelIndex();
    }
  }
  return QIdentityProxyModel::index(row, column, parent);
}

// The source knows nothing of the row, so its parent is the folder it was added to.
QModelIndex FileDialogModel::parent(const QModelIndex& child) const {
  if (IsAddedRow(child)) return mapFromSource(folder_);
  return QIdentityProxyModel::parent(child);
}

// Stepping between a Qt row and an added one cannot go through the source, so this uses the
// model's own index() and parent().
QModelIndex FileDialogModel::sibling(int row, int column, const QModelIndex& index) const {
  return this->index(row, column, parent(index));
}

// Must agree with index() on the folder's extent; added rows are leaves.
int FileDialogModel::rowCount(const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return 0;
  const int rows = QIdentityProxyModel::rowCount(parent);
  return IsFolder(parent) ? rows + static_cast<int>(added_.size()) : rows;
}

int FileDialogModel::columnCount(const QModelIndex& parent) const {
  return IsAddedRow(parent) ? 0 : QIdentityProxyModel::columnCount(parent);
}

// A folder in which Qt lists nothing still has children when files were added to it.
bool FileDialogModel::hasChildren(const QModelIndex& parent) const {
  if (IsAddedRow(parent)) return false;
  return (IsFolder(parent) && !added_.empty()) || QIdentityProxyModel::hasChildren(parent);
}

bool FileDialogModel::canFetchMore(const QModelIndex& parent) const {
  return !IsAddedRow(parent) && QIdentityProxyModel::canFetchMore(parent);
}

void FileDialogModel::fetchMore(const QModelIndex& parent) {
  if (!IsAddedRow(parent)) QIdentityProxyModel::fetchMore(parent);
}

QModelIndex FileDialogModel::mapToSource(const QModelIndex& proxyIndex) const {
  // An added row has no counterpart in the source.
  return IsAddedRow(proxyIndex) ? QModelIndex() : QIdentityProxyModel::mapToSource(proxyIndex);
}

Qt::ItemFlags FileDialogModel::flags(const QModelIndex& index) const {
  // Not editable, so the view offers no renaming in place for these rows.
  if (IsAddedRow(index)) return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  return QIdentityProxyModel::flags(index);
}

QMap<int, QVariant> FileDialogModel::itemData(const QModelIndex& index) const {
  // This version collects the values through data(), which knows the added rows, whereas the
  // identity proxy asks the source.
  if (IsAddedRow(index)) return QAbstractItemModel::itemData(index);
  return QIdentityProxyModel::itemData(index);
}

QVariant FileDialogModel::data(const QModelIndex& index, int role) const {
  if (!IsAddedRow(index)) return QIdentityProxyModel::data(index, role);
  // Row 12 after 10 source rows is added_[2]. Should the source have grown past the row, the
  // difference wraps to a huge value and the range test below catches that as well.
  const size_t added = static_cast<size_t>(index.row() - SourceRowsInFolder());
  if (added >= added_.size()) return {};
  return AddedData(added_[added], index.column(), role);
}

// Roles not answered here give an empty QVariant, so the view uses its defaults.
QVariant FileDialogModel::AddedData(const AddedFile& file, int column, int role) const {
  if (column == kNameColumn) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
      case QFileSystemModel::FileNameRole:
        return file.shown;
      case QFileSystemModel::FilePathRole:
        // The root folder already ends in a slash, and a second one is avoided. The path carries
        // the field text, not the stored bytes.
        return folderPath_.endsWith(QLatin1Char('/')) ? folderPath_ + file.shown
                                                      : folderPath_ + QLatin1Char('/') + file.shown;
      case Qt::DecorationRole:
        // The source model may have no icon provider; the row then goes without an icon.
        if (const QAbstractFileIconProvider* icons = files_->iconProvider())
          return icons->icon(QAbstractFileIconProvider::File);
        return {};
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole && column == kSizeColumn)
    return QVariant::fromValue(Qt::AlignTrailing | Qt::AlignVCenter);
  // From here on only the text of the size, type and date columns is left to give.
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kSizeColumn:
      return QLocale::system().formattedDataSize(file.size);
    case kTypeColumn:
      return TypeOf(file.shown);
    case kDateColumn:
      return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(file.modifiedSecs),
                                        QLocale::ShortFormat);
    default:
      return {};
  }
}

}  // namespace tarnwell::ui
