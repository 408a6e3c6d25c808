// The designed texts in the user's language: Japanese as the window shows
// them, English from the catalogue, chosen from the environment as gettext
// chooses, and a catalogue reader that survives any file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "cli/catalogue.h"
#include "cli/language.h"
#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using cli::Catalogue;
using cli::Language;
using namespace testing_support;

struct DesignedText {
  const char* name;
  const char* text;
};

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

const Catalogue& BuiltCatalogue() {
  static const std::optional<Catalogue> catalogue = Catalogue::Load(TARNWELL_ENGLISH_CATALOGUE);
  if (!catalogue) ADD_FAILURE() << "no catalogue at " << TARNWELL_ENGLISH_CATALOGUE;
  static const Catalogue empty;
  return catalogue ? *catalogue : empty;
}

// Kana, kanji and full-width forms all lie at U+3000 and above, whose UTF-8
// sequences start with E3 or more.
bool HasJapanese(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0xE3) return true;
  return false;
}

// The texts core/messages.h defines, read from its source: a text added there
// is found here whether or not anyone added it to the table.
std::map<std::string, std::string> TextsOfTheHeader() {
  std::ifstream file(std::string(TARNWELL_SOURCE_DIR) + "/core/messages.h");
  const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::regex definition(
      R"re(constexpr char (k\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
  const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::map<std::string, std::string> texts;
  for (std::sregex_iterator d(source.begin(), source.end(), definition), end; d != end; ++d) {
    const std::string literals = (*d)[2];
    std::string value;
    for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l)
      value += std::regex_replace((*l)[1].str(), std::regex(R"(\\n)"), "\n");
    texts[(*d)[1]] = value;
  }
  return texts;
}

TEST(DesignedTexts, TheTableHoldsEveryTextOfTheHeader) {
  std::map<std::string, std::string> table;
  for (const DesignedText& designed : kDesignedTexts) table[designed.name] = designed.text;
  const std::map<std::string, std::string> header = TextsOfTheHeader();
  ASSERT_GE(header.size(), 16u) << "the header was not read";
  EXPECT_EQ(table, header);
}

class DesignedTextTest : public testing::TestWithParam<std::tuple<DesignedText, Language>> {};

TEST_P(DesignedTextTest, ReadsAsItsLanguageWants) {
  const auto [designed, language] = GetParam();
  const std::string_view shown = cli::Localized(designed.text, language, &BuiltCatalogue());
  if (language == Language::kJapanese) {
    EXPECT_EQ(shown, designed.text);
    return;
  }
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
                           const bool japanese = std::get<1>(info.param) == Language::kJapanese;
                           return std::string(std::get<0>(info.param).name) +
                                  (japanese ? "Japanese" : "English");
                         });

// What an English reader is shown for the texts met most.
TEST(DesignedTexts, EnglishSaysWhatTheWindowSays) {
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
    EXPECT_EQ(cli::Localized(designed, Language::kEnglish, &BuiltCatalogue()), english);
}

TEST(DesignedTexts, EnglishWithoutATranslationShowsTheDesignedText) {
  EXPECT_EQ(cli::Localized(text::kRiffNotFound, Language::kEnglish, nullptr), text::kRiffNotFound);
  EXPECT_EQ(cli::Localized("未知の文", Language::kEnglish, &BuiltCatalogue()), "未知の文");
}

struct ChoiceCase {
  const char* name;
  std::map<std::string, std::string> environment;
  Language expected;
};

class LanguageChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LanguageChoiceTest, FollowsGettextsOrder) {
  const std::map<std::string, std::string>& environment = GetParam().environment;
  const Language chosen = cli::LanguageOf([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(chosen, GetParam().expected);
}

constexpr Language kJa = Language::kJapanese;
constexpr Language kEn = Language::kEnglish;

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
  const auto word = [&](uint32_t value) {
    std::string bytes = Le32(value);
    return bigEndian ? std::string(bytes.rbegin(), bytes.rend()) : bytes;
  };
  const uint32_t count = static_cast<uint32_t>(entries.size());
  const uint32_t originals = 28, translations = originals + 8 * count;
  std::string tables, strings;
  uint32_t at = translations + 8 * count;
  for (const bool translated : {false, true}) {
    for (const auto& [original, translation] : entries) {
      const std::string& s = translated ? translation : original;
      tables += word(static_cast<uint32_t>(s.size())) + word(at);
      strings += s + '\0';
      at += static_cast<uint32_t>(s.size() + 1);
    }
  }
  return word(0x950412de) + word(revision) + word(count) + word(originals) + word(translations) +
         word(0) + word(0) + tables + strings;
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"中断処理中", "Cancelling"},
    {"ファイルサイズ異常\n", "Abnormal file size.\n"},
    {std::string("file\0files", 10), std::string("Datei\0Dateien", 13)},
};

