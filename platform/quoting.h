// File names made safe to print: a name is a string of bytes, and its
// control characters would otherwise reach the terminal as commands.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::platform {

// `name` as it is when every character is printable in the locale of
// LC_CTYPE; otherwise quoted as a shell reads it back, in the style of
// coreutils' shell-escape quoting: 'evil'$'\033''].wav'.
std::string QuotedName(std::string_view name);

}  // namespace tarnwell::platform
