// The system calls the file layer uses, behind one seam so that tests can make
// a read fail, a write come up short or a call be interrupted.
#pragma once

#include <sys/types.h>

namespace tarnwell::platform {

struct SystemCalls {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);  // a disk that fails only when the data is written back
  // An unnamed file in `folder` (O_TMPFILE), read and written; a file system
  // without them fails with EOPNOTSUPP, and the result is then named.
  int (*openUnnamed)(const char* folder, mode_t mode);
};

// The calls in force; the real ones unless a test replaced them.
const SystemCalls& CurrentSystemCalls();
// Replaces the calls until the returned previous set is put back. For tests.
SystemCalls ReplaceSystemCalls(const SystemCalls& calls);

}  // namespace tarnwell::platform
