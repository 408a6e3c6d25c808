// The designed texts in the user's language: Japanese as the window shows
// them, English from the catalogue, chosen from the environment as gettext
// chooses, and a catalogue reader that survives any file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/catalogue.h"
#include "cli/language.h"
#include "cli/terminal_host.h"
#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using cli::Catalogue;
using cli::Language;
using namespace testing_support;

// One row of the table below. `name` has to spell the constant's identifier exactly, because it is
// compared with the names read from the header and also becomes part of a test name. `text` is
// both the Japanese wording and the key under which a catalogue is searched.
struct DesignedText {
  const char* name;
  const char* text;
};

// A text added to the header needs a row here, or TheTableHoldsEveryTextOfTheHeader fails. The row
// then brings its own pair of language tests through the instantiation of DesignedTextTest.
const DesignedText kDesignedTexts[] = {
    {"kNotANumber", text::kNotANumber},
    {"kOutOfRange", text::kOutOfRange},
    {"kSourceOpenFailed", text::kSourceOpenFailed},
    {"kOverwriteQuestion", text::kOverwriteQuestion},
    {"kDestinationOpenFailed", text::kDestinationOpenFailed},
    {"kRiffNotFound", text::kRiffNotFound},
    {"kBadFileSize", text::kBadFileSize},
    {"kNotStandardFormat", text::kNotStandardFormat},
    {"kWriteFailed", text::kWriteFailed},
    {"kReadFailed", text::kReadFailed},
    {"kStatusRiffFound", text::kStatusRiffFound},
    {"kStatusFmtFound", text::kStatusFmtFound},
    {"kStatusSkipping", text::kStatusSkipping},
    {"kStatusConverting", text::kStatusConverting},
    {"kStatusCancelling", text::kStatusCancelling},
    {"kStatusMeasuring", text::kStatusMeasuring},
};

// Loads a catalogue on the first call for its path and serves later calls from the map. The
// returned reference stays good while other paths are added, since inserting into a std::map does
// not move its elements.
const Catalogue& Loaded(const char* path) {
  static std::map<std::string, std::optional<Catalogue>> loaded;
  auto found = loaded.find(path);
  // A failed load is stored too, as an empty optional, so the file is not tried again, but each
  // later call for that path still reports the failure.
  if (found == loaded.end()) found = loaded.emplace(path, Catalogue::Load(path)).first;
  if (!found->second) ADD_FAILURE() << "no catalogue at " << path;
  // ADD_FAILURE does not leave the function, so a caller still needs a catalogue to refer to. The
  // empty one lets the test run on, already marked as failed.
  static const Catalogue empty;
  return found->second ? *found->second : empty;
}

const Catalogue& BuiltCatalogue() {
  return Loaded(TARNWELL_ENGLISH_CATALOGUE);
}

const Catalogue& JapaneseCatalogue() {
  return Loaded(TARNWELL_JAPANESE_CATALOGUE);
}

// Kana, kanji and full-width forms all lie at U+3000 and above, whose UTF-8
// sequences start with E3 or more.
bool HasJapanese(std::string_view text) {
  // The cast matters where char is signed: the byte E3 would be negative there and never reach the
  // bound. Continuation bytes lie in 80 to BF and cannot trip the check, and neither does Latin
  // punctuation such as an em dash (E2 80 94).
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0xE3) return true;
  return false;
}

// The texts core/messages.h defines, read from its source: a text added there
// is found here whether or not anyone added it to the table.
std::map<std::string, std::string> TextsOfTheHeader() {
  std::ifstream file(std::string(TARNWELL_SOURCE_DIR) + "/core/messages.h");
  const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Captures the constant's name and then the whole run of adjacent string literals up to the
  // semicolon, so a text split over several source lines is still one definition.
  const std::regex definition(
      R"re(constexpr char (k\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
  // Picks the single literals out of such a run, without their quotes. The `re` delimiter is
  // needed because the pattern itself contains a parenthesis followed by a quote, which would end
  // a plain raw string.
  const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::map<std::string, std::string> texts;
  for (std::sregex_iterator d(source.begin(), source.end(), definition), end; d != end; ++d) {
    // Copied into a named string because the inner iterator keeps pointing into it. Iterating over
    // a temporary would leave those pointers dangling.
    const std::string literals = (*d)[2];
    std::string value;
    // Joins the pieces as the compiler does. Only the escape \n is turned into its character; a
    // text using another escape would keep its backslash here and differ from the table's value.
    for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l)
      value += std::regex_replace((*l)[1].str(), std::regex(R"(\\n)"), "\n");
    texts[(*d)[1]] = value;
  }
  return texts;
}

// Comparing whole maps works in both directions: a constant without a row, a row whose constant is
// gone, and a name paired with the wrong text each make the maps differ.
TEST(DesignedTexts, TheTableHoldsEveryTextOfTheHeader) {
  std::map<std::string, std::string> table;
  for (const DesignedText& designed : kDesignedTexts) table[designed.name] = designed.text;
  const std::map<std::string, std::string> header = TextsOfTheHeader();
  // An unopened header gives an empty string and so an empty map. This stops with a clear message
  // instead of printing a difference of sixteen entries. The bound is the number of rows in the
  // table.
  ASSERT_GE(header.size(), 16u) << "the header was not read";
  EXPECT_EQ(table, header);
}

// The parameter pairs one designed text with one language, so 16 rows and 2 languages make 32
// tests.
class DesignedTextTest : public testing::TestWithParam<std::tuple<DesignedText, Language>> {};

