// convert --json: one JSON object per file, on standard output or in the
// --report file, which takes its name whole when the run ends.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/outputs.h"

namespace tarnwell::cli {

class ConvertReport {
 public:
  explicit ConvertReport(const Arguments& args) : args_(args) {}
  // A report never put in place is dropped.
  ConvertReport(const ConvertReport&) = delete;
  ConvertReport& operator=(const ConvertReport&) = delete;

  // Starts the --report file; false, with the reason in `error`, when it
  // cannot be written.
  bool Open(std::string& error);
  // The file's object, as one line; nothing without --json. Any thread.
  void Add(const FileReport& file);
  // With --album: the album's N and figures, in every file's object after.
  void SetAlbum(nlohmann::json album) { album_ = std::move(album); }
  // Puts the --report file in place; false, with the reason in `error`,
  // when a write or the rename failed.
  bool Close(std::string& error);

 private:
  const Arguments& args_;
  std::mutex mutex_;
  std::unique_ptr<OutputFile> file_;  // with --report
  std::optional<nlohmann::json> album_;
};

}  // namespace tarnwell::cli
