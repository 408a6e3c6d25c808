#include "platform/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace tarnwell::platform {

std::vector<FolderFile> ListRegularFiles(const std::string& folder) {
  std::vector<FolderFile> files;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return files;
  const int dirFd = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    struct stat info {};
    // Follows a link, so that a link to a file lists as that file.
    if (fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({entry->d_name, static_cast<int64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec)});
  }
  return files;
}

}  // namespace tarnwell::platform
