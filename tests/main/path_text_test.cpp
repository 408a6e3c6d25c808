/*
 * Checks that a path's bytes survive the trip into a text field and back, whether or not they are
 * valid UTF-8. TextFromPath() makes the text and PathFromText() must return the same bytes, even
 * after the user has edited around them. Names in Shift-JIS must also look like their characters,
 * which is checked by comparing pictures of a field. The last test covers the way back from a file
 * dialog, where one shown name can stand for two different files.
 */
#include "main/path_text.h"

#include <QImage>
#include <QLineEdit>
#include <QtTest/QTest>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "wave_fixture.h"

namespace tarnwell::ui {
namespace {

// `what` becomes the test's name through the lambda below, so it must be unique and hold only
// letters, digits and underscores.
struct Row {
  const char* what;
  std::string bytes;
};

class PathTextTest : public ::testing::TestWithParam<Row> {};

TEST_P(PathTextTest, FieldTextGivesBackTheSameBytes) {
  const std::string& bytes = GetParam().bytes;
  const QString text = TextFromPath(bytes);
  EXPECT_EQ(PathFromText(text), bytes);
  // A replacement character would mean that a byte had been given up and could not be restored.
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
                      Row{"ff", "/\xFF\xFE.wav"},
                      Row{"shift_jis_folder", "/sj\x95\\dir/\x82\xA0\x82\xA2take.wav"},
                      Row{"half_width_katakana", "/\xB1\xB2\xDF.wav"},
                      // The same character in the JIS, NEC and IBM rows.
                      Row{"one_character_three_forms", "/\x81\xE6\x87\x9A\xFA\x5B.wav"},
                      Row{"nec_and_ibm_kanji", "/\xED\x40\xFA\x5C.wav"},
                      Row{"user_defined_area", "/\xF0\x40\xF9\xFC.wav"},
                      Row{"shift_jis_cut_short", "/\x82\xA0\x82.wav"},
                      Row{"spelling_tag_as_utf8", "/a\xF3\xA0\x80\xB0.wav"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

// Any bytes at all: runs of Shift-JIS lead and trail bytes, UTF-8 pieces,
// the set-aside code points' and the tags' own UTF-8, slashes.
TEST(PathText, EveryByteStringComesBackWhole) {
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 random(32);
  const std::string pieces[] = {"/",
                                "a",
                                "\x82",
                                "\xA0",
                                "\x95\\",
                                "\xE3\x81\x82",
                                "\xEF\x9E\x80",
                                "\xF3\xA0\x80\xB0",
                                "\xFA\x5B",
                                "\x81\xE6",
                                "\xB1",
                                "\xFF",
                                "\x80"};
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    // Counts pieces, not bytes: 0 to 11 of them, at most 44 bytes. Zero gives the empty path,
    // which must come back empty. Neighbouring pieces can join, as "\x82" and "\xA0" do into one
    // Shift-JIS character, or leave a lead byte alone before a slash.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) bytes += pieces[random() % std::size(pieces)];
    ASSERT_EQ(PathFromText(TextFromPath(bytes)), bytes);
  }
}

TEST(PathText, ValidUtf8ShowsAsItselfAndOtherBytesOneCharacterEach) {
  EXPECT_EQ(TextFromPath("/録音/a.wav"), QStringLiteral("/録音/a.wav"));
  // The 'e' is written as \x65 because a hex escape takes in every hex digit that follows, so
  // "\x80e" would be read as one number. Both texts are 7 characters long.
  EXPECT_EQ(TextFromPath("/\x80\x65.wav").size(), QStringLiteral("/xe.wav").size())
      << "0x80 is neither UTF-8 nor a Shift-JIS character, 0x65 is 'e'";
}

// What a field shows of `text`.
QImage Shown(const QString& text) {
  QLineEdit field;
  field.resize(400, 24);
  field.setText(text);
  field.setCursorPosition(0);
  return field.grab().toImage();
}

// A name that is not UTF-8 but Shift-JIS shows as its Japanese; others as before.
TEST(PathText, ShiftJisNamesShowAsTheirCharacters) {
  struct Case {
    const char* bytes;
    const char* shown;
  } const cases[] = {
      {"/tmp/\x82\xA0\x82\xA2take.wav", "/tmp/あいtake.wav"},
      {"/tmp/sj\x95\\dir/a.wav", "/tmp/sj表dir/a.wav"},
      {"/録音/\x83\x65\x83\x43\x83\x76.wav", "/録音/テイプ.wav"},
      {"/\xB1\xB2.wav", "/ｱｲ.wav"},
      {"/\x81\xE6\x87\x9A\xFA\x5B.wav", "/∵∵∵.wav"},
      {"/\xC3\xA9.wav", "/é.wav"},  // UTF-8 first, though also valid Shift-JIS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Shown(TextFromPath(c.bytes)), Shown(QString::fromUtf8(c.shown)));
  }
  EXPECT_NE(Shown(TextFromPath("/\x80\x82\xA0.wav")), Shown(QStringLiteral("/\x80あ.wav")))
      << "a name that is not Shift-JIS throughout shows its bytes as before";
  // Three bytes, three characters: 0x80 spoils the whole name as Shift-JIS, so 0x82 0xA0 is not
  // joined into one character.
  EXPECT_EQ(TextFromPath("/\x80\x82\xA0.wav").size(), QStringLiteral("/abc.wav").size());
}

// Typing in the field around such a name keeps its bytes.
TEST(PathText, EditsOfTheOtherCharactersKeepTheBytes) {
  QLineEdit field;
  field.setText(TextFromPath("/old/\x83\x65\x83\x43.wav"));
  // Just after the first slash, so the three Deletes remove "old" and nothing of the Shift-JIS
  // name. The result mixes UTF-8 and Shift-JIS in one path.
  field.setCursorPosition(1);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Delete);
  field.insert(QStringLiteral("新しい"));  // as an input method commits it
  QTest::keyClick(&field, Qt::Key_End);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&field, Qt::Key_Backspace);
  QTest::keyClicks(&field, QStringLiteral("WAV"));
  EXPECT_EQ(PathFromText(field.text()), "/新しい/\x83\x65\x83\x43.WAV");
}

// Backspace takes a Shift-JIS character whole, and only that one.
TEST(PathText, BackspaceTakesAShiftJisCharacterWhole) {
  QLineEdit field;
  TakeTaggedCharactersWhole(field);
  // Three characters of two bytes each. The first Backspace removes 82 A4; Left then steps over 82
  // A2, so the second removes 82 A0.
  field.setText(TextFromPath("/a/\x82\xA0\x82\xA2\x82\xA4"));
  QTest::keyClick(&field, Qt::Key_End);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(PathFromText(field.text()), "/a/\x82\xA0\x82\xA2");
  QTest::keyClick(&field, Qt::Key_Left);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(PathFromText(field.text()), "/a/\x82\xA2") << "the cursor steps over a tag";
  // Typed where the removed character stood, so the x must land before 82 A2 and not inside it.
  QTest::keyClicks(&field, QStringLiteral("x"));
  EXPECT_EQ(PathFromText(field.text()), "/a/x\x82\xA2");
}

// The dialogs list a name that is not UTF-8 as its field text; a name that
// holds set-aside code points itself is listed by Qt as it is.
TEST(PathText, DialogChoiceNamesTheEntryItShows) {
  testing_support::ScratchDir scratch;
  const std::string shiftJis = "\x83\x65.wav";
  // U+F783 is how the field text shows a lone byte 0x83, so both files appear in a dialog as the
  // same name. The literal is split because the 'e' would otherwise be read as part of the hex
  // escape.
  const std::string privateUse =
      "\xEF\x9E\x83"
      "e.wav";  // U+F783 as UTF-8
  testing_support::WriteFileBytes(scratch.Path(shiftJis), "x");
  testing_support::WriteFileBytes(scratch.Path(privateUse), "x");
  const QString folder = QString::fromStdString(scratch.path()) + QLatin1Char('/');
  // With both files present the raw byte wins. It also wins for "new.wav", where neither spelling
  // exists yet, so a new file gets the byte 0x83 in its name.
  struct Case {
    QString chosen;
    std::string expected;
  } const cases[] = {
      {folder + QChar(0xF783) + QStringLiteral("e.wav"), scratch.Path(shiftJis)},
      {folder + QChar(0xF783) + QStringLiteral("new.wav"), scratch.Path("\x83new.wav")},
      {folder + QStringLiteral("plain.wav"), scratch.Path("plain.wav")},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredPathFromDialog(c.chosen), c.expected);
  // With the raw-byte file gone, the same choice must fall to the UTF-8 spelling, which shows that
  // the answer depends on what is on disk.
  std::remove(scratch.Path(shiftJis).c_str());
  EXPECT_EQ(StoredPathFromDialog(folder + QChar(0xF783) + QStringLiteral("e.wav")),
            scratch.Path(privateUse))
      << "only the UTF-8 spelling exists";
}

}  // namespace
}  // namespace tarnwell::ui
