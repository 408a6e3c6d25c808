// A test seam for a source that another program writes while it is read:
// the first read of the run appends to the file first.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/syscalls.h"

namespace tarnwell::testing_support {

// Appends to the file at `path` at the first read while it lives.
class AppendingReads {
 public:
  explicit AppendingReads(const std::string& path) {
    path_ = path;
    appended_ = false;
    platform::SystemCalls calls = platform::CurrentSystemCalls();
    calls.read = &Read;
    previous_ = platform::ReplaceSystemCalls(calls);
  }
  ~AppendingReads() { platform::ReplaceSystemCalls(previous_); }

 private:
  static ssize_t Read(int fd, void* buf, size_t count) {
    if (!appended_) {
      appended_ = true;
      const int writer = ::open(path_.c_str(), O_WRONLY | O_APPEND);
      if (writer >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writer, "more", 4);
        ::close(writer);
      }
    }
    return ::read(fd, buf, count);
  }
  static inline std::string path_;
  static inline bool appended_ = false;
  platform::SystemCalls previous_;
};

}  // namespace tarnwell::testing_support
