// Files by handle over POSIX. Handles are ints, negative on failure.
//
// While this process holds a file open through FileOpen or FileCreate, nobody
// in the process may delete it or create it anew, and while it writes one,
// nobody may open it either, however its name is spelled: files are
// identified by device and inode, not by name. Two reads share a file.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell::platform {

enum OpenMode { kOpenRead = 0 };
enum SeekOrigin { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens an existing file for reading only; fails if this process writes it,
// for a mode other than kOpenRead, and on a directory.
int FileOpen(const std::string& name, int mode);
// A second handle for reading the regular file that `handle` reads, with a
// position of its own, so that two parts of it can be read at once; the same
// file even when its name has changed since, or it came as standard input.
int FileOpenAgain(int handle);
// Creates the file, or empties an existing one, for reading and writing; fails
// if this process already holds it.
int FileCreate(const std::string& name);
// Starts a file that takes `name`'s place only at FileCommit, so that an
// existing file stands as it was until the result is whole: it is written
// beside the target, unnamed where the file system allows. A symbolic link to
// a regular file keeps the link and has its target replaced; a file with
// other hard links is replaced by name, its other names keeping the old file.
// A device or a FIFO (/dev/stdout, /dev/null) is written as it comes, and a
// file without a name (see CreateUnnamedFile) is emptied and written. Fails
// if this process holds the file at `name`. With `durable` a new file is
// synced too (a replaced one always is). `reader`, a handle of FileOpen, may
// be reading the file at `name` meanwhile: it goes on reading the old file,
// which stays whole until the result takes its name (a conversion in place).
int FileCreateReplacement(const std::string& name, bool durable, int reader = -1);
// Puts the result of FileCreateReplacement in place and closes the handle
// (the other handles are just closed): the old file's permission bits, and
// owner and group where the process may set them, carry over. False, with the
// old file as it was and nothing left behind, when a step before the rename
// fails (a sync, the rename). True once the result holds the name; then
// `unconfirmed` gets the errno of a failed step after it (syncing the
// folder), 0 when the result is known to be on the disk.
// FileClose of such a handle instead drops the result.
bool FileCommit(int handle, int* unconfirmed = nullptr);
// Goes on after interrupted or partial transfers until `count` bytes are moved,
// the file ends or an error occurs. Returns the bytes moved, or -1 on an error.
int64_t FileRead(int handle, void* buffer, int64_t count);
int64_t FileWrite(int handle, const void* buffer, int64_t count);
// At `offset`, leaving the handle's position as it was: what came (a short
// count at the end of the file), or -1 on failure.
int64_t FileReadAt(int handle, void* buffer, int64_t count, int64_t offset);
// Every byte at `offset`, or -1 on failure.
int64_t FileWriteAt(int handle, const void* buffer, int64_t count, int64_t offset);
// Cuts the file (or lengthens it with zeros) to `size` bytes; false on failure.
bool FileTruncate(int handle, int64_t size);
// Returns the new position, or -1 on failure.
int64_t FileSeek(int handle, int64_t offset, int origin);
// True when the handle is on a regular file (not a pipe, FIFO or device).
bool FileIsRegular(int handle);
// Closes a handle from FileOpen or FileCreate; any other number is left alone.
void FileClose(int handle);

// True when `name` leads to a regular file (not a pipe, a FIFO, a device or
// a standard stream).
bool NamesRegularFile(const std::string& name);

// A file without a name in `folder`, read and written through the returned
// descriptor, which is no handle of this layer: it goes when that is closed,
// and a kill leaves nothing. Its name "/proc/self/fd/N" reaches it for
// FileOpen and FileCreateReplacement. -1, with errno set, where the folder
// cannot hold one.
int CreateUnnamedFile(const std::string& folder);

// True for an existing entry that is not a directory (a dangling symbolic
// link included; a link to a directory is a directory).
bool FileExists(const std::string& name);
// Fails on a file this process holds open, on a file without any write
// permission bit (the read-only counterpart), and on anything that is neither
// a regular file nor a symbolic link. A symbolic link is removed itself, not
// its target, and only when it dangles or leads to a regular file; it cannot
// be removed while its target is held.
bool DeleteFile(const std::string& name);
// True when DeleteFile would remove `name`; removes nothing. A file that only
// `reader` holds, for reading, counts as free, as for FileCreateReplacement.
bool FileMayBeDeleted(const std::string& name, int reader = -1);

// Number of handles this process holds through FileOpen/FileCreate.
int OpenHandleCount();

// Lets `name` stand for the standard streams, as "-" does on a command line:
// FileOpen(name) reads standard input and FileCreate(name) writes standard
// output (a pipe, a terminal or a file the shell opened), neither reopened by
// name nor emptied nor ever sought by this layer; FileExists(name) is false
// and DeleteFile(name) fails. The no-sharing rule holds for the files behind
// them. Set once before any file is opened; the window program sets none, so
// that a file called "-" stays a file there.
void NameStandardStreams(const std::string& name);
bool IsStandardStreamName(const std::string& name);

// Lets a read or write that waits on a pipe or a terminal give up: while one
// waits, `stop` is asked every 100 ms, and when it says so the call fails
// with EINTR. Regular files never wait so. Set once, before any file is
// opened; nullptr (the default) waits for good.
void SetStopTest(bool (*stop)());

// Why this thread's last failed call failed: the system's errno, or 0 when
// this layer refused by its own rules (a held file, a read-only file, a
// FIFO not to be deleted). Successful calls leave it as it is.
int LastFailure();
void ClearLastFailure();

}  // namespace tarnwell::platform
