// The plain files and the folders a folder holds, read by name as bytes, for
// listings that must show every name whatever its encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell::platform {

struct FolderFile {
  std::string name;          // the stored bytes of the entry's name
  int64_t size = 0;          // in bytes, of the file a link leads to
  int64_t modifiedSecs = 0;  // last change of the contents, seconds since 1970
};

// The regular files in `folder` and the symbolic links that lead to one, in
// the order the folder gives them; nothing when it cannot be read.
std::vector<FolderFile> ListRegularFiles(const std::string& folder);

// The folders in `folder` ("." and ".." aside) and the symbolic links that
// lead to one, in the order the folder gives them (size 0); nothing when it
// cannot be read.
std::vector<FolderFile> ListFolders(const std::string& folder);

}  // namespace tarnwell::platform
