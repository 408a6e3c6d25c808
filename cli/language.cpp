#include "cli/language.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tarnwell::cli {
namespace {

constexpr char kDomain[] = "tarnwell-cli";

std::string_view ChosenLocale(const EnvironmentLookup& lookup) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(name);
    if (!value || *value == '\0') continue;
    const std::string_view chosen(value);
    // LANGUAGE lists languages by preference; the first is the one asked for.
    if (std::string_view(name) == "LANGUAGE") return chosen.substr(0, chosen.find(':'));
    return chosen;
  }
  return "";
}

std::string RunningProgram() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

// The C library's gettext would need the user's locale generated and ignores
// LANGUAGE under the C locale; the catalogue is read here instead, so that the
// language is the one asked for on any system.
const Catalogue* UserCatalogue() {
  static const std::optional<Catalogue> catalogue =
      Catalogue::Load(CataloguePathFor(RunningProgram(), LanguageOf(&std::getenv)));
  return catalogue ? &*catalogue : nullptr;
}

Language LanguageOf(const EnvironmentLookup& lookup) {
  return ChosenLocale(lookup).starts_with("ja") ? Language::kJapanese : Language::kEnglish;
}

// The build tree keeps the catalogues at the same place relative to the
// program as an installed tree, so both find them by one rule.
std::string CataloguePathFor(const std::string& program, Language language) {
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  const char* name = language == Language::kJapanese ? "ja" : "en";
  return folder + TARNWELL_LOCALE_DIR + "/" + name + "/LC_MESSAGES/" + kDomain + ".mo";
}

std::string_view Localized(std::string_view text, const Catalogue* catalogue) {
  if (!catalogue) return text;
  const std::optional<std::string_view> translated = catalogue->Find(text);
  return translated && !translated->empty() ? *translated : text;
}

std::string_view Tr(std::string_view text) {
  return Localized(text, UserCatalogue());
}

std::string Format(std::string_view format, std::initializer_list<std::string_view> values) {
  const std::vector<std::string_view> given(values);
  std::string text;
  size_t next = 0;
  for (size_t k = 0; k < format.size(); ++k) {
    if (format[k] != '%' || k + 1 == format.size()) {
      text += format[k];
      continue;
    }
    if (format[k + 1] == '%') {
      text += '%';
      ++k;
      continue;
    }
    size_t index = next;
    size_t end = k + 1;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
    if (end > k + 1 && end < format.size() && format[end] == '$') {
      index = std::strtoul(std::string(format.substr(k + 1, end - k - 1)).c_str(), nullptr, 10) - 1;
      ++end;
    } else {
      end = k + 1;
      ++next;
    }
    if (end < format.size() && format[end] == 's' && index < given.size()) {
      text += given[index];
      k = end;
    } else {
      text += format[k];
    }
  }
  return text;
}

}  // namespace tarnwell::cli
