// What the file dialogs list: Qt's file system model, plus the files and
// folders of the folder shown whose names are not UTF-8. Qt leaves those out
// of its listing altogether; here they are listed after Qt's rows under their
// field text (see path_text.h), so that a user can pick them like any other.
//
// Qt cannot name a folder below such a name at all (it decodes the name to
// U+FFFD and finds nothing there), so this model lists one itself, read by
// its bytes: it stands as one more row at the top level, beside Qt's "/",
// for the dialog's views to show as their root.
#pragma once

#include <QIdentityProxyModel>
#include <QPersistentModelIndex>
#include <cstdint>
#include <string>
#include <vector>

class QFileSystemModel;

namespace tarnwell::ui {

class FileDialogModel : public QIdentityProxyModel {
  Q_OBJECT

 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  // Takes only a QFileSystemModel.
  void setSourceModel(QAbstractItemModel* source) override;

  // Whether `index` is one of the rows added to Qt's listing, or one of
  // the rows of the folder listed here.
  bool IsAddedRow(const QModelIndex& index) const;
  // Whether `index` is such a row of a folder.
  bool IsAddedFolder(const QModelIndex& index) const;
  // The stored path of such a row.
  std::string StoredPathOf(const QModelIndex& index) const;

  // Lists the folder of stored path `folder` here, under ListedFolderIndex.
  void ListFolder(const std::string& folder);
  // Takes the folder listed here away (nothing when there is none).
  void StopListingFolder();
  // The stored path of the folder listed here; empty when there is none.
  const std::string& ListedFolder() const { return listed_; }
  QModelIndex ListedFolderIndex() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QMap<int, QVariant> itemData(const QModelIndex& index) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  struct AddedFile {
    std::string name;  // its stored bytes
    QString shown;     // its field text
    int64_t size = 0;
    int64_t modifiedSecs = 0;
    bool folder = false;
    bool operator==(const AddedFile&) const = default;
  };

  // The base class would map an added row's persistent indexes through the
  // source, where it has none, and so drop the selection and the pressed row
  // whenever Qt sorts the folder again (as it does while it reads it).
  void SourceLayoutAboutToChange(const QList<QPersistentModelIndex>& sourceParents,
                                 QAbstractItemModel::LayoutChangeHint hint);
  void SourceLayoutChanged(const QList<QPersistentModelIndex>& sourceParents,
                           QAbstractItemModel::LayoutChangeHint hint);
  QList<QPersistentModelIndex> MapParents(const QList<QPersistentModelIndex>& sourceParents) const;

  // Reads the folder the source model shows again, then ShowPassing.
  void ReadFolder();
  // Shows the files read that pass the source's filters, in the order the
  // view asks for.
  void ShowPassing();
  // The files and folders of `folder` that Qt leaves out of its listing,
  // or all of them.
  static std::vector<AddedFile> EntriesOf(const std::string& folder, bool all);
  // The entries read that pass the source's filters, in the view's order.
  std::vector<AddedFile> Passing(const std::vector<AddedFile>& entries) const;
  // Shows the entries of the listed folder that pass.
  void ShowListedPassing();
  void RemoveListedRows();
  bool IsListedFolder(const QModelIndex& index) const;
  bool IsListedEntry(const QModelIndex& index) const;
  const AddedFile* EntryOf(const QModelIndex& index) const;
  int SourceTopRows() const;
  bool Passes(const AddedFile& file) const;
  void SortAdded(std::vector<AddedFile>& files) const;
  void RemoveAddedRows();
  bool IsFolder(const QModelIndex& proxyIndex) const;
  int SourceRowsInFolder() const;
  QVariant AddedData(const AddedFile& file, const QString& folderText, int column, int role) const;

  QFileSystemModel* files_ = nullptr;
  QPersistentModelIndex folder_;  // of the source model
  QString folderPath_;
  QString readPath_;
  std::vector<AddedFile> unlisted_;  // of readPath_, as read
  std::vector<AddedFile> added_;     // the rows shown
  std::string listed_;               // the folder listed here, if any
  std::vector<AddedFile> listedRead_;
  std::vector<AddedFile> listedShown_;
  // Held over a change of the source's layout.
  struct AddedPlace {
    QModelIndex index;
    int addedRow;  // among the added rows
  };
  QModelIndexList layoutProxy_;
  QList<QPersistentModelIndex> layoutSource_;
  std::vector<AddedPlace> layoutAdded_;

  int sortColumn_ = 0;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace tarnwell::ui
