#include "cli/json_lines.h"

#include <cmath>
#include <cstdio>

#include "cli/measure.h"
#include "platform/utf8.h"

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

// The dump shows a name that is not UTF-8 with U+FFFD for each stray byte;
// its bytes in hex stand beside it.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  if (!platform::IsUtf8(name)) object[key + "_hex"] = HexBytes(name);
}

// The dump escapes C0 itself; DEL and C1 (U+0080 to U+009F, C2 80 to C2 9F
// in UTF-8) would reach a terminal that shows the line as they stand. Only
// strings hold bytes outside printable ASCII, and the dump is valid UTF-8,
// so a C2 there always leads a character.
std::string JsonLine(const nlohmann::json& object) {
  const std::string dumped = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string line;
  line.reserve(dumped.size() + 1);
  for (size_t k = 0; k < dumped.size(); ++k) {
    const unsigned char byte = static_cast<unsigned char>(dumped[k]);
    const unsigned char next =
        k + 1 < dumped.size() ? static_cast<unsigned char>(dumped[k + 1]) : 0;
    if (byte == 0x7F) {
      line += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
      line += escaped;
      ++k;
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line + "\n";
}

}  // namespace tarnwell::cli
