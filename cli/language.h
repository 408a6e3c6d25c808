// The language tarnwell-cli speaks: the window's designed texts (Japanese,
// in English from po/en.po) and the program's own texts (English, in
// Japanese from po/ja.po), each looked up in the catalogue of the user's
// language installed beside the program.
#pragma once

#include <functional>
#include <initializer_list>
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

// Where the catalogue of `language` lies relative to the program at `program`.
std::string CataloguePathFor(const std::string& program, Language language);

// The catalogue of the user's language, read once; nullptr where it is missing.
const Catalogue* UserCatalogue();

// `text` as `catalogue` translates it; the text itself where it has none.
std::string_view Localized(std::string_view text, const Catalogue* catalogue);

// `text` (a designed text of core/messages.h, or a text of the program's own
// marked so) in the language of this process's environment.
std::string_view Tr(std::string_view text);

// Marks a text for the catalogue where it is defined; Tr translates it where
// it is shown.
#define N_(text) text

// `format` with each %s replaced by the next of `values`, %N$s by the Nth
// (so that a translation may put them in another order) and %% by %.
std::string Format(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace tarnwell::cli
