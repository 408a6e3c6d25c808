// A result written beside the file it is meant for and put in that file's
// place only when it is whole, so that an early end never costs the old file.
// The file layer's handles use it; nothing here knows of them.
#pragma once

#include <string>

#include <sys/stat.h>

namespace tarnwell::platform {

struct Replacement {
  std::string target;    // the name the result takes (a link's target for a link)
  std::string tempName;  // empty while the result has no name (O_TMPFILE)
  bool existed = false;  // a file stands at `target` and is replaced
  struct stat old = {};  // that file, whose mode, owner and links are kept
  bool durable = false;  // sync a new file too, not only a replaced one
};

// Decides where the result of writing `name` goes and opens it there, unnamed
// where the file system allows; the descriptor, or -1 with errno set.
int OpenReplacement(const std::string& name, bool durable, Replacement& replacement);
// Syncs as the replacement needs, gives the result the old file's mode and
// owner and puts it in place by name; closes `fd` either way. 0, or the errno
// of the step that failed: the old file then stands as it was and no
// temporary is left. After 0, `unconfirmed` is the errno of a failed step
// after the rename (syncing the folder), 0 when the result is known durable.
int PutInPlace(int fd, const Replacement& replacement, int& unconfirmed);
// Closes `fd` and removes the result.
void Abandon(int fd, const Replacement& replacement);

}  // namespace tarnwell::platform
