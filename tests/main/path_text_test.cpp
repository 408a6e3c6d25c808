/*
 * Checks that a path of arbitrary bytes survives being shown and edited as field text.
 * TextFromPath and PathFromText must undo each other: valid UTF-8 shows as itself, and each other
 * byte b becomes the single character U+F700 + b, so 0x83 shows as U+F783. StoredPathFromDialog
 * starts from such text and looks at the folder to tell which entry was meant.
 */
#include "main/path_text.h"

#include <QLineEdit>
#include <QtTest/QTest>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "wave_fixture.h"

namespace tarnwell::ui {
namespace {

struct Row {
  // Also the suffix of the test's name, so letters, digits and underscores are what it may hold.
  const char* what;
  std::string bytes;
};

class PathTextTest : public ::testing::TestWithParam<Row> {};

TEST_P(PathTextTest, FieldTextGivesBackTheSameBytes) {
  const std::string& bytes = GetParam().bytes;
  const QString text = TextFromPath(bytes);
  EXPECT_EQ(PathFromText(text), bytes);
  // A replacement character would mean that the original byte was lost.
  EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
  EXPECT_TRUE(text.endsWith(QStringLiteral(".wav"))) << "the readable part shows as itself";
}

INSTANTIATE_TEST_SUITE_P(
    Names, PathTextTest,
    ::testing::Values(Row{"ascii", "/music/take 1.wav"}, Row{"utf8", "/録音/テイク.wav"},
                      Row{"shift_jis", "/tmp/\x83\x65\x83\x43\x83\x76.wav"},
                      Row{"lone_continuation", "/a\x80.wav"}, Row{"cut_short", "/a\xE3\x81.wav"},
                      Row{"overlong_slash", "/a\xC0\xAF.wav"},
                      Row{"encoded_surrogate", "/a\xED\xA0\x80.wav"},
                      Row{"set_aside_code_point_itself", "/a\xEF\x9E\x80\xEF\x9F\xBF.wav"},
                      Row{"ff", "/\xFF\xFE.wav"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

TEST(PathText, ValidUtf8ShowsAsItselfAndOtherBytesOneCharacterEach) {
  EXPECT_EQ(TextFromPath("/録音/a.wav"), QStringLiteral("/録音/a.wav"));
  // The byte 0x83 takes one character and 0x65 another, so the text has 7 characters, as "/xe.wav"
  // has.
  EXPECT_EQ(TextFromPath("/\x83\x65.wav").size(), QStringLiteral("/xe.wav").size())
      << "0x83 is not UTF-8, 0x65 is 'e'";
}

// Typing in the field around such a name keeps its bytes.
TEST(PathText, EditsOfTheOtherCharactersKeepTheBytes) {
  QLineEdit field;
  field.setText(TextFromPath("/old/\x83\x65\x83\x43.wav"));
  // From behind the first slash three deletes remove "old"; later three backspaces remove "wav".
  // The odd bytes between them are never touched.
  field.setCursorPosition(1);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Delete);
  field.insert(QStringLiteral("新しい"));  // as an input method commits it
  QTest::keyClick(&field, Qt::Key_End);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Backspace);
  QTest::keyClicks(&field, QStringLiteral("WAV"));
  EXPECT_EQ(PathFromText(field.text()), "/新しい/\x83\x65\x83\x43.WAV");
}

// The dialogs list a name that is not UTF-8 as its field text; a name that
// holds set-aside code points itself is listed by Qt as it is.
TEST(PathText, DialogChoiceNamesTheEntryItShows) {
  testing_support::ScratchDir scratch;
  const std::string shiftJis = "\x83\x65.wav";
  // The literal is split because a hex escape reads on through hex digits: "\x83e" would be one
  // escape.
  const std::string privateUse =
      "\xEF\x9E\x83"
      "e.wav";  // U+F783 as UTF-8
  // Both names show as U+F783 followed by "e.wav", so the text alone cannot tell them apart. While
  // both exist, the raw byte spelling is expected to win.
  testing_support::WriteFileBytes(scratch.Path(shiftJis), "x");
  testing_support::WriteFileBytes(scratch.Path(privateUse), "x");
  const QString folder = QString::fromStdString(scratch.path()) + QLatin1Char('/');
  // A name that does not exist yet, such as new.wav behind U+F783, also gets the raw byte.
  struct Case {
    QString chosen;
    std::string expected;
  } const cases[] = {
      {folder + QChar(0xF783) + QStringLiteral("e.wav"), scratch.Path(shiftJis)},
      {folder + QChar(0xF783) + QStringLiteral("new.wav"), scratch.Path("\x83new.wav")},
      {folder + QStringLiteral("plain.wav"), scratch.Path("plain.wav")},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredPathFromDialog(c.chosen), c.expected);
  std::remove(scratch.Path(shiftJis).c_str());
  EXPECT_EQ(StoredPathFromDialog(folder + QChar(0xF783) + QStringLiteral("e.wav")),
            scratch.Path(privateUse))
      << "only the UTF-8 spelling exists";
}

}  // namespace
}  // namespace tarnwell::ui
