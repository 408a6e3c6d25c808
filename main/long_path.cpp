/*
 * Rewrites an absolute path with the names its entries are stored under, walking from the last
 * component to the root; a relative program argument is first joined to the working directory.
 */
#include "main/long_path.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/paths.h"

namespace tarnwell {

std::string ExpandLongPath(std::string head) {
  if (head.empty() || !platform::IsAbsolutePath(head)) return "";
  std::string tail;
  for (;;) {
    const std::optional<std::string> stored = platform::StoredName(head);
    if (!stored) break;
    tail = "/" + *stored + tail;
    head = platform::ExtractFilePath(head);
    // Drops the slash that ExtractFilePath leaves: "/wav/song.wav" gives "/wav/", and "/wav" is
    // the next entry to look up.
    head.pop_back();
    if (head == platform::ExtractFileDrive(head)) break;
  }
  return head + tail;
}

std::string SourcePathFromArgument(const std::string& argument) {
  if (argument.empty() || platform::IsAbsolutePath(argument)) return ExpandLongPath(argument);
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return "";
  std::string absolute = cwd.string();
  if (absolute.back() != '/') absolute += '/';
  return ExpandLongPath(absolute + argument);
}

}  // namespace tarnwell
