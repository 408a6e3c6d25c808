#include "platform/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace tarnwell::platform {

namespace {

// The entries of `folder` whose kind, a link followed, is `kind`.
std::vector<FolderFile> ListOfKind(const std::string& folder, mode_t kind) {
  std::vector<FolderFile> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return entries;
  const int dirFd = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Follows a link, so that a link to a file lists as that file.
    if (fstatat(dirFd, entry->d_name, &info, 0) != 0 || (info.st_mode & S_IFMT) != kind) continue;
    const int64_t size = kind == S_IFREG ? static_cast<int64_t>(info.st_size) : 0;
    entries.push_back({entry->d_name, size, static_cast<int64_t>(info.st_mtim.tv_sec)});
  }
  return entries;
}

}  // namespace

std::vector<FolderFile> ListRegularFiles(const std::string& folder) {
  return ListOfKind(folder, S_IFREG);
}

std::vector<FolderFile> ListFolders(const std::string& folder) {
  return ListOfKind(folder, S_IFDIR);
}

}  // namespace tarnwell::platform
