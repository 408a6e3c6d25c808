// A compiled message catalogue (a GNU .mo file) read without the C library:
// its gettext ignores the user's language under the C locale and needs the
// locale generated, neither of which a terminal program can count on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwell::cli {

class Catalogue {
 public:
  // The catalogue in `bytes`; nothing for bytes that are no whole .mo file.
  static std::optional<Catalogue> Parse(std::string_view bytes);
  // The catalogue in the file at `path`; nothing when it is missing or
  // broken, or larger than kLargestFile: a program's texts take a few KiB,
  // and a file of gigabytes in their place would cost as much memory.
  static std::optional<Catalogue> Load(const std::string& path);
  static constexpr size_t kLargestFile = size_t{4} << 20;

  // The translation of `original`; nothing when the catalogue has none.
  std::optional<std::string_view> Find(std::string_view original) const;
  size_t Size() const { return translations_.size(); }

 private:
  std::unordered_map<std::string, std::string> translations_;
};

}  // namespace tarnwell::cli