// In Japanese the catalogue must leave the designed text exactly as it is. In English the text
// must come from the catalogue, be non-empty and hold no Japanese.
TEST_P(DesignedTextTest, ReadsAsItsLanguageWants) {
  const auto [designed, language] = GetParam();
  const bool japanese = language == Language::kJapanese;
  const std::string_view shown =
      cli::Localized(designed.text, japanese ? &JapaneseCatalogue() : &BuiltCatalogue());
  if (japanese) {
    EXPECT_EQ(shown, designed.text);
    return;
  }
  // Find is asked directly because Localized falls back to the designed text when there is no
  // translation. Its result alone would not tell a missing entry from a found one.
  const std::optional<std::string_view> translation = BuiltCatalogue().Find(designed.text);
  ASSERT_TRUE(translation) << designed.name << " has no English translation in po/en.po";
  EXPECT_EQ(shown, *translation);
  EXPECT_FALSE(translation->empty());
  EXPECT_FALSE(HasJapanese(*translation)) << *translation;
}

INSTANTIATE_TEST_SUITE_P(EveryText, DesignedTextTest,
                         testing::Combine(testing::ValuesIn(kDesignedTexts),
                                          testing::Values(Language::kJapanese, Language::kEnglish)),
                         [](const testing::TestParamInfo<DesignedTextTest::ParamType>& info) {
                           // The suffix keeps the two tests of one text apart, as in
                           // kBadFileSizeJapanese and kBadFileSizeEnglish. GoogleTest requires
                           // unique names made of letters, digits and underscores.
                           const bool japanese = std::get<1>(info.param) == Language::kJapanese;
                           return std::string(std::get<0>(info.param).name) +
                                  (japanese ? "Japanese" : "English");
                         });

// What an English reader is shown for the texts met most.
TEST(DesignedTexts, EnglishSaysWhatTheWindowSays) {
  // The English is written out here rather than taken from the catalogue, so a changed translation
  // fails. DesignedTextTest would not notice, as it compares the catalogue with itself.
  const std::pair<const char*, const char*> expected[] = {
      {text::kRiffNotFound, "Not a WAVE file (RIFF not found).\nProcessing stopped.\n"},
      {text::kBadFileSize, "Abnormal file size.\nProcessing stopped.\n"},
      {text::kSourceOpenFailed,
       "Cannot open the source file.\n(Give its name with the extension.)\n"},
      {text::kStatusCancelling, "Cancelling"},
      {text::kStatusConverting, "Converting data"},
      {text::kStatusMeasuring, "Measuring"},
  };
  for (const auto& [designed, english] : expected)
    EXPECT_EQ(cli::Localized(designed, &BuiltCatalogue()), english);
}

// Covers both ways to have no translation: no catalogue at all (a null pointer), and a catalogue
// that lacks the text. Either way the text comes back unchanged.
TEST(DesignedTexts, EnglishWithoutATranslationShowsTheDesignedText) {
  EXPECT_EQ(cli::Localized(text::kRiffNotFound, nullptr), text::kRiffNotFound);
  EXPECT_EQ(cli::Localized("未知の文", &BuiltCatalogue()), "未知の文");
}

// A variable missing from `environment` counts as unset, while one mapped to "" is set but empty.
// EmptyValuesSkipped depends on that difference.
struct ChoiceCase {
  const char* name;
  std::map<std::string, std::string> environment;
  Language expected;
};

class LanguageChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LanguageChoiceTest, FollowsGettextsOrder) {
  const std::map<std::string, std::string>& environment = GetParam().environment;
  // The lookup answers from the case's map in the manner of getenv, with null for an unset name,
  // so the environment the tests run in has no influence. The pointers handed out belong to the
  // parameter, which outlives the call.
  const Language chosen = cli::LanguageOf([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(chosen, GetParam().expected);
}

constexpr Language kJa = Language::kJapanese;
constexpr Language kEn = Language::kEnglish;

// Read together, the rows fix the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, where the first
// non-empty variable decides. LANGUAGE is a list whose first entry wins: "ja:en" gives Japanese
// even with LANG=C, and "en:ja" gives English even with LANG=ja_JP. Other languages, such as
// German, end in English.
INSTANTIATE_TEST_SUITE_P(
    Environments, LanguageChoiceTest,
    testing::Values(
        ChoiceCase{"Unset", {}, kEn}, ChoiceCase{"LangC", {{"LANG", "C"}}, kEn},
        ChoiceCase{"LangCUtf8", {{"LANG", "C.UTF-8"}}, kEn},
        ChoiceCase{"Posix", {{"LANG", "POSIX"}}, kEn},
        ChoiceCase{"LangEnglish", {{"LANG", "en_US.UTF-8"}}, kEn},
        ChoiceCase{"LangGerman", {{"LANG", "de_DE"}}, kEn},
        ChoiceCase{"LangJapanese", {{"LANG", "ja_JP.UTF-8"}}, kJa},
        ChoiceCase{"LangJa", {{"LANG", "ja"}}, kJa},
        ChoiceCase{"LanguageList", {{"LANGUAGE", "ja:en"}, {"LANG", "C"}}, kJa},
        ChoiceCase{"LanguageListEnglishFirst", {{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP"}}, kEn},
        ChoiceCase{"LanguageOverLcAll", {{"LANGUAGE", "ja"}, {"LC_ALL", "C"}}, kJa},
        ChoiceCase{"LcAllOverLcMessages", {{"LC_ALL", "C"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, kEn},
        ChoiceCase{"LcMessagesOverLang", {{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "C"}}, kJa},
        ChoiceCase{"LcAllOverLang", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, kEn},
        ChoiceCase{"EmptyValuesSkipped",
                   {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP"}},
                   kJa}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// A .mo file: the header, the tables of originals and translations, then the
// strings, each ending in a NUL; `bigEndian` writes its words the other way.
std::string MoFile(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian,
                   uint32_t revision = 0) {
  // Every number in the file goes through here, the magic included, so that a reader can tell the
  // byte order from how the magic reads.
  const auto word = [&](uint32_t value) {
    std::string bytes = Le32(value);
    return bigEndian ? std::string(bytes.rbegin(), bytes.rend()) : bytes;
  };
  const uint32_t count = static_cast<uint32_t>(entries.size());
  // The header is seven words, 28 bytes, and each table entry is a length and an offset, 8 bytes.
  // With the four entries of kEntries the originals' table starts at 28, the translations' table
  // at 60 and the strings at 92.
  const uint32_t originals = 28, translations = originals + 8 * count;
  std::string tables, strings;
  // The file offset of the next string, kept in step with `strings`. It must start just past both
  // tables, or each offset written below would point to the wrong place.
  uint32_t at = translations + 8 * count;
  // Originals in the first pass, translations in the second. That order leaves `tables` holding
  // the two tables one after the other, as the offsets in the header promise.
  for (const bool translated : {false, true}) {
    for (const auto& [original, translation] : entries) {
      const std::string& s = translated ? translation : original;
      // The length leaves out the closing NUL but the offset has to step over it. In kEntries the
      // empty header key has length 0 at 92, the next key starts at 93 with 15 bytes, and the
      // third starts at 109.
      tables += word(static_cast<uint32_t>(s.size())) + word(at);
      strings += s + '\0';
      at += static_cast<uint32_t>(s.size() + 1);
    }
  }
  // The two zero words are the size and offset of the optional hash table, which this file does
  // without.
  return word(0x950412de) + word(revision) + word(count) + word(originals) + word(translations) +
         word(0) + word(0) + tables + strings;
}

// The empty original is the catalogue's header. The last pair is a plural entry, singular and
// plural parted by a NUL; its lengths, 10 and 13, are given because a string built from a bare
// literal would stop at that NUL. The originals are not in byte order (中 starts with E4, フ with
// E3), so a lookup that trusted the file's order would miss some.
const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"中断処理中", "Cancelling"},
    {"ファイルサイズ異常\n", "Abnormal file size.\n"},
    {std::string("file\0files", 10), std::string("Datei\0Dateien", 13)},
};

class MoByteOrderTest : public testing::TestWithParam<bool> {};

// The same entries must be found in either byte order. A plural entry answers to its singular and
// yields the first form, so "file" gives "Datei". A mere beginning of a key finds nothing, and
// Size counts three because the header entry is left out.
TEST_P(MoByteOrderTest, FindsEveryTranslation) {
  const std::optional<Catalogue> catalogue = Catalogue::Parse(MoFile(kEntries, GetParam()));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->Find("中断処理中"), "Cancelling");
  EXPECT_EQ(catalogue->Find("ファイルサイズ異常\n"), "Abnormal file size.\n");
  EXPECT_EQ(catalogue->Find("file"), "Datei");
  EXPECT_EQ(catalogue->Find(""), std::nullopt) << "the header is no message";
  EXPECT_EQ(catalogue->Find("中断処理"), std::nullopt);
  EXPECT_EQ(catalogue->Size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MoByteOrderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

TEST(MoFile, EveryTruncationIsRefused) {
  const std::string whole = MoFile(kEntries, false);
  // The loop stops one byte short of the whole file. Even that longest cut is refused, since the
  // byte it loses is the NUL of the last translation.
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(Catalogue::Parse(whole.substr(0, size))) << size << " bytes";
}

TEST(MoFile, CorruptFilesAreRefused) {
  const std::string whole = MoFile(kEntries, false);
  std::string badMagic = whole, hugeCount = whole, offsetBeyond = whole, noNul = whole;
  badMagic[0] = 'x';
  // Bytes 8 to 11 hold the count, after the magic and the revision. At 8 bytes an entry this count
  // needs more than 32 bits can express, so a bound worked out in 32 bits would wrap round.
  hugeCount.replace(8, 4, Le32(0x7fffffff));
  // Byte 40 is the offset word of the second original: 28 for the header, 8 for the first entry, 4
  // for the length. That string takes 15 bytes and a NUL, and 0xfffffff0 + 16 wraps to 0 in 32
  // bits, so the check has to hold against overflow as well as against a plain excess.
  offsetBeyond.replace(28 + 8 + 4, 4, Le32(0xfffffff0));
  // The file's last byte is the NUL that closes the last translation. The lengths and offsets stay
  // right, so the missing end is the one thing to notice.
  noNul.back() = 'x';
  const std::pair<const char*, std::string> cases[] = {
      {"bad magic", badMagic},
      {"a later major revision", MoFile(kEntries, false, 1u << 16)},
      {"more strings than the file holds", hugeCount},
      {"a string beyond the end", offsetBeyond},
      {"a string without its NUL", noNul},
      {"text", "msgid \"a\"\nmsgstr \"b\"\n"},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(Catalogue::Parse(bytes)) << name;
  // The upper 16 bits of the revision are the major number and the lower 16 the minor. Revision 1
  // is therefore 0.1 and is accepted, while 1 << 16 above is 1.0 and is refused.
  EXPECT_TRUE(Catalogue::Parse(MoFile(kEntries, true, 1))) << "a minor revision is read";
}

TEST(MoFile, OnlyAReadableFileIsLoaded) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("en.mo"), MoFile(kEntries, false));
  // Nobody opens the other end of this FIFO. An ordinary open for reading would wait for a writer
  // without end, so a loader that blocks shows up as a test that hangs.
  ASSERT_EQ(mkfifo(dir.Path("fifo.mo").c_str(), 0600), 0);
  EXPECT_TRUE(Catalogue::Load(dir.Path("en.mo")));
  EXPECT_FALSE(Catalogue::Load(dir.Path("none.mo")));
  EXPECT_FALSE(Catalogue::Load(dir.path())) << "a folder";
  EXPECT_FALSE(Catalogue::Load(dir.Path("fifo.mo"))) << "a FIFO nobody writes";
}

// A catalogue is a few KiB: one of gigabytes is never read into memory. The
// bytes after the tables are no part of them, so only the size tells.
TEST(MoFile, AFileBeyondTheBoundIsIgnored) {
  ScratchDir dir;
  const std::string whole = MoFile(kEntries, false);
  // The bound itself is still accepted and one byte more is not. `size_t{3}` is needed because 3
  // << 30 does not fit in a 32-bit int.
  for (const auto& [name, size, loads] :
       {std::tuple{"at.mo", Catalogue::kLargestFile, true},
        std::tuple{"beyond.mo", Catalogue::kLargestFile + 1, false},
        std::tuple{"huge.mo", size_t{3} << 30, false}}) {
    WriteFileBytes(dir.Path(name), whole);
    // Lengthens the file with zero bytes after a complete catalogue. On file systems with sparse
    // files the added length takes no disk space, which makes the 3 GiB case cheap.
    ASSERT_EQ(truncate(dir.Path(name).c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(Catalogue::Load(dir.Path(name)).has_value(), loads) << name;
  }
}

// Through the program itself, with the user's own choice of language: the
// child's defaults (LC_ALL=C, LANGUAGE=ja) are taken away first.
Finished RunAs(const std::vector<std::string>& choice, const std::vector<std::string>& args,
               const std::optional<Terminal>& terminal = std::nullopt) {
  // Bare names remove a variable and NAME=value entries set one. The removals come first in the
  // list and the caller's choice is appended after them, so a chosen LANG is not taken away again.
  std::vector<std::string> environment = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  environment.insert(environment.end(), choice.begin(), choice.end());
  return Child(args, terminal, "", environment).Wait();
}

// Here `environment` holds NAME=value strings for RunAs, unlike the map in ChoiceCase. An empty
// list leaves the child without any of the four language variables.
struct ProgramCase {
  const char* name;
  std::vector<std::string> environment;
  Language expected;
};

class ProgramLanguageTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramLanguageTest, SaysANonWaveFileInTheChosenLanguage) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("notes.wav"), "not audio\n");
  // The same file is converted twice, without and with the window's rules, because the two
  // messages reach the user by different ways: one is the program's own text, the other a designed
  // text.
  const bool japanese = GetParam().expected == Language::kJapanese;
  // The program's own line, and with the window's rules its text above it.
  const Finished own =
      RunAs(GetParam().environment, {"convert", dir.Path("notes.wav"), dir.Path("out.wav")});
  EXPECT_EQ(own.status, 1);
  // The Japanese is only the end of the line, where the English also names the kind of file; hence
  // the check with find further down and not an exact match.
  const std::string line = japanese ? "です。変換できるのは WAVE ファイルだけです\n"
                                    : "a text file; only WAVE files are converted\n";
  EXPECT_EQ(own.err.rfind("tarnwell-cli: " + dir.Path("notes.wav") + ": ", 0), 0u) << own.err;
  EXPECT_NE(own.err.find(line), std::string::npos) << own.err;
  // Compares two truth values, so it fails both when an English run shows Japanese and when a
  // Japanese run shows none.
  EXPECT_EQ(HasJapanese(own.err), japanese) << own.err;

  const Finished window =
      RunAs(GetParam().environment,
            {"convert", "--window-rules", dir.Path("notes.wav"), dir.Path("out.wav")});
  // The Japanese is the designed text as it stands in the code and the English its translation,
  // each with its own line breaks. The comparison is anchored at the start: the name, a colon and
  // a line break must come first.
  const std::string shown = japanese
                                ? "wave file ではありません。\n(RIFF not found)\n処理を中止します\n"
                                : "Not a WAVE file (RIFF not found).\nProcessing stopped.\n";
  EXPECT_EQ(window.err.rfind("tarnwell-cli: " + dir.Path("notes.wav") + ":\n" + shown, 0), 0u)
      << window.err;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ProgramLanguageTest,
    testing::Values(ProgramCase{"CUtf8", {"LANG=C.UTF-8"}, Language::kEnglish},
                    ProgramCase{"Unset", {}, Language::kEnglish},
                    ProgramCase{"JapaneseNotGenerated", {"LANG=ja_JP.UTF-8"}, Language::kJapanese},
                    ProgramCase{"LanguageOverC", {"LANGUAGE=ja", "LANG=C"}, Language::kJapanese},
                    ProgramCase{"LcAllOverJapaneseLang",
                                {"LC_ALL=C.UTF-8", "LANG=ja_JP.UTF-8"},
                                Language::kEnglish}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

TEST(ProgramLanguage, SaysAnExistingDestinationIsKeptInEnglish) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(2));
  WriteFileBytes(dir.Path("out.wav"), "kept");
  // No terminal is given to this run, and what is expected is a refusal with a hint at the
  // options, not a question. The old content is checked too, since a message alone would not prove
  // that the file was left as it was.
  const Finished run =
      RunAs({"LANG=en_US.UTF-8"}, {"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("out.wav") +
                         ": exists; not replaced (--yes replaces it, --no-clobber leaves it "
                         "quietly)\n");
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "kept");
}

TEST(ProgramLanguage, TheProgressLineSpeaksEnglish) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  const Finished run =
      RunAs({"LANG=C.UTF-8"}, {"convert", dir.Path("in.wav"), dir.Path("out.wav")}, Terminal{});
  EXPECT_EQ(run.status, 0) << run.err;
  bool converting = false;
  for (const std::string& line : BarLines(run.err)) {
    // Gathers over the lines: one of them has to say "Converting data", while the check for
    // Japanese applies to each.
    converting = converting || line.find("Converting data") != std::string::npos;
    EXPECT_FALSE(HasJapanese(line)) << line;
  }
  EXPECT_TRUE(converting) << run.err;
}

// A file with chunks after its data passes them last; its bar still ends on
// how the file ended, not on where the run last was, in either language.
TEST(ProgramLanguage, TheBarEndsOnTheFilesOutcome) {
  ScratchDir dir;
  // The LIST chunk after the data makes the run end on a step other than converting, which is the
  // case where a bar could stop at the wrong words.
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", std::string(40000, '\x10')) +
                                          Chunk("LIST", std::string(5000, 'i'))));
  WriteFileBytes(dir.Path("text.wav"), "not audio\n");
  const std::pair<std::vector<std::string>, const char*> cases[] = {{{"LANG=C.UTF-8"}, "converted"},
                                                                    {{"LANGUAGE=ja"}, "変換完了"}};
  for (const auto& [language, converted] : cases) {
    // The second language writes to the out.wav the first one made, so -y is needed to replace it.
    const Finished run =
        RunAs(language, {"convert", "-y", dir.Path("in.wav"), dir.Path("out.wav")}, Terminal{});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = BarLines(run.err);
    ASSERT_FALSE(lines.empty()) << run.err;
    EXPECT_NE(lines.back().find(converted), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("100%"), std::string::npos) << lines.back();
  }
  const Finished refused =
      RunAs({"LANG=C.UTF-8"}, {"convert", dir.Path("text.wav"), dir.Path("o.wav")}, Terminal{});
  const std::vector<std::string> lines = BarLines(refused.err);
  // Only the bar's lines are searched. The error message of this refusal itself contains
  // "converted" ("only WAVE files are converted"), so a search of the whole output would always
  // find the word.
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("converted"), std::string::npos) << line;
}

// A copy of the program finds the catalogues where an installed one does,
// and without them shows the texts as they stand in the code rather than
// failing: the designed ones in Japanese, its own in English.
TEST(ProgramLanguage, FindsTheInstalledCataloguesAndLivesWithoutThem) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  WriteFileBytes(dir.Path("notes.wav"), "not audio\n");
  // The program sits in bin and the catalogues later go to share/locale beside that folder, so the
  // copy can find them only by starting from its own place.
  const std::string program = dir.Path("bin/tarnwell-cli");
  fs::create_directories(dir.Path("bin"));
  fs::copy_file(TARNWELL_CLI_PATH, program);
  const auto run = [&](const char* language) {
    return Child({"convert", "--window-rules", dir.Path("notes.wav"), dir.Path("out.wav")},
                 std::nullopt, program, {"LANGUAGE", "LC_ALL", language})
        .Wait();
  };
  const std::string own = ": a text file; only WAVE files are converted\n";
  // These runs have to come before the catalogues are installed below, as they show what the copy
  // says with none to be found.
  const Finished alone = run("LANG=C.UTF-8");
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("wave file ではありません。\n(RIFF not found)\n"), std::string::npos)
      << alone.err;
  EXPECT_NE(run("LANG=ja_JP.UTF-8").err.find(own), std::string::npos);

  for (const char* language : {"en", "ja"}) {
    const std::string installed = dir.Path("share/locale/") + language + "/LC_MESSAGES";
    fs::create_directories(installed);
    // The first letter is enough to tell "en" from "ja". Both files get the same name and differ
    // only by their folder, which is gettext's usual layout.
    fs::copy_file(*language == 'e' ? TARNWELL_ENGLISH_CATALOGUE : TARNWELL_JAPANESE_CATALOGUE,
                  installed + "/tarnwell-cli.mo");
  }
  const Finished english = run("LANG=C.UTF-8");
  EXPECT_NE(english.err.find("Not a WAVE file (RIFF not found).\n"), std::string::npos)
      << english.err;
  const Finished japanese = run("LANG=ja_JP.UTF-8");
  EXPECT_NE(japanese.err.find("です。変換できるのは WAVE ファイルだけです\n"), std::string::npos)
      << japanese.err;
}

// ---- the program's own texts ----

struct PoEntry {
  std::string id;
  std::string translation;
  bool fuzzy = false;
};

// Takes a string with its quotes and resolves the escapes. The characters a, backslash and n
// between quotes become "a" and a line break. After a backslash, n and t become line break and
// tab; other characters stand for themselves, which covers an escaped quote or backslash.
std::string Unquoted(const std::string& quoted) {
  std::string text;
  for (size_t k = 1; k + 1 < quoted.size(); ++k) {
    if (quoted[k] != '\\') {
      text += quoted[k];
      continue;
    }
    const char next = quoted[++k];
    text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return text;
}

// The entries of a .po or .pot file, its header left out.
std::vector<PoEntry> ReadPo(const std::string& path) {
  // Reads line by line, with `field` pointing at the string the last keyword began, so that the
  // quoted lines below it are appended there. A missing file is reported but does not stop the
  // test, and gives an empty list.
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::vector<PoEntry> entries;
  PoEntry entry;
  std::string* field = nullptr;
  bool fuzzy = false;
  const auto finish = [&] {
    // An empty id marks the header, which is dropped here. A null `field` means nothing has been
    // read since the last call, so the blank line after an entry and the next msgid do not store
    // it twice.
    if (field && !entry.id.empty()) entries.push_back(entry);
    entry = {};
    entry.fuzzy = fuzzy = false;
    field = nullptr;
  };
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string::npos) fuzzy = true;
    if (line.rfind("msgid ", 0) == 0) {
      finish();
      entry.fuzzy = fuzzy;
      field = &entry.id;
      *field = Unquoted(line.substr(6));
    } else if (line.rfind("msgstr ", 0) == 0) {
      field = &entry.translation;
      *field = Unquoted(line.substr(7));
    } else if (line.rfind("\"", 0) == 0 && field) {
      *field += Unquoted(line);
    } else if (line.empty() && field == &entry.translation) {
      finish();
    }
  }
  // The last entry may have no blank line after it, and would otherwise be lost.
  finish();
  return entries;
}

