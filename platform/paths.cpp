#include "platform/paths.h"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwell::platform {

std::string ExtractFileDir(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return "";
  // The classic rule: the separator goes unless it is the first character or
  // follows another separator.
  if (slash > 0 && name[slash - 1] != '/') return name.substr(0, slash);
  return name.substr(0, slash + 1);
}

std::string ExtractFilePath(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ExtractFileDrive(const std::string&) {
  return "";
}

bool IsAbsolutePath(const std::string& name) {
  return !name.empty() && name[0] == '/';
}

std::optional<std::string> StoredName(const std::string& path) {
  const std::string given = ExtractFileName(path);
  // Like the search it stands for, a path that ends in a separator (the root
  // among them) names no entry.
  if (given.empty()) return std::nullopt;
  struct stat target;
  if (::lstat(path.c_str(), &target) != 0) return std::nullopt;

  std::string folder = ExtractFileDir(path);
  if (folder.empty()) folder = ".";
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return given;
  const auto same_entry = [&](const char* entry) {
    struct stat st;
    return ::fstatat(::dirfd(dir.get()), entry, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == target.st_dev && st.st_ino == target.st_ino;
  };
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_ino != target.st_ino || !same_entry(entry->d_name)) continue;
    // Of several hard links in one folder, the one the path names.
    if (given == entry->d_name) return given;
    if (!found) found = entry->d_name;
  }
  // No entry of the folder carries the inode (a mount point): the name as given.
  if (found) return found;
  return given;
}

}  // namespace tarnwell::platform
