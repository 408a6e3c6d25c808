/*
 * Turns a file name into text that can be printed without its control bytes taking effect. The
 * name is first scanned whole and returned untouched if every character prints. Otherwise a second
 * pass walks it character by character, switching between '...' for printable runs and $'...' for
 * escaped bytes.
 */
#include "platform/quoting.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace tarnwell::platform {
namespace {

// The length of the printable character at the start of `rest`, or 0 when
// that byte is a control character or starts no valid character.
size_t PrintableLength(std::string_view rest) {
  std::mbstate_t state = {};
  wchar_t wide = 0;
  // An invalid or cut-off sequence gives (size_t)-1 or -2, both larger than the size of `rest`,
  // and a NUL gives 0, so the range test below rejects them all.
  const size_t length = std::mbrtowc(&wide, rest.data(), rest.size(), &state);
  if (length == 0 || length > rest.size() || !std::iswprint(static_cast<wint_t>(wide))) return 0;
  return length;
}

std::string Escaped(unsigned char byte) {
  switch (byte) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  char octal[8];
  // Byte 0x1B becomes \033; being unsigned, bytes from 0x80 up also stay at three digits.
  std::snprintf(octal, sizeof octal, "\\%03o", byte);
  return octal;
}

bool AllPrintable(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    const size_t length = PrintableLength(name.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::string QuotedName(std::string_view name) {
  if (AllPrintable(name)) return std::string(name);
  std::string quoted;
  bool inPlain = false;    // inside '...'
  bool inEscaped = false;  // inside $'...'
  for (size_t at = 0; at < name.size();) {
    const size_t length = PrintableLength(name.substr(at));
    if (length == 0) {
      if (inPlain) quoted += '\'';
      if (!inEscaped) quoted += "$'";
      inPlain = false;
      inEscaped = true;
      quoted += Escaped(static_cast<unsigned char>(name[at++]));
      continue;
    }
    if (inEscaped) quoted += '\'';
    if (!inPlain) quoted += '\'';
    inEscaped = false;
    inPlain = true;
    const std::string_view character = name.substr(at, length);
    // A single quote cannot stand inside '...', so it closes the run, adds \' and opens the run
    // again.
    quoted += character == "'" ? "'\\''" : std::string(character);
    at += length;
  }
  if (inPlain || inEscaped) quoted += '\'';
  return quoted;
}

}  // namespace tarnwell::platform