// The conversions of a format, each as the value it takes: %2$s is the
// second, a plain %s the next; %% is none.
std::vector<std::string> Specifiers(const std::string& text) {
  // "%s and %s" gives 1s and 2s. "%2$s と %1$s" gives 2s and 1s, which sorting makes equal to the
  // former, so a translation may change the word order but not the values or their types.
  std::vector<std::string> found;
  int next = 0;
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] != '%') continue;
    // Steps over the second percent sign as well. Otherwise it would be taken for the start of a
    // conversion: "100%% of %s" has to give 1s alone.
    if (text[k + 1] == '%') {
      ++k;
      continue;
    }
    size_t end = k + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Digits count as a position only when a dollar sign follows. In "%5d" they are a width: the
    // conversion takes the next value and is recorded as 1d, without the width.
    const bool positional = end > k + 1 && end < text.size() && text[end] == '$';
    const int index = positional ? std::stoi(text.substr(k + 1, end - k - 1)) : ++next;
    if (positional) ++end;
    found.push_back(std::to_string(index) + text.substr(end, 1));
  }
  // A sort of strings puts 10s before 2s, which does no harm, as both sides of a comparison are
  // sorted the same way.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ProgramTexts, TheTemplateHoldsTheMarkedTexts) {
  const std::vector<PoEntry> marked = ReadPo(TARNWELL_CLI_TEMPLATE);
  // ReadPo returns an empty list for a file it cannot open, and a search for marked texts in an
  // empty template would prove nothing.
  ASSERT_GE(marked.size(), 100u) << "the template was not drawn from the sources";
  const auto holds = [&](const std::string& id) {
    return std::any_of(marked.begin(), marked.end(), [&](const PoEntry& e) { return e.id == id; });
  };
  EXPECT_TRUE(holds("cannot open the source"));
  EXPECT_TRUE(holds("try 'tarnwell-cli --help' for more information"));
  EXPECT_TRUE(holds("integrated"));
  EXPECT_TRUE(holds("yes"));
}

