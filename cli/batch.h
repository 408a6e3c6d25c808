// What an --out-dir batch checks and prepares before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwell::cli {

// DIR/name of the source's file name.
std::string DestinationIn(const std::string& dir, const std::string& source);

// Names the sources that share a file name, and so one destination in the
// folder; nothing when every name is its own.
std::optional<std::string> NameClash(const std::vector<std::string>& sources);

// Creates `dir` and its missing parents. False, with the reason in `error`,
// when it cannot be made or is not a folder.
bool MakeFolders(const std::string& dir, std::string& error);

}  // namespace tarnwell::cli
