/*
 * Converts paths between file-system bytes, the text shown in a field and the strings Qt's dialog
 * returns, keeping bytes that are not UTF-8. TextFromPath shows each such byte as one private-use
 * code point and PathFromText turns it back, so a round trip gives the same bytes. Where Qt has
 * already put U+FFFD for a byte, the folder is read to find the stored name. StoredPathFromDialog
 * chooses between these two ways for the last component.
 */
#include "main/path_text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace tarnwell::ui {
namespace {

constexpr char32_t kFirstSetAside = 0xF780;  // stands for the byte 0x80
constexpr char32_t kLastSetAside = 0xF7FF;   // stands for the byte 0xFF

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of `bytes` and
// its code point, or 0 when the first byte starts none.
int Utf8Length(std::string_view bytes, char32_t& codePoint) {
  // `bytes` must not be empty; the loop in TextFromPath sees to that.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < static_cast<size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(next)) return 0;
    // Each further byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return 0;
  return length;
}

bool IsSetAside(char32_t codePoint) {
  return codePoint >= kFirstSetAside && codePoint <= kLastSetAside;
}

// Takes bytes from 0x80 up only; 0x83 gives U+F783.
QString SetAsideFor(unsigned char byte) {
  return QString(QChar(static_cast<char16_t>(kFirstSetAside + (byte - 0x80))));
}

// The entries of `folder` whose names Qt decodes to `name`.
std::optional<std::string> StoredEntry(const std::string& folder, const QString& name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()),
                                                closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    if (QFile::decodeName(entry->d_name) != name) continue;
    if (found) return std::nullopt;  // two names look alike: neither is meant for sure
    found = entry->d_name;
  }
  return found;
}

bool EntryExists(const std::string& path) {
  struct stat info {};
  // With lstat, a symbolic link whose target is missing still counts as an entry.
  return lstat(path.c_str(), &info) == 0;
}

bool HasSetAside(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return IsSetAside(c.unicode()); });
}

}  // namespace

QString TextFromPath(std::string_view path) {
  QString text;
  while (!path.empty()) {
    char32_t codePoint = 0;
    const int length = Utf8Length(path, codePoint);
    if (length == 0 || IsSetAside(codePoint)) {
      // Each byte of a set-aside code point's own UTF-8 stands for itself.
      const int bytes = length == 0 ? 1 : length;
      // U+F780 in a real name is EF 9E 80 and becomes U+F7EF U+F79E U+F780. Kept as one character,
      // it would come back as the single byte 0x80.
      for (int i = 0; i < bytes; ++i) text += SetAsideFor(static_cast<unsigned char>(path[i]));
      path.remove_prefix(bytes);
      continue;
    }
    text += QString::fromUcs4(&codePoint, 1);
    path.remove_prefix(length);
  }
  return text;
}

std::string PathFromText(const QString& text) {
  std::string path;
  qsizetype runStart = 0;
  const auto flushRun = [&](qsizetype end) {
    path += text.mid(runStart, end - runStart).toStdString();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (!IsSetAside(unit)) continue;
    flushRun(i);
    // The reverse of SetAsideFor: U+F783 gives 0x80 + 3 = 0x83.
    path += static_cast<char>(0x80 + (unit - kFirstSetAside));
    runStart = i + 1;
  }
  flushRun(text.size());
  return path;
}

std::string StoredPathFromQt(const QString& qtPath) {
  const QStringList components = qtPath.split(QLatin1Char('/'));
  std::string path;
  for (qsizetype i = 0; i < components.size(); ++i) {
    const QString& component = components[i];
    if (i > 0) path += '/';
    const std::string asUtf8 = component.toStdString();
    const bool plain = !component.contains(QChar::ReplacementCharacter);
    std::optional<std::string> stored;
    // `path` already holds the stored bytes of the folders above, so a folder with an undecodable
    // name can itself be opened. The slash just added is cut off, which leaves "" for the root.
    if (!plain && i > 0) stored = StoredEntry(path.substr(0, path.size() - 1), component);
    // Without exactly one match the component keeps its UTF-8 form, U+FFFD included.
    path += stored.value_or(asUtf8);
  }
  return path;
}

}  // namespace tarnwell::ui

namespace tarnwell::ui {

std::string StoredPathFromDialog(const QString& dialogPath) {
  const qsizetype slash = dialogPath.lastIndexOf(QLatin1Char('/'));
  const QString name = dialogPath.mid(slash + 1);
  if (slash < 0 || !HasSetAside(name)) return StoredPathFromQt(dialogPath);
  const std::string folder = StoredPathFromQt(dialogPath.left(slash)) + '/';
  const std::string fromText = folder + PathFromText(name);
  const std::string asUtf8 = folder + name.toStdString();
  // A set-aside code point may stand for a byte or be a character really stored in the name. The
  // byte reading wins unless only the literal name exists, so it is also used for a new file.
  return !EntryExists(fromText) && EntryExists(asUtf8) ? asUtf8 : fromText;
}

}  // namespace tarnwell::ui