// Every text the sources mark has its Japanese translation, with the same
// values to fill in: a text added without one fails here.
TEST(ProgramTexts, EveryTextHasAJapaneseTranslationWithTheSameSpecifiers) {
  // Keyed by the English text, so each text of the template can be looked up whatever the order of
  // the two files.
  std::map<std::string, PoEntry> translated;
  for (const PoEntry& entry : ReadPo(std::string(TARNWELL_SOURCE_DIR) + "/po/ja.po"))
    translated[entry.id] = entry;
  const Catalogue& compiled = JapaneseCatalogue();
  for (const PoEntry& marked : ReadPo(TARNWELL_CLI_TEMPLATE)) {
    const auto found = translated.find(marked.id);
    ASSERT_NE(found, translated.end()) << "no Japanese for: " << marked.id;
    const PoEntry& entry = found->second;
    EXPECT_FALSE(entry.translation.empty()) << marked.id;
    EXPECT_FALSE(entry.fuzzy) << marked.id;
    EXPECT_EQ(Specifiers(entry.translation), Specifiers(marked.id)) << marked.id;
    // These two texts consist of placeholders, punctuation and the letters of the prompt, so their
    // translation may hold no Japanese. Another text of that kind has to be added here.
    EXPECT_TRUE(HasJapanese(entry.translation) || marked.id == "%s: %s" || marked.id == "[y/N]")
        << marked.id;
    // Checks the compiled catalogue against the .po file it should come from, so a stale or
    // incomplete .mo fails even when po/ja.po is right.
    EXPECT_EQ(compiled.Find(marked.id), std::optional<std::string_view>(entry.translation))
        << marked.id;
  }
}

