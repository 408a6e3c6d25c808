// The language of the designed texts tarnwell-cli prints: Japanese as the
// window shows them, or English from the catalogue installed beside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/catalogue.h"

namespace tarnwell::cli {

enum class Language { kJapanese, kEnglish };

// The value of an environment variable, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// As gettext chooses: the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; Japanese when it starts
// with "ja", else English. Whether that locale exists plays no part.
Language LanguageOf(const EnvironmentLookup& lookup);

// Where the English catalogue lies relative to the program at `program`.
std::string CataloguePathFor(const std::string& program);

// `designed` (a text of core/messages.h) in `language`: for English the
// catalogue's translation, the designed text itself where there is none.
std::string_view Localized(std::string_view designed, Language language,
                           const Catalogue* catalogue);

// `designed` in the language of this process's environment.
std::string_view InUserLanguage(std::string_view designed);

}  // namespace tarnwell::cli
