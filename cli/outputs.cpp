#include "cli/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

// Where a name leads: the file itself when it exists, else the name in its
// folder as the system resolves it.
std::string PlaceOf(const std::string& name) {
  const std::unique_ptr<char, decltype(&std::free)> whole(realpath(name.c_str(), nullptr),
                                                          &std::free);
  if (whole) return whole.get();
  const std::string dir = platform::ExtractFileDir(name);
  const std::unique_ptr<char, decltype(&std::free)> folder(
      realpath(dir.empty() ? "." : dir.c_str(), nullptr), &std::free);
  return (folder ? std::string(folder.get()) : dir) + "/" + platform::ExtractFileName(name);
}

bool SameId(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file a standard stream was opened on by the shell is the one named.
bool StreamIsFile(int stream, const std::string& name) {
  struct stat a, b;
  return fstat(stream, &a) == 0 && S_ISREG(a.st_mode) && stat(name.c_str(), &b) == 0 &&
         SameId(a, b);
}

std::optional<std::string> ClashWith(const std::string& option, const std::string& output,
                                     const std::string& file, int stream, const char* verb) {
  const std::string named = option + " " + platform::QuotedName(output);
  if (file == "-") {
    if (!StreamIsFile(stream, output)) return std::nullopt;
    return named + " is the file standard " + (stream == STDIN_FILENO ? "input" : "output") + " " +
           verb;
  }
  if (!NamesSameFile(file, output)) return std::nullopt;
  return named + " names " + platform::QuotedName(file) + ", which the run " + verb;
}

}  // namespace

bool NamesSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && SameId(first, second))
    return true;
  return PlaceOf(a) == PlaceOf(b);
}

std::optional<std::string> OutputClash(const std::string& option, const std::string& output,
                                       const std::vector<std::string>& reads,
                                       const std::vector<std::string>& writes) {
  for (const std::string& file : reads) {
    if (auto clash = ClashWith(option, output, file, STDIN_FILENO, "reads")) return clash;
  }
  for (const std::string& file : writes) {
    if (auto clash = ClashWith(option, output, file, STDOUT_FILENO, "writes")) return clash;
  }
  return std::nullopt;
}

OutputFile::~OutputFile() {
  Drop();
}

void OutputFile::Failed(const std::string& step, int error, const std::string& after) {
  failure_ = step + (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : "") + after;
}

bool OutputFile::Open() {
  platform::ClearLastFailure();
  handle_ = platform::FileCreateReplacement(name_, false);
  if (handle_ >= 0) return true;
  Failed("cannot write " + what_ + " " + platform::QuotedName(name_), platform::LastFailure());
  return false;
}

bool OutputFile::Write(const void* bytes, int64_t count) {
  if (handle_ < 0 || writeFailed_) return false;
  if (platform::FileWrite(handle_, bytes, count) == count) return true;
  writeFailed_ = true;
  const std::string shown = platform::QuotedName(name_);
  Failed("cannot write " + what_ + " " + shown, platform::LastFailure(),
         "; " + shown + " was left as it was");
  return false;
}

bool OutputFile::Commit() {
  if (handle_ < 0 || writeFailed_) {
    Drop();
    return false;
  }
  const int handle = handle_;
  handle_ = -1;
  int unconfirmed = 0;
  const std::string shown = platform::QuotedName(name_);
  if (!platform::FileCommit(handle, &unconfirmed)) {
    Failed("cannot write " + what_ + " " + shown, platform::LastFailure(),
           "; " + shown + " was left as it was");
    return false;
  }
  if (unconfirmed == 0) return true;
  Failed(shown + " holds " + what_ + ", but its durability could not be confirmed", unconfirmed);
  return false;
}

void OutputFile::Drop() {
  if (handle_ >= 0) platform::FileClose(handle_);
  handle_ = -1;
}

bool IsPngFile(const std::string& name) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const int handle = platform::FileOpen(name, platform::kOpenRead);
  if (handle < 0) return false;
  unsigned char head[sizeof kSignature];
  const bool png = platform::FileRead(handle, head, sizeof head) == sizeof head &&
                   std::memcmp(head, kSignature, sizeof head) == 0;
  platform::FileClose(handle);
  return png;
}

}  // namespace tarnwell::cli