TEST(ProgramTexts, SpecifiersAreReadByTheValueTheyTake) {
  EXPECT_EQ(Specifiers("%s and %s"), Specifiers("%2$s と %1$s"));
  EXPECT_NE(Specifiers("%s and %s"), Specifiers("%s"));
  EXPECT_NE(Specifiers("%s"), Specifiers("%d"));
  EXPECT_EQ(Specifiers("100%% of %s"), Specifiers("%s の 100%%"));
}

// A row may hold up to two values. FillsTheValuesIn passes on the first two, so a row with three
// needs another branch there.
struct FormatCase {
  const char* format;
  std::vector<std::string> values;
  const char* expected;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsTheValuesIn) {
  const FormatCase& row = GetParam();
  // The views point into the strings of the parameter, which lives as long as the test.
  std::vector<std::string_view> values(row.values.begin(), row.values.end());
  std::string text;
  // The length of a braced list is fixed where it is written, so each number of values needs a
  // call of its own.
  switch (values.size()) {
    case 0:
      text = cli::Format(row.format, {});
      break;
    case 1:
      text = cli::Format(row.format, {values[0]});
      break;
    default:
      text = cli::Format(row.format, {values[0], values[1]});
  }
  EXPECT_EQ(text, row.expected);
}

// The odd rows show what is left as it stands: a %s without a value, a lone percent sign at the
// end, and %d, since values are put in for %s alone.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTest,
                         testing::Values(FormatCase{"%s: %s", {"a.wav", "gone"}, "a.wav: gone"},
                                         FormatCase{"%2$s の %1$s", {"a", "b"}, "b の a"},
                                         FormatCase{"100%% of %s", {"it"}, "100% of it"},
                                         FormatCase{"%s and %s", {"one"}, "one and %s"},
                                         FormatCase{"ends with %", {}, "ends with %"},
                                         FormatCase{"%d stays", {"x"}, "%d stays"}));

