/*
 * Guards the names given for extra output files and writes such a file by replacement. OutputClash
 * compares an output with each file the run reads, then with each it writes, and returns a
 * translated message for the first match. An OutputFile goes through Open, Write and Commit in
 * that order; these share one handle, where -1 means nothing is open, and a failed step leaves its
 * reason in failure_. IsPngFile stands apart and looks only at a file's first bytes.
 */
#include "cli/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/language.h"
#include "cli/outcome_words.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/quoting.h"

namespace tarnwell::cli {
namespace {

// Where a name leads: the file itself when it exists, else the name in its
// folder as the system resolves it.
std::string PlaceOf(const std::string& name) {
  // realpath allocates the result itself when given nullptr, hence the free as deleter. It fails
  // for a file that does not exist yet, which is usual for an output: for a new "sub/../a.png"
  // only the folder "sub/.." is then resolved and "a.png" put after it.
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
  // Only a regular file can clash, so a terminal, a pipe or /dev/null on the stream passes even
  // when the output has the same name.
  return fstat(stream, &a) == 0 && S_ISREG(a.st_mode) && stat(name.c_str(), &b) == 0 &&
         SameId(a, b);
}

std::optional<std::string> ClashWith(const std::string& option, const std::string& output,
                                     const std::string& file, int stream, bool reads) {
  const std::string shown = platform::QuotedName(output);
  if (file == "-") {
    if (!StreamIsFile(stream, output)) return std::nullopt;
    return Format(Tr(reads ? N_("%s %s is the file standard input reads")
                           : N_("%s %s is the file standard output writes")),
                  {option, shown});
  }
  if (!NamesSameFile(file, output)) return std::nullopt;
  return Format(Tr(reads ? N_("%s %s names %s, which the run reads")
                         : N_("%s %s names %s, which the run writes")),
                {option, shown, platform::QuotedName(file)});
}

}  // namespace

bool NamesSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // Hard links resolve to different paths and are caught only by device and inode; names of files
  // not yet made have no inode and are caught only by the place below.
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && SameId(first, second))
    return true;
  return PlaceOf(a) == PlaceOf(b);
}

std::optional<std::string> OutputClash(const std::string& option, const std::string& output,
                                       const std::vector<std::string>& reads,
                                       const std::vector<std::string>& writes) {
  for (const std::string& file : reads) {
    if (auto clash = ClashWith(option, output, file, STDIN_FILENO, true)) return clash;
  }
  for (const std::string& file : writes) {
    if (auto clash = ClashWith(option, output, file, STDOUT_FILENO, false)) return clash;
  }
  return std::nullopt;
}

OutputFile::~OutputFile() {
  Drop();
}

// "FILE: what happened[: the system's reason]", without the prefix.
void OutputFile::Failed(std::string_view what, int error) {
  // Callers pass words merely marked with N_, since the translation happens here.
  failure_ = platform::QuotedName(name_) + ": " + WithReason(Tr(what), error);
}

std::string_view OutputFile::Unwritten() const {
  return what_ == Kind::kPicture ? N_("cannot write the picture") : N_("cannot write the report");
}

std::string_view OutputFile::LeftAsItWas() const {
  return what_ == Kind::kPicture ? N_("cannot write the picture; the file was left as it was")
                                 : N_("cannot write the report; the file was left as it was");
}

bool OutputFile::Open() {
  platform::ClearLastFailure();
  handle_ = platform::FileCreateReplacement(name_, false);
  if (handle_ >= 0) return true;
  Failed(Unwritten(), platform::LastFailure());
  return false;
}

bool OutputFile::Write(const void* bytes, int64_t count) {
  // Returning before Failed() is reached keeps the first failure's reason from being overwritten.
  if (handle_ < 0 || writeFailed_) return false;
  // A short write counts as a failure too: 1000 bytes taken of 4096 ends the file.
  if (platform::FileWrite(handle_, bytes, count) == count) return true;
  writeFailed_ = true;
  Failed(LeftAsItWas(), platform::LastFailure());
  return false;
}

bool OutputFile::Commit() {
  if (handle_ < 0 || writeFailed_) {
    Drop();
    return false;
  }
  const int handle = handle_;
  // Given up before the commit, so that whichever way it ends the destructor does not close the
  // same handle again.
  handle_ = -1;
  int unconfirmed = 0;
  if (!platform::FileCommit(handle, &unconfirmed)) {
    Failed(LeftAsItWas(), platform::LastFailure());
    return false;
  }
  // Past this point the new file is already in place, so the words differ from those of a failed
  // commit, and `unconfirmed` itself supplies the system's reason.
  if (unconfirmed == 0) return true;
  Failed(what_ == Kind::kPicture
             ? N_("holds the picture, but its durability could not be confirmed")
             : N_("holds the report, but its durability could not be confirmed"),
         unconfirmed);
  return false;
}

void OutputFile::Drop() {
  // Harmless to repeat, and after Commit, because the handle is then -1. failure_ is kept, so the
  // reason can still be read.
  if (handle_ >= 0) platform::FileClose(handle_);
  handle_ = -1;
}

bool IsPngFile(const std::string& name) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const int handle = platform::FileOpen(name, platform::kOpenRead);
  if (handle < 0) return false;
  unsigned char head[sizeof kSignature];
  // The length is tested first: a file of 5 bytes fills only part of `head`, and the rest must not
  // be compared.
  const bool png = platform::FileRead(handle, head, sizeof head) == sizeof head &&
                   std::memcmp(head, kSignature, sizeof head) == 0;
  platform::FileClose(handle);
  return png;
}

}  // namespace tarnwell::cli
