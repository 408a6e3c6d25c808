// File names are byte strings; the fields show text. A name that is valid
// UTF-8 shows as itself. One that is not but is valid code page 932 (a
// Shift-JIS name from Windows archives) shows as its Japanese, each character
// followed by an invisible tag saying which of the code page's forms of it the
// name holds. In any other name every byte that is not UTF-8 shows as a code
// point set aside for it, U+F780 to U+F7FF for the bytes 0x80 to 0xFF. Both
// turn back into their bytes when the field is read, so such a name keeps its
// bytes through the field and through edits of its other characters.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QLineEdit;

namespace tarnwell::ui {

// The field text for a path: valid UTF-8 decoded, other bytes (and UTF-8
// that encodes one of the set-aside code points) one set-aside code point
// each, so that PathFromText gives the same bytes back.
QString TextFromPath(std::string_view path);

// Backspace in `field` takes a Shift-JIS character with its tag, as it
// takes any other character whole; alone, the tag would go first and the
// character stay, unchanged to the eye but no longer the name's bytes.
void TakeTaggedCharactersWhole(QLineEdit& field);

// The path a field's text names: set-aside code points become their bytes,
// everything else UTF-8.
std::string PathFromText(const QString& text);

// The path of an existing entry that Qt's own lossy decoding of names
// reported as `qtPath` (a name that is not UTF-8 comes out of Qt with
// U+FFFD): each component is matched against the stored names of its
// folder. Components that match no single entry keep their UTF-8 bytes.
std::string StoredPathFromQt(const QString& qtPath);

// The path of a file dialog's choice. The dialog lists a name that is not
// UTF-8 as its field text, so a last component with set-aside code points
// is read as field text, unless only its UTF-8 spelling names an entry (a
// name that holds those code points itself); the rest as StoredPathFromQt.
std::string StoredPathFromDialog(const QString& dialogPath);

}  // namespace tarnwell::ui