class MoByteOrderTest : public testing::TestWithParam<bool> {};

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
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(Catalogue::Parse(whole.substr(0, size))) << size << " bytes";
}

TEST(MoFile, CorruptFilesAreRefused) {
  const std::string whole = MoFile(kEntries, false);
  std::string badMagic = whole, hugeCount = whole, offsetBeyond = whole, noNul = whole;
  badMagic[0] = 'x';
  hugeCount.replace(8, 4, Le32(0x7fffffff));
  offsetBeyond.replace(28 + 8 + 4, 4, Le32(0xfffffff0));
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
  EXPECT_TRUE(Catalogue::Parse(MoFile(kEntries, true, 1))) << "a minor revision is read";
}

TEST(MoFile, OnlyAReadableFileIsLoaded) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("en.mo"), MoFile(kEntries, false));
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
  for (const auto& [name, size, loads] :
       {std::tuple{"at.mo", Catalogue::kLargestFile, true},
        std::tuple{"beyond.mo", Catalogue::kLargestFile + 1, false},
        std::tuple{"huge.mo", size_t{3} << 30, false}}) {
    WriteFileBytes(dir.Path(name), whole);
    ASSERT_EQ(truncate(dir.Path(name).c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(Catalogue::Load(dir.Path(name)).has_value(), loads) << name;
  }
}

// Through the program itself, with the user's own choice of language: the
// child's defaults (LC_ALL=C, LANGUAGE=ja) are taken away first.
Finished RunAs(const std::vector<std::string>& choice, const std::vector<std::string>& args,
               const std::optional<Terminal>& terminal = std::nullopt) {
  std::vector<std::string> environment = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  environment.insert(environment.end(), choice.begin(), choice.end());
  return Child(args, terminal, "", environment).Wait();
}

struct ProgramCase {
  const char* name;
  std::vector<std::string> environment;
  Language expected;
};

class ProgramLanguageTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramLanguageTest, SaysANonWaveFileInTheChosenLanguage) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("notes.wav"), "not audio\n");
  const Finished run =
      RunAs(GetParam().environment, {"convert", dir.Path("notes.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  const bool japanese = GetParam().expected == Language::kJapanese;
  const std::string shown =
      japanese ? text::kRiffNotFound : "Not a WAVE file (RIFF not found).\nProcessing stopped.\n";
  EXPECT_EQ(run.err.rfind("tarnwell-cli: " + dir.Path("notes.wav") + ":\n" + shown, 0), 0u)
      << run.err;
  EXPECT_EQ(HasJapanese(run.err), japanese) << run.err;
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

TEST(ProgramLanguage, AsksAboutAnExistingDestinationInEnglish) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(2));
  WriteFileBytes(dir.Path("out.wav"), "kept");
  const Finished run =
      RunAs({"LANG=en_US.UTF-8"}, {"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("out.wav") +
                         ":\nA file with the destination's name already exists. Overwrite it?\n"
                         "tarnwell-cli: not overwritten; pass --yes to replace it\n");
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
    converting = converting || line.find("Converting data") != std::string::npos;
    EXPECT_FALSE(HasJapanese(line)) << line;
  }
  EXPECT_TRUE(converting) << run.err;
}

// A copy of the program finds the catalogue where an installed one does, and
// without it shows the designed texts rather than failing.
TEST(ProgramLanguage, FindsTheInstalledCatalogueAndLivesWithoutIt) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  WriteFileBytes(dir.Path("notes.wav"), "not audio\n");
  const std::string program = dir.Path("bin/tarnwell-cli");
  fs::create_directories(dir.Path("bin"));
  fs::copy_file(TARNWELL_CLI_PATH, program);
  const auto run = [&] {
    return Child({"convert", dir.Path("notes.wav"), dir.Path("out.wav")}, std::nullopt, program,
                 {"LANGUAGE", "LC_ALL", "LANG=C.UTF-8"})
        .Wait();
  };
  const Finished alone = run();
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find(text::kRiffNotFound), std::string::npos) << alone.err;

  const std::string installed = dir.Path("share/locale/en/LC_MESSAGES");
  fs::create_directories(installed);
  fs::copy_file(TARNWELL_ENGLISH_CATALOGUE, installed + "/tarnwell-cli.mo");
  const Finished withCatalogue = run();
  EXPECT_EQ(withCatalogue.status, 1);
  EXPECT_NE(withCatalogue.err.find("Not a WAVE file (RIFF not found).\n"), std::string::npos)
      << withCatalogue.err;
}

}  // namespace
}  // namespace tarnwell
