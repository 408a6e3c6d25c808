#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replacement.h"
#include "platform/syscalls.h"

namespace tarnwell::platform {

bool AwaitReady(int handle, short events);

namespace {

int OpenUnnamed(const char* folder, mode_t mode) {
  return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

SystemCalls g_calls = {::read, ::write, ::fsync, OpenUnnamed};

std::string g_standardStreamName;  // empty: no name stands for them
bool (*g_stop)() = nullptr;
thread_local int t_lastFailure = 0;

// Records why a call failed (0: refused by this layer's own rules).
int Failed(int error) {
  t_lastFailure = error;
  return -1;
}

bool Refused(int error) {
  Failed(error);
  return false;
}

// A file is the same file however its name is spelled: device and inode.
using FileId = std::pair<dev_t, ino_t>;

FileId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// What a handle is on, and whether it writes there: a file may be read
// through several handles at once, but one being written is held whole.
struct Held {
  FileId id;
  bool writing = false;
  std::unique_ptr<Replacement> replacement;  // for FileCreateReplacement's handles
  bool alwaysReady = false;                  // a regular file, which never makes a read wait
};

// The handles this process holds, with the file each one is on. One lock
// covers each whole create or delete, so that its test of the registry and
// its action on the file system are one step for the other threads; an open
// for reading takes it for its tests before and after the open.
class Registry {
 public:
  std::mutex& mutex() { return mutex_; }
  // `except` is a handle left out of the test.
  bool Holds(const FileId& id, int except = -1) const { return Any(id, false, except); }
  bool Writes(const FileId& id) const { return Any(id, true); }
  void Add(int handle, Held held) { handles_[handle] = std::move(held); }
  // Gives the handle up; nothing when it is not ours.
  std::optional<Held> Take(int handle) {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return std::nullopt;
    Held held = std::move(found->second);
    handles_.erase(found);
    return held;
  }
  int Count() const { return static_cast<int>(handles_.size()); }
  bool AlwaysReady(int handle) const {
    const auto found = handles_.find(handle);
    return found != handles_.end() && found->second.alwaysReady;
  }

 private:
  bool Any(const FileId& id, bool writingOnly, int except = -1) const {
    for (const auto& [handle, held] : handles_) {
      if (handle == except && !held.writing) continue;
      if (held.id == id && (held.writing || !writingOnly)) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::map<int, Held> handles_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// How a handle uses its file: reads share it, a write holds it whole.
enum class Use { kRead, kWrite, kWriteEmptied };

// True when `name`, with its links followed, is a file this process holds
// (for `use` kRead: holds for writing) through another handle than `reader`.
bool NameIsHeld(const Registry& registry, const std::string& name, Use use = Use::kWrite,
                int reader = -1) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  return use == Use::kRead ? registry.Writes(IdOf(st)) : registry.Holds(IdOf(st), reader);
}

int Register(Registry& registry, int fd, Use use, std::unique_ptr<Replacement> replacement = {});

// Opens with `flags`, then checks the file actually opened against the
// registry (the name may have changed since it was tested) and registers it.
// Refuses directories, as opening a file does on Windows.
int OpenAndRegister(Registry& registry, const std::string& name, int flags, Use use) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(errno);
  return Register(registry, fd, use);
}

// Why the file behind `fd` may not be taken for `use`, or -1 when it may.
int RefusalOf(const Registry& registry, int fd, Use use, struct stat& st) {
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  const bool held = use == Use::kRead ? registry.Writes(IdOf(st)) : registry.Holds(IdOf(st));
  if (held) return 0;
  // Emptied only now that the file is known not to be one we hold, and only
  // when it holds anything: ext4 writes back a file truncated to 0 in full
  // when it is closed, which a file just created has no need of.
  const bool empties = use == Use::kWriteEmptied && S_ISREG(st.st_mode) && st.st_size != 0;
  if (empties && ::ftruncate(fd, 0) != 0) return errno;
  return -1;
}

// Takes over an open descriptor `fd` as a handle, as OpenAndRegister does
// after its open; a file in use is refused and `fd` closed.
int Register(Registry& registry, int fd, Use use, std::unique_ptr<Replacement> replacement) {
  struct stat st;
  const int failure = RefusalOf(registry, fd, use, st);
  if (failure < 0) {
    registry.Add(fd,
                 Held{IdOf(st), use != Use::kRead, std::move(replacement), S_ISREG(st.st_mode)});
    return fd;
  }
  if (replacement) {
    Abandon(fd, *replacement);
  } else {
    ::close(fd);
  }
  return Failed(failure);
}

// A handle of its own on a standard stream, so that FileClose leaves the
// stream itself open.
int AdoptStandardStream(Registry& registry, int stream, Use use) {
  const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Failed(errno);
  return Register(registry, fd, use);
}

// A link goes only when it dangles or leads to a regular file: one to a
// device, a FIFO or a folder (as /dev/stdout is) is part of the system.
bool LinkMayGo(const std::string& name) {
  struct stat target;
  if (::stat(name.c_str(), &target) == 0) return S_ISREG(target.st_mode);
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
}

// A FIFO's open waits for a writer, for good: under a stop test it is
// opened without waiting and waited on by poll instead, which hears the stop
// test. A FIFO opened so reports neither data nor a hang-up until a writer
// has come, and then reads as one opened the usual way.
int OpenFifoHearingStop(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!AwaitReady(fd, POLLIN)) {
    ::close(fd);
    errno = EINTR;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int OpenForReading(const std::string& name) {
  struct stat st;
  if (g_stop != nullptr && ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
    return OpenFifoHearingStop(name);
  return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

const SystemCalls& CurrentSystemCalls() {
  return g_calls;
}

SystemCalls ReplaceSystemCalls(const SystemCalls& calls) {
  const SystemCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

int FileOpen(const std::string& name, int mode) {
  if (mode != kOpenRead) return Failed(EINVAL);
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex());
    if (IsStandardStreamName(name)) return AdoptStandardStream(registry, STDIN_FILENO, Use::kRead);
    if (NameIsHeld(registry, name, Use::kRead)) return Failed(0);
  }
  // Opened without the lock: a FIFO's open waits for its writer, and the
  // other threads' opens must not wait with it. Reading changes nothing on
  // disk, and the file actually opened is checked against the registry
  // under the lock, so a file another thread took meanwhile is still refused.
  const int fd = OpenForReading(name);
  if (fd < 0) return Failed(errno);
  std::lock_guard lock(registry.mutex());
  return Register(registry, fd, Use::kRead);
}

int FileOpenAgain(int handle) {
  if (!FileIsRegular(handle)) return Failed(EINVAL);
  // Through the process's own descriptor table, which names the open file
  // itself rather than whatever its path names now.
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  return Register(registry, fd, Use::kRead);
}

int FileCreate(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  if (IsStandardStreamName(name)) return AdoptStandardStream(registry, STDOUT_FILENO, Use::kWrite);
  if (NameIsHeld(registry, name)) return Failed(0);
  // No O_TRUNC: a held file reached by a name that changed in between must
  // not be emptied before the check on the opened file.
  return OpenAndRegister(registry, name, O_RDWR | O_CREAT, Use::kWriteEmptied);
}

namespace {

// A device or a FIFO holds no file to lose; it takes what is written as it
// comes. Nor does a file without a name (reached through /proc/self/fd),
// which is emptied and written anew.
std::optional<Use> StreamUse(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return Use::kWrite;
  if (S_ISREG(st.st_mode) && st.st_nlink == 0) return Use::kWriteEmptied;
  return std::nullopt;
}

// Opened without the lock: a FIFO's open waits for its reader.
int OpenStream(Registry& registry, const std::string& name, Use use) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  std::lock_guard lock(registry.mutex());
  return Register(registry, fd, use);
}

}  // namespace

// The result is a new file, so a reader of the old one is never disturbed.
int FileCreateReplacement(const std::string& name, bool durable, int reader) {
  Registry& registry = TheRegistry();
  if (IsStandardStreamName(name)) {
    std::lock_guard lock(registry.mutex());
    return AdoptStandardStream(registry, STDOUT_FILENO, Use::kWrite);
  }
  if (const std::optional<Use> use = StreamUse(name)) return OpenStream(registry, name, *use);
  std::lock_guard lock(registry.mutex());
  if (NameIsHeld(registry, name, Use::kWrite, reader)) return Failed(0);
  auto replacement = std::make_unique<Replacement>();
  const int fd = OpenReplacement(name, durable, *replacement);
  if (fd < 0) return Failed(errno);
  return Register(registry, fd, Use::kWrite, std::move(replacement));
}

bool FileCommit(int handle, int* unconfirmed) {
  if (unconfirmed) *unconfirmed = 0;
  std::optional<Held> held;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex());
    held = registry.Take(handle);
  }
  if (!held) return Refused(EBADF);
  // Syncing may take a while; the other threads' opens need not wait for it.
  if (!held->replacement) return ::close(handle) == 0 || Refused(errno);
  int unsynced = 0;
  const int failure = PutInPlace(handle, *held->replacement, unsynced);
  if (unconfirmed) *unconfirmed = unsynced;
  return failure == 0 || Refused(failure);
}

// False when the stop test said so while `handle` was not yet ready for
// `events`; a descriptor that poll cannot wait on is taken as ready.
bool AwaitReady(int handle, short events) {
  if (g_stop == nullptr) return true;
  // A poll for each block of a regular file would cost a system call for nothing.
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex());
    if (registry.AlwaysReady(handle)) return true;
  }
  pollfd watched = {handle, events, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (g_stop()) return false;
  }
}

int64_t FileRead(int handle, void* buffer, int64_t count) {
  if (count < 0) return Failed(EINVAL);
  auto* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (!AwaitReady(handle, POLLIN)) return Failed(EINTR);
    const ssize_t n =
        CurrentSystemCalls().read(handle, bytes + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    if (n == 0) break;  // The end of the file.
    done += n;
  }
  return done;
}

int64_t FileWrite(int handle, const void* buffer, int64_t count) {
  if (count < 0) return Failed(EINVAL);
  const auto* bytes = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (!AwaitReady(handle, POLLOUT)) return Failed(EINTR);
    const ssize_t n =
        CurrentSystemCalls().write(handle, bytes + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    // A write that moves nothing would never end the loop; treat it as failure.
    if (n == 0) {
      errno = EIO;
      return Failed(EIO);
    }
    done += n;
  }
  return done;
}

int64_t FileReadAt(int handle, void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) return Failed(EINVAL);
  auto* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(handle, bytes + done, static_cast<size_t>(count - done),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t FileWriteAt(int handle, const void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) return Failed(EINVAL);
  const auto* bytes = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(handle, bytes + done, static_cast<size_t>(count - done),
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    if (n == 0) return Failed(EIO);
    done += n;
  }
  return done;
}

int64_t FileSeek(int handle, int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return Failed(EINVAL);
  }
  const off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
  return position < 0 ? Failed(errno) : static_cast<int64_t>(position);
}

