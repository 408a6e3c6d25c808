#include "cli/batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/paths.h"

namespace tarnwell::cli {

std::string DestinationIn(const std::string& dir, const std::string& source) {
  const bool endsWithSlash = !dir.empty() && dir.back() == '/';
  return dir + (endsWithSlash ? "" : "/") + platform::ExtractFileName(source);
}

std::optional<std::string> NameClash(const std::vector<std::string>& sources) {
  std::map<std::string, std::vector<const std::string*>> byName;
  std::vector<std::string> namesInOrder;
  for (const std::string& source : sources) {
    auto& group = byName[platform::ExtractFileName(source)];
    if (group.size() == 1) namesInOrder.push_back(platform::ExtractFileName(source));
    group.push_back(&source);
  }
  if (namesInOrder.empty()) return std::nullopt;
  std::string text = "sources with the same file name would overwrite each other:";
  for (const std::string& name : namesInOrder) {
    text += "\n ";
    for (const std::string* source : byName[name]) text += " " + *source;
  }
  return text;
}

bool MakeFolders(const std::string& dir, std::string& error) {
  int failure = 0;
  // Each parent in turn, as mkdir -p does; those already there are passed.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    if (mkdir(dir.substr(0, end).c_str(), 0777) != 0 && errno != EEXIST) {
      failure = errno;
      break;
    }
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    failure = ENOTDIR;
  } else if (failure == 0) {
    failure = errno;
  }
  error = "cannot create the folder " + dir + " (" + std::strerror(failure) + ")";
  return false;
}

}  // namespace tarnwell::cli
