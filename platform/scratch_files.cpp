/*
 * Tries up to two folders, and in each up to two ways to get a nameless file; errno from a failed
 * try decides the next way and at the end reaches the caller.
 */
#include "platform/scratch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace tarnwell::platform {
namespace {

// A file system without unnamed files refuses O_TMPFILE in one of these ways.
bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int OpenIn(const std::string& folder) {
  const int fd = CreateUnnamedFile(folder);
  if (fd >= 0 || !LacksUnnamedFiles(errno)) return fd;
  std::string name = folder + "/.tarnwell-hold-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, so the unlink below removes this very
  // file.
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

int OpenScratchFile() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) {
    const int fd = OpenIn(tmp);
    if (fd >= 0) return fd;
  }
  return OpenIn("/tmp");
}

}  // namespace tarnwell::platform
