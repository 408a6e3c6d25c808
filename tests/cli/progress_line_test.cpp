// The bar's line over terminal widths, statuses and awkward file names.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnwell::cli {
namespace {

// Terminal columns of the test's texts: what starts at U+3000 takes two.
int Columns(const std::string& line) {
  // This count is kept apart from DisplayWidth, so the line is not judged by the code it comes
  // from.
  int columns = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 80 to BF continue a character and add nothing. U+3000 is written E3 80 80, so a lead
    // byte from E3 on counts two: 長-07 gives 2 + 3 = 5.
    if ((byte & 0xC0) != 0x80) columns += byte >= 0xE3 ? 2 : 1;
  }
  return columns;
}

struct Named {
  std::string counter;
  std::string file;
  std::string endShown;  // the end of the name that must stay readable
};

// The piece is a string because 長 takes three bytes, which the fill constructor of std::string
// cannot repeat.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The third name is 207 columns wide, too long for every width tried but 1000. The fourth mixes a
// line end, an escape sequence and bytes that are never valid in UTF-8.
const std::vector<Named> kNames = {
    {"", "", ""},
    {"3/12", "a.wav", "a.wav"},
    {"3/12", Repeat("長", 100) + "-07.wav", "-07.wav"},
    {"1/1", "bad\n\033[2J\xff\xfe" + Repeat("x", 50) + ".wav", "x.wav"},
};
const std::vector<std::string> kStatuses = {"データ変換中", "RIFF File found", "中断処理中", ""};
const std::vector<int> kPositions = {0, 57, 100};

class ProgressLineTest : public testing::TestWithParam<int> {};

TEST_P(ProgressLineTest, FitsAndKeepsWhatMatters) {
  const int columns = GetParam();
  for (const Named& named : kNames) {
    for (const std::string& status : kStatuses) {
      for (const int position : kPositions) {
        const std::string percent = std::to_string(position) + "%";
        const std::string line =
            ProgressLine({named.counter, named.file, status, position, percent}, columns);
        SCOPED_TRACE(line);
        // One column of the terminal stays free; at a width of 1 the limit is still 1, not 0.
        EXPECT_LE(Columns(line), std::max(columns - 1, 1));
        for (const char c : line) {
          const auto byte = static_cast<unsigned char>(c);
          // Bytes from F8 up occur in no UTF-8 text, so the \xff\xfe of the fourth name must not
          // come through. The braces turn the byte into an int, which prints as a number.
          EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte < 0xF8) << "byte " << int{byte};
        }
        // Below 40 columns only the fit and the clean bytes are required. At width 1 the line may
        // even be shorter than "0%", and the substr below would throw.
        if (columns < 40) continue;
        EXPECT_EQ(line.substr(line.size() - percent.size()), percent);
        if (!named.counter.empty()) {
          EXPECT_EQ(line.rfind("[" + named.counter + "] ", 0), 0u);
          // The name's end must touch the status, so a long name may lose its front or middle but
          // not its end.
          EXPECT_NE(line.find(named.endShown + " " + status), std::string::npos);
        }
      }
    }
  }
}

// 40 and 41 sit at the threshold above which the pieces must all be shown.
INSTANTIATE_TEST_SUITE_P(Columns, ProgressLineTest,
                         testing::Values(1, 2, 8, 20, 30, 40, 41, 60, 80, 200, 1000));

TEST(ProgressLine, BarFollowsThePosition) {
  for (const int position : kPositions) {
    const std::string line = ProgressLine({"", "", "データ変換中", position, "x%"}, 80);
    const size_t open = line.find(" [") + 2, close = line.rfind(']');
    ASSERT_LT(open, close) << line;
    const std::string bar = line.substr(open, close - open);
    // 80 columns less the free one, 12 for the status, 4 for " [" and "] " and 4 for "100%" leave
    // 59. Room for the longest percentage is kept even though "x%" takes two.
    EXPECT_EQ(bar.size(), 80u - 1 - Columns("データ変換中") - 4 - 4) << "the room left";
    // Position 57 must show both marks; '.' vanishes only at 100 and '#' only at 0.
    EXPECT_EQ(bar.find('.') == std::string::npos, position == 100) << bar;
    EXPECT_EQ(bar.find('#') == std::string::npos, position == 0) << bar;
  }
}

// A batch of files at once shows no status of its own; what is missing
// leaves no gap, and the bar takes the room.
TEST(ProgressLine, MissingPiecesLeaveNoGap) {
  const std::vector<std::pair<BarState, std::string>> rows = {
      {{"1/4", "a.wav, b.wav", "", 50, "50%"}, "[1/4] a.wav, b.wav ["},
      {{"4/4", "", "", 100, "100%"}, "[4/4] ["},
      {{"0/2", "", "中断処理中", 0, "0%"}, "[0/2] 中断処理中 ["},
  };
  for (const auto& [state, starts] : rows) {
    // At width 40 the line has 39 columns with "100%", 38 with "50%" and 37 with "0%", as only the
    // percentage changes length.
    const std::string line = ProgressLine(state, 40);
    EXPECT_EQ(line.rfind(starts, 0), 0u) << line;
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
    // The bar keeps the length it has at "100%".
    EXPECT_EQ(Columns(line), 39 - 4 + static_cast<int>(state.percent.size())) << line;
  }
}

// The six Japanese characters take 18 bytes but 12 columns. In the stray case, ff counts one and
// the unfinished e3 83 counts two.
TEST(DisplayWidth, CountsColumnsNotBytes) {
  EXPECT_EQ(DisplayWidth("a.wav"), 5);
  EXPECT_EQ(DisplayWidth("データ変換中"), 12);
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1) << "a combining accent takes no column";
  EXPECT_EQ(DisplayWidth("\xff\xe3\x83"), 3) << "each stray byte takes one";
  EXPECT_EQ(DisplayWidth("\xed\xa0\x80"), 3) << "a surrogate's bytes are stray bytes";
}

}  // namespace
}  // namespace tarnwell::cli
