// Path parts with '/' as the separator.
#pragma once

#include <optional>
#include <string>

namespace tarnwell::platform {

// "/a/b/c.wav" -> "/a/b"; "/c.wav" -> "/"; "c.wav" -> "".
std::string ExtractFileDir(const std::string& name);
// "/a/b/c.wav" -> "/a/b/"; "c.wav" -> "".
std::string ExtractFilePath(const std::string& name);
// "/a/b/c.wav" -> "c.wav".
std::string ExtractFileName(const std::string& name);
// The drive part: the empty text before the leading '/' of an absolute path.
// Empty too for a relative path; use IsAbsolutePath to tell them apart.
std::string ExtractFileDrive(const std::string& name);
bool IsAbsolutePath(const std::string& name);

// The stored name of the entry that `path` names (lstat of the path, then the
// entry with the same inode in its parent folder), or nothing when the entry
// does not exist. On case-insensitive file systems this gives the stored
// letter case. Elsewhere it is the name as given (also where several hard
// links in the folder share the inode), and so it is where no entry of the
// folder carries the inode (a mount point). Like the Windows search it
// stands for, a path that ends in '/' names no entry: nothing, the root "/"
// included.
std::optional<std::string> StoredName(const std::string& path);

}  // namespace tarnwell::platform
