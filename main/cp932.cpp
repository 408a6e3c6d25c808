/*
 * Translates between CP932 bytes and Unicode code points through one table, filled by running
 * candidate codes through iconv. Decoding indexes the table by code; encoding finds a code point's
 * list of codes and picks one by its spelling number. The table is built at the first call and
 * only read after that.
 */
#include "main/cp932.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tarnwell::ui::cp932 {
namespace {

struct Entry {
  char32_t codePoint = 0;  // 0: no character
  uint8_t spelling = 0;
};

// Every character of the code page beyond ASCII, read once from the
// system's own converter: one byte (half-width katakana) or a lead byte and
// a trail byte.
class Table {
 public:
  // Without a converter the table stays empty: decoding then finds nothing and Encode returns an
  // empty string.
  Table() {
    const iconv_t converter = iconv_open("UTF-32LE", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    // Codes go in from low to high, one byte before two, because Add numbers the spellings in
    // order of arrival.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) Add(converter, byte);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) Add(converter, lead << 8 | trail);
    }
    iconv_close(converter);
  }

  const Entry& At(unsigned code) const { return entries_[code]; }

  std::string Encode(char32_t codePoint, int spelling) const {
    const auto found = spellings_.find(codePoint);
    if (found == spellings_.end() || spelling < 0 ||
        static_cast<size_t>(spelling) >= found->second.size())
      return {};
    const uint16_t code = found->second[static_cast<size_t>(spelling)];
    if (code < 0x100) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  }

 private:
  // Adds `code` (one byte below 0x100, else two) when it is one whole
  // character of the code page.
  void Add(iconv_t converter, unsigned code) {
    std::array<char, 2> in{};
    size_t inLeft = code < 0x100 ? 1 : 2;
    if (inLeft == 1) {
      in[0] = static_cast<char>(code);
    } else {
      in = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    }
    std::array<unsigned char, 8> out{};
    char* inAt = in.data();
    char* outAt = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    // Resets the converter, so that a code refused before leaves no state behind.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const size_t done = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    // Exactly one UTF-32 unit must come out, leaving 4 of the 8 bytes free. The pair 0xB1 0x41 is
    // a katakana followed by an A: it fills all 8 and is refused.
    if (done == static_cast<size_t>(-1) || inLeft != 0 || outLeft != out.size() - 4) return;
    const char32_t codePoint = out[0] | out[1] << 8 | out[2] << 16 | char32_t{out[3]} << 24;
    if (codePoint < 0x80) return;  // not a character beyond ASCII
    std::vector<uint16_t>& forms = spellings_[codePoint];
    // The list's size before push_back is the new code's place in it, so the first form gets 0.
    entries_[code] = {codePoint, static_cast<uint8_t>(forms.size())};
    forms.push_back(static_cast<uint16_t>(code));
  }

  // One entry for each 16-bit code, so no two bytes can index past the end.
  std::vector<Entry> entries_ = std::vector<Entry>(0x10000);
  std::unordered_map<char32_t, std::vector<uint16_t>> spellings_;
};

const Table& TheTable() {
  static const Table table;
  return table;
}

}  // namespace

std::optional<Character> DecodeNonAscii(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return std::nullopt;
  const Table& table = TheTable();
  if (const Entry& single = table.At(lead); single.codePoint != 0)
    return Character{single.codePoint, 1, single.spelling};
  if (bytes.size() < 2) return std::nullopt;
  const auto trail = static_cast<unsigned char>(bytes[1]);
  const Entry& pair = table.At(static_cast<unsigned>(lead) << 8 | trail);
  if (pair.codePoint == 0) return std::nullopt;
  return Character{pair.codePoint, 2, pair.spelling};
}

std::string Encode(char32_t codePoint, int spelling) {
  return TheTable().Encode(codePoint, spelling);
}

}  // namespace tarnwell::ui::cp932