struct AnswerCase {
  const char* answer;
  bool japanese;  // read with the Japanese catalogue
  bool yes;
};

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, YesOnlyForAWordThatSaysIt) {
  const AnswerCase& row = GetParam();
  EXPECT_EQ(cli::SaysYes(row.answer, row.japanese ? &JapaneseCatalogue() : nullptr), row.yes)
      << row.answer;
}

// Case, surrounding blanks and the line end do not count, but the word has to match as a whole:
// "yeah" is no yes. はい is understood only with the Japanese catalogue, while y and yes hold with
// either, and an empty answer means no.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    testing::Values(AnswerCase{"y\n", false, true}, AnswerCase{"Y\n", false, true},
                    AnswerCase{"yes\n", false, true}, AnswerCase{" Yes \r\n", false, true},
                    AnswerCase{"yeah\n", false, false}, AnswerCase{"n\n", false, false},
                    AnswerCase{"no\n", false, false}, AnswerCase{"\n", false, false},
                    AnswerCase{"はい\n", false, false}, AnswerCase{"はい\n", true, true},
                    AnswerCase{"y\n", true, true}, AnswerCase{"yes\n", true, true},
                    AnswerCase{"いいえ\n", true, false}, AnswerCase{"n\n", true, false}));

// Some of everything the program says, each in both languages.
const std::vector<std::vector<std::string>> kSayings = {
    {"convert", "@/in.wav", "@/out.wav", "-a", "5000"},
    {"convert", "@/in.wav", "@/out.wav", "-a", "loud"},
    {"convert", "@/in.wav", "@/out.wav", "--gain-db", "40"},
    {"convert", "@/nosuch.wav", "@/out.wav"},
    {"convert", "@/nosuch", "@/out.wav"},
    {"convert", "@/notes.wav", "@/out.wav"},
    {"convert", "@/in.wav", "@/taken.wav"},
    {"convert", "@/in.wav", "@/in.wav"},
    {"convert", "@/in.wav", "@/folder"},
    {"convert", "@/in.wav", "@/notes.wav", "-o", "@/folder", "-n"},
    {"convert", "@/in.wav", "@/taken.wav", "--dry-run"},
    {"measure", "@/in.wav", "@/notes.wav"},
    {"measure", "@/mono.wav", "--window-rules"},
    {"convert", "@/in.wav", "@/out.wav", "--target-lufs", "30"},
    {"convert", "@/stored.wav", "@/stale.wav", "-a", "200", "-y"},
    {"convert", "@/stored.wav", "@/updated.wav", "-a", "200", "--update-stored-figures", "-y"},
    {"measure", "@/in.wav", "@/tone.wav", "--album"},
    {"measure", "@/in.wav", "@/tone.wav", "--album", "--brief", "-a", "200"},
    {"measure", "@/in.wav", "@/notes.wav", "--album", "-j", "2"},
    {"convert", "@/tone.wav", "@/notes.wav", "-o", "@/folder", "--album", "--target-lufs", "-20"},
    {"convert", "@/tone.wav", "-o", "@/folder", "--album", "--target-lufs", "10"},
    {"convert", "@/tone.wav", "-o", "@/folder", "--album", "--target-lufs", "-20", "-y"},
    {"measure", "@/in.wav", "--brief", "--json"},
    {"convert", "@/in.wav", "@/out.wav", "--album"},
    {"--target-lufs", "-16", "a.wav"},
    {"help", "bogus"},
    {"convert"},
    {"convert", "--bogus"},
    {"convert", "--help"},
    {"measure", "--help"},
    {"curve", "--help"},
    {"levels", "--help"},
    {"--help"},
};

