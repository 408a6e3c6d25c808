// What the JSON reports of measure and convert share: one object per line,
// figures to two decimals, and file names that stay readable when they are
// not UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarnwell::cli {

// Two decimals are more than any figure in decibels means; null for none.
nlohmann::json JsonFigure(const std::optional<double>& value);

// object[key] = name, with U+FFFD for each stray byte of a name that is not
// UTF-8, and then its exact bytes in hexadecimal under key + "_hex".
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);

// The object on one line, ended by '\n'.
std::string JsonLine(const nlohmann::json& object);

}  // namespace tarnwell::cli
