#include "main/path_text.h"

#include "main/cp932.h"
#include "platform/utf8.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace tarnwell::ui {
namespace {

constexpr char32_t kFirstSetAside = 0xF780;  // stands for the byte 0x80
constexpr char32_t kLastSetAside = 0xF7FF;   // stands for the byte 0xFF

// The length of the well-formed UTF-8 character at the start of `bytes` and
// its code point, or 0 when the first byte starts none.
int Utf8Length(std::string_view bytes, char32_t& codePoint) {
  const platform::Utf8Sequence sequence = platform::DecodeUtf8(bytes, 0);
  if (sequence.kind != platform::Utf8Kind::kValid) return 0;
  codePoint = sequence.code;
  return static_cast<int>(sequence.length);
}

bool IsSetAside(char32_t codePoint) {
  return codePoint >= kFirstSetAside && codePoint <= kLastSetAside;
}

// A code page 932 character is shown followed by one of these, invisible,
// which says which of its byte forms the name holds (TAG DIGIT ZERO for the
// first).
constexpr char32_t kFirstSpellingTag = 0xE0030;
constexpr int kSpellingTags = 10;

bool IsSpellingTag(char32_t codePoint) {
  return codePoint >= kFirstSpellingTag && codePoint < kFirstSpellingTag + kSpellingTags;
}

// The code points that stand for bytes in the field text. A UTF-8 name that
// holds one itself shows that one's bytes set aside.
bool StandsForBytes(char32_t codePoint) {
  return IsSetAside(codePoint) || IsSpellingTag(codePoint);
}

// The code point of `text` at `i` and the UTF-16 units it takes.
char32_t CodePointAt(const QString& text, qsizetype i, int& units) {
  const QChar first = text[i];
  if (first.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
    units = 2;
    return QChar::surrogateToUcs4(first, text[i + 1]);
  }
  units = 1;
  return first.unicode();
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

bool HasCodePointsForBytes(const QString& text) {
  const QList<uint> codePoints = text.toUcs4();
  return std::any_of(codePoints.begin(), codePoints.end(), StandsForBytes);
}

// A name that is valid code page 932 and not UTF-8 (a Shift-JIS name from
// Windows), each character beyond ASCII followed by its spelling tag.
std::optional<QString> Cp932Text(std::string_view name) {
  QString text;
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    if (byte < 0x80) {
      text += QChar(byte);
      name.remove_prefix(1);
      continue;
    }
    const std::optional<cp932::Character> character = cp932::DecodeNonAscii(name);
    if (!character || StandsForBytes(character->codePoint) || character->spelling >= kSpellingTags)
      return std::nullopt;
    const char32_t shown[] = {character->codePoint,
                              kFirstSpellingTag + static_cast<char32_t>(character->spelling)};
    text += QString::fromUcs4(shown, 2);
    name.remove_prefix(character->length);
  }
  return text;
}

// UTF-8 decoded, every other byte one set-aside code point.
QString Utf8Text(std::string_view name) {
  QString text;
  while (!name.empty()) {
    char32_t codePoint = 0;
    const int length = Utf8Length(name, codePoint);
    if (length == 0 || StandsForBytes(codePoint)) {
      // Each byte of such a code point's own UTF-8 stands for itself.
      const int bytes = length == 0 ? 1 : length;
      for (int i = 0; i < bytes; ++i) text += SetAsideFor(static_cast<unsigned char>(name[i]));
      name.remove_prefix(bytes);
      continue;
    }
    text += QString::fromUcs4(&codePoint, 1);
    name.remove_prefix(length);
  }
  return text;
}

QString NameText(std::string_view name) {
  if (!platform::IsUtf8(name)) {
    if (std::optional<QString> shown = Cp932Text(name)) return *shown;
  }
  return Utf8Text(name);
}

}  // namespace

// Name by name: a path may hold a Shift-JIS name in a UTF-8 folder.
QString TextFromPath(std::string_view path) {
  QString text;
  for (;;) {
    const size_t slash = path.find('/');
    text += NameText(path.substr(0, slash));
    if (slash == std::string_view::npos) return text;
    text += QLatin1Char('/');
    path.remove_prefix(slash + 1);
  }
}

std::string PathFromText(const QString& text) {
  std::string path;
  qsizetype runStart = 0;
  const auto putBytes = [&](qsizetype at, const std::string& bytes, qsizetype next) {
    path += text.mid(runStart, at - runStart).toStdString();
    path += bytes;
    runStart = next;
  };
  for (qsizetype i = 0; i < text.size();) {
    int units = 0;
    const char32_t codePoint = CodePointAt(text, i, units);
    if (IsSetAside(codePoint)) {
      putBytes(i, std::string(1, static_cast<char>(0x80 + (codePoint - kFirstSetAside))), i + 1);
      ++i;
      continue;
    }
    int tagUnits = 0;
    const char32_t tag = i + units < text.size() ? CodePointAt(text, i + units, tagUnits) : 0;
    const std::string spelled =
        IsSpellingTag(tag) ? cp932::Encode(codePoint, static_cast<int>(tag - kFirstSpellingTag))
                           : std::string();
    if (!spelled.empty()) {
      putBytes(i, spelled, i + units + tagUnits);
      i += units + tagUnits;
      continue;
    }
    i += units;
  }
  putBytes(text.size(), {}, text.size());
  return path;
}

namespace {

class TaggedBackspace : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field == nullptr || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace || key->modifiers() != Qt::NoModifier ||
        field->hasSelectedText() || field->isReadOnly())
      return false;
    const QString text = field->text();
    const qsizetype cursor = field->cursorPosition();
    if (cursor < 2 || !text[cursor - 2].isHighSurrogate() || !text[cursor - 1].isLowSurrogate() ||
        !IsSpellingTag(QChar::surrogateToUcs4(text[cursor - 2], text[cursor - 1])))
      return false;
    field->cursorBackward(true);  // the whole character, its tag included
    field->backspace();
    return true;
  }
};

}  // namespace

void TakeTaggedCharactersWhole(QLineEdit& field) {
  field.installEventFilter(new TaggedBackspace(&field));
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

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The stored path of a folder of a dialog's choice read as field text, where
// it names a folder so (one the dialog lists itself, below a name that is
// not UTF-8).
std::optional<std::string> ListedFolderFromDialog(const QString& folderText) {
  if (!HasCodePointsForBytes(folderText)) return std::nullopt;
  std::string fromText = PathFromText(folderText);
  if (!IsFolder(fromText)) return std::nullopt;
  return fromText;
}

}  // namespace

std::string StoredPathFromDialog(const QString& dialogPath) {
  const qsizetype slash = dialogPath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return StoredPathFromQt(dialogPath);
  const QString name = dialogPath.mid(slash + 1);
  const std::optional<std::string> listed = ListedFolderFromDialog(dialogPath.left(slash));
  const bool nameAsText = HasCodePointsForBytes(name);
  if (!listed && !nameAsText) return StoredPathFromQt(dialogPath);
  const std::string folder = listed.value_or(StoredPathFromQt(dialogPath.left(slash))) + '/';
  const std::string asUtf8 = folder + name.toStdString();
  if (!nameAsText) return asUtf8;
  const std::string fromText = folder + PathFromText(name);
  return !EntryExists(fromText) && EntryExists(asUtf8) ? asUtf8 : fromText;
}

}  // namespace tarnwell::ui
