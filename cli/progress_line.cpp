#include "cli/progress_line.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/utf8.h"

namespace tarnwell::cli {
namespace {

constexpr int kMinBar = 5;
constexpr int kFileRoom = 16;
constexpr int kPercentRoom = 4;  // "100%": the bar keeps its length from 0% to 100%

struct Glyph {
  size_t offset;
  size_t length;
  char32_t code;  // kNotUtf8 for a byte that is not UTF-8
};

constexpr char32_t kNotUtf8 = 0x110000;

// A byte that starts no whole UTF-8 sequence is a glyph of its own.
Glyph DecodeAt(std::string_view text, size_t at) {
  const platform::Utf8Sequence sequence = platform::DecodeUtf8(text, at);
  if (sequence.kind != platform::Utf8Kind::kValid) return {at, 1, kNotUtf8};
  return {at, sequence.length, sequence.code};
}

std::vector<Glyph> Decode(std::string_view text) {
  std::vector<Glyph> glyphs;
  for (size_t at = 0; at < text.size(); at += glyphs.back().length)
    glyphs.push_back(DecodeAt(text, at));
  return glyphs;
}

int GlyphWidth(char32_t c) {
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// A file name may hold control characters, which would move the cursor, and
// bytes in another encoding, which some terminals take as controls: both
// show as '?'.
std::string Printable(std::string_view text) {
  std::string shown;
  for (const Glyph& g : Decode(text)) {
    const bool control = g.code < 0x20 || (g.code >= 0x7F && g.code <= 0x9F) || g.code == kNotUtf8;
    shown += control ? std::string("?") : std::string(text.substr(g.offset, g.length));
  }
  return shown;
}

// The longest start (or end) of `text` that fits in `width` columns.
std::string FitHead(std::string_view text, int width) {
  size_t end = 0;
  for (const Glyph& g : Decode(text)) {
    width -= GlyphWidth(g.code);
    if (width < 0) break;
    end = g.offset + g.length;
  }
  return std::string(text.substr(0, end));
}

std::string FitTail(std::string_view text, int width) {
  const std::vector<Glyph> glyphs = Decode(text);
  size_t start = text.size();
  for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
    width -= GlyphWidth(g->code);
    if (width < 0) break;
    start = g->offset;
  }
  return std::string(text.substr(start));
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (const Glyph& g : Decode(text)) width += GlyphWidth(g.code);
  return width;
}

namespace {

// The end of a name tells the files of a batch apart, so that is what stays.
std::string Shorten(const std::string& file, int width) {
  if (DisplayWidth(file) <= width) return file;
  return width > 3 ? "..." + FitTail(file, width - 3) : FitTail(file, width);
}

// The pieces that are there, a space between each two.
std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

}  // namespace

std::string ProgressLine(const BarState& state, int columns) {
  const int room = std::max(columns - 1, 1);
  const std::string label = state.counter.empty() ? "" : "[" + Printable(state.counter) + "]";
  const std::string status = Printable(state.status);
  std::string file = Printable(state.file);
  // Room for the bar and the name once the rest of " [bar] 100%" is placed.
  const int barBrackets = 3;
  const std::string others = Joined({label, status});
  const int fileGap = file.empty() || others.empty() ? 0 : 1;
  const int spare = room - DisplayWidth(others) - barBrackets - 1 - kPercentRoom - fileGap;
  int barWidth = spare - DisplayWidth(file);
  if (barWidth < kMinBar) {
    // A narrow terminal: the name keeps its last kFileRoom columns before the
    // bar gets any; without the bar its brackets are free for the name.
    const bool barFits = spare - kMinBar >= std::min(DisplayWidth(file), kFileRoom);
    file = Shorten(file, barFits ? spare - kMinBar : spare + barBrackets);
    barWidth = barFits ? spare - DisplayWidth(file) : 0;
  }
  std::string line = Joined({label, file, status});
  if (barWidth > 0) {
    const int filled = std::clamp(state.position, 0, 100) * barWidth / 100;
    line += " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  line += " " + Printable(state.percent);
  return FitHead(line, room);
}

}  // namespace tarnwell::cli
