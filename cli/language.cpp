#include "cli/language.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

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

const Catalogue* EnglishCatalogue() {
  static const std::optional<Catalogue> catalogue =
      Catalogue::Load(CataloguePathFor(RunningProgram()));
  return catalogue ? &*catalogue : nullptr;
}

}  // namespace

Language LanguageOf(const EnvironmentLookup& lookup) {
  return ChosenLocale(lookup).starts_with("ja") ? Language::kJapanese : Language::kEnglish;
}

// The build tree keeps the catalogue at the same place relative to the
// program as an installed tree, so both find it by one rule.
std::string CataloguePathFor(const std::string& program) {
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  return folder + TARNWELL_LOCALE_DIR + "/en/LC_MESSAGES/" + kDomain + ".mo";
}

std::string_view Localized(std::string_view designed, Language language,
                           const Catalogue* catalogue) {
  if (language == Language::kJapanese || !catalogue) return designed;
  const std::optional<std::string_view> translated = catalogue->Find(designed);
  return translated && !translated->empty() ? *translated : designed;
}

std::string_view InUserLanguage(std::string_view designed) {
  static const Language language = LanguageOf(&std::getenv);
  return Localized(designed, language,
                   language == Language::kEnglish ? EnglishCatalogue() : nullptr);
}

}  // namespace tarnwell::cli
