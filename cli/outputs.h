// The files tarnwell-cli writes besides a conversion's destination: pictures
// and reports. They go through the files layer's replacement as a
// destination does: an existing file stands whole until the whole new one
// takes its name, and any early end leaves it as it was, with no stray.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::cli {

// However the two names are spelled (`..`, symbolic or hard links): the
// same device and inode, or the same place once resolved.
bool NamesSameFile(const std::string& a, const std::string& b);

// The usage error when `output`, given to `option` ("--png"), names one of
// the files the run reads or writes; "-" among `reads` is standard input
// and among `writes` standard output, wherever the shell pointed them.
std::optional<std::string> OutputClash(const std::string& option, const std::string& output,
                                       const std::vector<std::string>& reads,
                                       const std::vector<std::string>& writes = {});

// A file replaced whole or not at all.
class OutputFile {
 public:
  // What the file holds, which its messages name.
  enum class Kind { kPicture, kReport };
  OutputFile(std::string name, Kind what) : name_(std::move(name)), what_(what) {}
  ~OutputFile();  // a file never committed is dropped
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False, with Failure() saying why, when it cannot be started.
  bool Open();
  // False once a write failed; the first failure is kept.
  bool Write(const void* bytes, int64_t count);
  // Puts the whole file in place. False when it was not (the old file then
  // stands), or when it was but its durability could not be confirmed.
  bool Commit();
  // Drops what was written; the old file stands as it was.
  void Drop();
  bool IsOpen() const { return handle_ >= 0; }
  const std::string& name() const { return name_; }
  // The line saying what went wrong, without the program's prefix.
  const std::string& Failure() const { return failure_; }

 private:
  void Failed(std::string_view what, int error);
  std::string_view Unwritten() const;
  std::string_view LeftAsItWas() const;

  std::string name_;
  Kind what_;
  int handle_ = -1;
  bool writeFailed_ = false;
  std::string failure_;
};

// Whether the file at `name` starts with the PNG signature.
bool IsPngFile(const std::string& name);

}  // namespace tarnwell::cli