// What may stand in a Japanese line in Latin letters: file names, option
// names, format names, units and the program's name.
std::string WithoutLatinNames(std::string line, const std::string& folder) {
  // Paths go first and whole, up to a space or colon. Otherwise the option pattern below could
  // bite a piece out of a path and leave the rest as stray Latin words. The folder is used as a
  // pattern, so a special character in it would act as one.
  line = std::regex_replace(line, std::regex(folder + "[^ :]*"), "");
  // Has to come before the options are removed: that pattern would match "-cli" and "-C" and leave
  // "tarnwell" and "Ctrl" behind.
  line = std::regex_replace(line, std::regex("tarnwell-cli|Ctrl-C"), "");
  line = std::regex_replace(line, std::regex(R"(--?[A-Za-z][-A-Za-z0-9]*)"), " ");
  line = std::regex_replace(line, std::regex(R"('[^']*')"), " ");
  line = std::regex_replace(line, std::regex(R"(N = \S+)"), "");
  // The longer names stand before their beginnings, as dBTP and dBFS before dB, because the first
  // alternative that fits is taken and "FS" would be left over. The literals join into one
  // pattern, which is why each piece but the last ends with a bar. It is static so that it is
  // built just once.
  static const std::regex names(
      R"(tarnwell-cli|[A-Z][A-Z0-9]+\b|WAVE|Wave64|dBTP|dBFS|dB|LUFS|LU|Hz|kHz|Ctrl-C|SIGTERM|SIGHUP|Qt|)"
      R"(convert|measure|curve|levels|help|COMMAND|OPTION|take\.wav|loud\.wav|cat|\.wav|N|)"
      R"(\bfmt\b|\bdata\b|\bbext\b|\blevl\b|\bms\b|^not standard format$)");
  return std::regex_replace(line, names, "");
}

// Two seconds of a 1 kHz tone at half of full scale, with a bext chunk that
// says -23 LUFS and a PEAK chunk: a result at another N makes both stale.
std::string ToneWave(bool withStoredFigures) {
  std::string data;
  for (int i = 0; i < 2 * 44100; ++i) {
    const auto v = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265358979 * 1000 * i / 44100));
    // The same sample for left and right: 88200 frames of 4 bytes, 352800 bytes in all.
    data += Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v));
  }
  // 602 bytes is the fixed part of a bext chunk, without any coding history after it.
  std::string bext(602, '\0');
  bext[346] = 2;  // version 2: the loudness fields count
  // The loudness is stored in hundredths as a little-endian 16-bit number: -23.00 LUFS is -2300,
  // or F704 in hexadecimal, so 04 goes to byte 412 and F7 to byte 413.
  bext[412] = static_cast<char>(-2300 & 0xFF);
  bext[413] = static_cast<char>((-2300 >> 8) & 0xFF);
  // A version and a time stamp, then a peak and its position for each of the two channels.
  // 0x3F000000 is 0.5 as a 32-bit float, which agrees with the half of full scale of the tone.
  const std::string peak =
      Le32(1) + Le32(0) + Le32(0x3F000000) + Le32(0) + Le32(0x3F000000) + Le32(0);
  const std::string chunks = Chunk("fmt ", FmtBody()) +
                             (withStoredFigures ? Chunk("bext", bext) + Chunk("PEAK", peak) : "") +
                             Chunk("data", data);
  // The size in a RIFF header counts the four bytes of the form type "WAVE" along with the chunks,
  // hence the 4.
  return Riff(chunks, static_cast<uint32_t>(chunks.size() + 4));
}

TEST(ProgramTexts, JapaneseSaysNothingInEnglishButNames) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(5));
  WriteFileBytes(dir.Path("tone.wav"), ToneWave(false));
  WriteFileBytes(dir.Path("stored.wav"), ToneWave(true));
  WriteFileBytes(dir.Path("mono.wav"), Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", "ab")));
  WriteFileBytes(dir.Path("notes.wav"), "not audio\n");
  WriteFileBytes(dir.Path("taken.wav"), "mine");
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0700), 0);
  // Each saying is copied, because "@/" is replaced in it by this test's own folder.
  for (std::vector<std::string> args : kSayings) {
    for (std::string& arg : args) arg = std::regex_replace(arg, std::regex("@/"), dir.path() + "/");
    // Both runs work in the same folder, so the English one can meet files the Japanese one has
    // written, and later sayings those of earlier ones. Only the language is judged here, not the
    // status or the exact words.
    const Finished japanese = RunAs({"LANGUAGE=ja", "LANG=C.UTF-8"}, args);
    const Finished english = RunAs({"LANG=C.UTF-8"}, args);
    const std::string said = japanese.out + japanese.err;
    // A run that printed nothing would pass the loop below without a single check.
    EXPECT_FALSE(said.empty()) << testing::PrintToString(args);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      const std::string rest = WithoutLatinNames(line, dir.path());
      // Two letters or more in a row count as a word, so a single letter left over does not. A new
      // name that is right in Japanese text belongs in WithoutLatinNames.
      EXPECT_FALSE(std::regex_search(rest, std::regex("[A-Za-z]{2,}")))
          << testing::PrintToString(args) << "\n"
          << line << "\n[" << rest << "]";
    }
    EXPECT_FALSE(HasJapanese(english.out + english.err)) << english.out << english.err;
  }
}

// The system's reason follows the user's language where the C library has it.
TEST(ProgramTexts, TheSystemsReasonFollowsTheLanguage) {
  // Without that catalogue strerror's words stay in English, and the exact comparison below would
  // fail for a reason that lies with the machine and not with the program.
  if (!std::filesystem::exists("/usr/share/locale/ja/LC_MESSAGES/libc.mo"))
    GTEST_SKIP() << "the C library's Japanese texts (libc-l10n) are not installed";
  ScratchDir dir;
  const Finished run = RunAs({"LANGUAGE=ja", "LANG=C.UTF-8"},
                             {"convert", dir.Path("nosuch.wav"), dir.Path("o.wav")});
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("nosuch.wav") +
                         ": 変換元を開けません: そのようなファイルやディレクトリはありません\n");
}

}  // namespace
}  // namespace tarnwell
