// The long form of a path: every component below the root takes the name
// under which its entry is stored (its stored letter case on case-insensitive
// file systems, its long name where it was given by an 8.3 alias).
#pragma once

#include <string>

namespace tarnwell {

// From the last component towards the root, each component is replaced by its
// entry's stored name. The first component that names no entry ends the
// expansion: it and everything before it stay as given, so a path to a missing
// file, or one that ends in '/', comes back unchanged. The root is never looked
// up. An empty or relative path gives "".
std::string ExpandLongPath(std::string path);

// The source path for the program's first argument: a relative one is first
// made absolute against the working directory, then the path is expanded.
std::string SourcePathFromArgument(const std::string& argument);

}  // namespace tarnwell
