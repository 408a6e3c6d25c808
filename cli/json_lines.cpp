/*
 * Helpers that turn figures, file names and whole objects into JSON that can be written one object
 * per line.
 */
#include "cli/json_lines.h"

#include <cmath>
#include <cstdio>

#include "cli/measure.h"

namespace tarnwell::cli {
namespace {

std::string HexBytes(const std::string& text) {
  std::string hex;
  // Unsigned, or a byte such as 0xe9 could sign-extend and print as "ff".
  for (const unsigned char byte : text) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace

nlohmann::json JsonFigure(const std::optional<double>& value) {
  if (!value) return nullptr;
  return std::round(*value * 100) / 100;
}

void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  if (!IsUtf8(name)) object[key + "_hex"] = HexBytes(name);
}

std::string JsonLine(const nlohmann::json& object) {
  // Without the replace handler, dump would throw on a name that is not UTF-8.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tarnwell::cli
