// The progress bar's line, laid out for a terminal of a given width.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::cli {

struct BarState {
  std::string_view counter;  // "2/5" in a batch, else empty
  std::string_view file;     // the file's name in a batch, else empty
  std::string_view status;
  int position = 0;  // 0..100
  std::string_view percent;
};

// Never wider than `columns` - 1, so the terminal does not wrap it: the bar
// takes the room left, and a long file name gives way to it first.
std::string ProgressLine(const BarState& state, int columns);

// Columns that UTF-8 text takes on a terminal: East Asian wide characters
// take two, combining marks none; a byte that is not UTF-8 takes one.
int DisplayWidth(std::string_view text);

}  // namespace tarnwell::cli
