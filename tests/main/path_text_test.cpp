#include "main/path_text.h"

#include <QLineEdit>
#include <QtTest/QTest>
#include <string>

#include <gtest/gtest.h>

namespace tarnwell::ui {
namespace {

struct Row {
  const char* what;
  std::string bytes;
};

class PathTextTest : public ::testing::TestWithParam<Row> {};

TEST_P(PathTextTest, FieldTextGivesBackTheSameBytes) {
  const std::string& bytes = GetParam().bytes;
  const QString text = TextFromPath(bytes);
  EXPECT_EQ(PathFromText(text), bytes);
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
  EXPECT_EQ(TextFromPath("/\x83\x65.wav").size(), QStringLiteral("/xe.wav").size())
      << "0x83 is not UTF-8, 0x65 is 'e'";
}

// Typing in the field around such a name keeps its bytes.
TEST(PathText, EditsOfTheOtherCharactersKeepTheBytes) {
  QLineEdit field;
  field.setText(TextFromPath("/old/\x83\x65\x83\x43.wav"));
  field.setCursorPosition(1);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Delete);
  field.insert(QStringLiteral("新しい"));  // as an input method commits it
  QTest::keyClick(&field, Qt::Key_End);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Backspace);
  QTest::keyClicks(&field, QStringLiteral("WAV"));
  EXPECT_EQ(PathFromText(field.text()), "/新しい/\x83\x65\x83\x43.WAV");
}

}  // namespace
}  // namespace tarnwell::ui
