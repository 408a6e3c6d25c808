// Folders whose names Qt cannot decode (a Shift-JIS folder from a Windows
// archive): Qt turns such a name into U+FFFD and then finds no such folder.
// The dialogs reach one through a path Qt can take, /proc/self/fd/N, the
// link the system keeps for a handle the program holds open on the folder.
#pragma once

#include <QString>
#include <map>
#include <string>

namespace tarnwell::ui {

class ForeignFolders {
 public:
  ForeignFolders() = default;
  ~ForeignFolders();
  ForeignFolders(const ForeignFolders&) = delete;
  ForeignFolders& operator=(const ForeignFolders&) = delete;

  // A path the dialog can open for the folder of path `bytes`: the path
  // itself where Qt keeps its bytes, else the folder's link; the nearest
  // folder above it that can be opened where it cannot.
  QString DialogPathOf(std::string bytes);

  // The folder whose link `path` is, or "" when it is none held here.
  std::string FolderOfLink(const QString& path) const;

 private:
  std::map<std::string, int> handles_;  // by the folder's bytes
};

}  // namespace tarnwell::ui