bool FileTruncate(int handle, int64_t size) {
  if (size < 0) return Refused(EINVAL);
  for (;;) {
    if (::ftruncate(handle, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return Refused(errno);
  }
}

bool FileIsRegular(int handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

void FileClose(int handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  // Only our own handles: closing a stray number could close someone else's file.
  const std::optional<Held> held = registry.Take(handle);
  if (!held) return;
  if (held->replacement) {
    Abandon(handle, *held->replacement);
    return;
  }
  // Don't retry close in case of EINTR: the descriptor is gone either way.
  ::close(handle);
}

bool NamesRegularFile(const std::string& name) {
  if (IsStandardStreamName(name)) return false;
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int CreateUnnamedFile(const std::string& folder) {
  return CurrentSystemCalls().openUnnamed(folder.c_str(), 0600);
}

bool FileExists(const std::string& name) {
  if (IsStandardStreamName(name)) return false;
  struct stat st;
  // A file without a name is in no folder, and so stands in no one's way.
  if (::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && st.st_nlink > 0;
  // A dangling symbolic link is an existing entry too.
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// DeleteFile's tests, under the registry's lock.
bool MayBeDeleted(const Registry& registry, const std::string& name, int reader = -1) {
  if (IsStandardStreamName(name)) return Refused(0);
  struct stat entry;
  if (::lstat(name.c_str(), &entry) != 0) return Refused(errno);
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return Refused(0);
  if (S_ISLNK(entry.st_mode) && !LinkMayGo(name)) return Refused(0);
  // The read-only counterpart; checked on the bits because root passes EACCES.
  if (S_ISREG(entry.st_mode) && (entry.st_mode & 0222) == 0) return Refused(EACCES);
  // Neither the entry itself nor, through a link, the file it leads to may be held.
  if (registry.Holds(IdOf(entry), reader) || NameIsHeld(registry, name, Use::kWrite, reader))
    return Refused(0);
  return true;
}

}  // namespace

bool FileMayBeDeleted(const std::string& name, int reader) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  return MayBeDeleted(registry, name, reader);
}

bool DeleteFile(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  if (!MayBeDeleted(registry, name)) return false;
  return ::unlink(name.c_str()) == 0 || Refused(errno);
}

void SetStopTest(bool (*stop)()) {
  g_stop = stop;
}

void NameStandardStreams(const std::string& name) {
  g_standardStreamName = name;
}

bool IsStandardStreamName(const std::string& name) {
  return !g_standardStreamName.empty() && name == g_standardStreamName;
}

int LastFailure() {
  return t_lastFailure;
}

void ClearLastFailure() {
  t_lastFailure = 0;
}

int OpenHandleCount() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex());
  return registry.Count();
}

}  // namespace tarnwell::platform
