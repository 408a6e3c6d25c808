#include "platform/replacement.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/syscalls.h"

namespace tarnwell::platform {
namespace {

std::string FolderOf(const std::string& target) {
  const std::string dir = ExtractFileDir(target);
  return dir.empty() ? "." : dir;
}

// A name no one else uses, hidden beside the target, in case the file system
// cannot make an unnamed file (or one must be named before a rename). A long
// target name is cut, at a character's start, so that the hidden name still
// fits NAME_MAX.
std::string HiddenNameBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tarnwell-%d-%u-%lx", static_cast<int>(::getpid()),
                counter++, static_cast<unsigned long>(std::time(nullptr)));
  std::string name = ExtractFileName(target);
  const size_t room = NAME_MAX - 1 - std::strlen(suffix);
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return ExtractFilePath(target) + "." + name + suffix;
}

// The file the result is for: a symbolic link to a regular file keeps the
// link and has its target replaced; anything else is replaced by name.
int FindTarget(const std::string& name, Replacement& replacement) {
  struct stat entry;
  replacement.target = name;
  if (::lstat(name.c_str(), &entry) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(entry.st_mode)) {
    replacement.existed = true;
    replacement.old = entry;
    return 0;
  }
  if (!S_ISLNK(entry.st_mode)) return S_ISDIR(entry.st_mode) ? EISDIR : EEXIST;
  // A dangling link is replaced by name; one to a folder, a device or a
  // FIFO is part of the system and never replaced.
  struct stat target;
  if (::stat(name.c_str(), &target) != 0) return 0;
  if (!S_ISREG(target.st_mode)) return S_ISDIR(target.st_mode) ? EISDIR : EEXIST;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return errno;
  replacement.target = resolved.get();
  replacement.existed = true;
  replacement.old = target;
  return 0;
}

bool CannotMakeUnnamed(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int OpenHidden(Replacement& replacement) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = HiddenNameBeside(replacement.target);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      replacement.tempName = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Linking an unnamed file needs its /proc entry, or CAP_DAC_READ_SEARCH
// for AT_EMPTY_PATH where /proc is not mounted.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Mode first changed after the owner: chown clears the set-user-ID bits.
// Owner and group are kept where the process may set them; elsewhere the
// group alone, or neither, as cp -p does.
void KeepModeAndOwner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)!::fchmod(fd, old.st_mode & 07777);
}

int SyncFolder(const std::string& target) {
  const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int result = CurrentSystemCalls().fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return result;
}

// A name for the result at `target`: a new name is linked straight, unless
// someone made it meanwhile; an existing one is replaced in one rename.
int Place(int fd, const Replacement& replacement) {
  const char* target = replacement.target.c_str();
  if (!replacement.tempName.empty()) {
    return ::rename(replacement.tempName.c_str(), target) == 0 ? 0 : errno;
  }
  if (!replacement.existed) {
    const int linked = LinkUnnamed(fd, replacement.target);
    if (linked != EEXIST) return linked;
  }
  const std::string hidden = HiddenNameBeside(replacement.target);
  if (const int linked = LinkUnnamed(fd, hidden); linked != 0) return linked;
  if (::rename(hidden.c_str(), target) == 0) return 0;
  const int failure = errno;
  ::unlink(hidden.c_str());
  return failure;
}

int Fail(int fd, const Replacement& replacement, int error) {
  Abandon(fd, replacement);
  return error;
}

}  // namespace

int OpenReplacement(const std::string& name, bool durable, Replacement& replacement) {
  replacement = Replacement{};
  replacement.durable = durable;
  // What creating the name would refuse is refused now, not at the rename.
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (ExtractFileName(name).size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (const int failure = FindTarget(name, replacement); failure != 0) {
    errno = failure;
    return -1;
  }
  const int fd = CurrentSystemCalls().openUnnamed(FolderOf(replacement.target).c_str(), 0666);
  if (fd >= 0 || !CannotMakeUnnamed(errno)) return fd;
  return OpenHidden(replacement);
}

// A file with other hard links is replaced by name like any other: its
// other names keep the old file, which nothing ever writes in place.
int PutInPlace(int fd, const Replacement& replacement, int& unconfirmed) {
  unconfirmed = 0;
  const bool sync = replacement.existed || replacement.durable;
  if (replacement.existed) KeepModeAndOwner(fd, replacement.old);
  if (sync && CurrentSystemCalls().fsync(fd) != 0) return Fail(fd, replacement, errno);
  if (const int failure = Place(fd, replacement); failure != 0)
    return Fail(fd, replacement, failure);
  // The result holds the name from here on: what fails now cannot give the
  // old file back, only leave the result's durability unconfirmed.
  unconfirmed = sync ? SyncFolder(replacement.target) : 0;
  if (::close(fd) == 0) return 0;
  const int closing = errno;
  // A new file's last chance to report a deferred write error; the name goes
  // with it, so that a failure leaves no half-written file behind.
  if (replacement.existed) {
    if (unconfirmed == 0) unconfirmed = closing;
    return 0;
  }
  ::unlink(replacement.target.c_str());
  unconfirmed = 0;
  return closing;
}

void Abandon(int fd, const Replacement& replacement) {
  ::close(fd);
  if (!replacement.tempName.empty()) ::unlink(replacement.tempName.c_str());
}

}  // namespace tarnwell::platform
