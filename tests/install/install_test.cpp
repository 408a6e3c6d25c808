// Installs the build into a temporary prefix as a package build does
// (`cmake --install --strip`) and checks each installed file with the tool a
// system uses on it: man, bash-completion, the AppStream and desktop-entry
// validators, readelf. A check whose tool is missing is skipped and says so.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The build defines these macros. They are ordinary constants tested with plain `if`, so the code
// for both configurations is compiled in either one, and the tests drop or skip what was not
// built.
constexpr bool kHaveGui = TARNWELL_HAVE_GUI;
constexpr bool kHaveManPages = TARNWELL_HAVE_MAN_PAGES;
constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// `status` holds the exit code of the shell. It stays -1 when the pipe could not be opened and is
// set to -1 when the shell did not exit normally, so comparing it with 0 covers those failures
// too.
struct Output {
  int status = -1;
  std::string text;
};

// Runs `command` with sh and collects its standard output.
Output Shell(const std::string& command) {
  Output result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The pipe is read to its end before pclose; a command with more output than the pipe holds
  // would otherwise never finish. Appending by `count` also keeps any NUL bytes.
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, count);
  // pclose returns a wait status, not an exit code, so it has to be unpacked: `exit 8` in the
  // command becomes 8 here.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Makes `text` one literal word for sh. Inside single quotes only the quote itself is special, so
// each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Empty text becomes '', which still counts as a word.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `name` goes into the command unquoted, so it must be a plain program name.
bool HaveTool(const std::string& name) {
  return Shell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// The words of `text`, sorted and joined by single spaces.
std::string SortedWords(const std::string& text) {
  // Splitting on any white space turns one-per-line output into the form the tables use:
  // "takes\na.wav\n" gives "a.wav takes". Blank output gives an empty string.
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// `group` 0 takes the whole match, 1 the first parenthesis. The set drops repeats, so a command
// that the help names several times is checked once. The strings are copied out, so `text` and
// `pattern` may be temporaries of the call.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[group].str());
  return found;
}

// Installs once per test suite rather than per test. googletest runs the static set-up and
// tear-down for each derived suite as well, so each of those works on a fresh prefix of its own,
// held in the static members.
class InstalledTree : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X in place and creates the folder, so it needs a writable string,
    // and the final name is read from `pattern` afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarnwell-install-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    prefix_ = pattern;
    // Only the result is stored here; SetUp judges it. Error output is merged in so that a failed
    // install can show its reason there.
    install_ = Shell(Quoted(TARNWELL_CMAKE) + " --install " + Quoted(TARNWELL_BUILD_DIR) +
                     " --prefix " + Quoted(prefix_) + " --strip 2>&1");
  }
  static void TearDownTestSuite() {
    if (!prefix_.empty()) fs::remove_all(prefix_);
  }
  // A fatal failure in SetUp keeps the test body from running, so no test examines a tree that is
  // absent or half installed.
  void SetUp() override {
    ASSERT_FALSE(prefix_.empty()) << "no temporary prefix";
    ASSERT_EQ(install_.status, 0) << install_.text;
  }

  // The result is a bare path: file system calls take it as it is, shell commands need it wrapped
  // in Quoted.
  static std::string Installed(const std::string& relative) { return prefix_ + "/" + relative; }

  static std::vector<std::string> Programs() {
    std::vector<std::string> programs = {"bin/tarnwell-cli"};
    if (kHaveGui) programs.push_back("bin/tarnwell");
    return programs;
  }
  static std::vector<std::string> ManPages() {
    std::vector<std::string> pages = {"share/man/man1/tarnwell-cli.1"};
    if (kHaveGui) pages.push_back("share/man/man1/tarnwell.1");
    return pages;
  }
  static std::string Metainfo() {
    return "share/metainfo/" + std::string(TARNWELL_APP_ID) + ".metainfo.xml";
  }

  // The installed tarnwell-cli's own --help, the one list of its commands and options.
  static std::string Help() {
    // Runs the program anew on each call and keeps standard output only. The exit status is
    // dropped, so a program that fails to start shows up as an empty list.
    return Shell(Quoted(Installed("bin/tarnwell-cli")) + " --help").text;
  }
  static std::set<std::string> HelpCommands() {
    // "tarnwell-cli convert" yields "convert"; "tarnwell-cli --help" yields nothing, since a
    // lower-case letter must follow the space.
    return Matches(Help(), std::regex(R"(tarnwell-cli ([a-z]+))"), 1);
  }
  static std::set<std::string> HelpOptions() {
    // The match ends at the first character that is neither a lower-case letter nor a hyphen, so
    // "--out-dir=DIR" yields "--out-dir".
    return Matches(Help(), std::regex(R"(--[a-z][a-z-]*)"), 0);
  }

  static inline std::string prefix_;
  static inline Output install_;
};

TEST_F(InstalledTree, HoldsEveryFile) {
  std::vector<std::string> files = Programs();
  files.push_back("share/bash-completion/completions/tarnwell-cli");
  files.push_back("share/locale/en/LC_MESSAGES/tarnwell-cli.mo");
  files.push_back("share/locale/ja/LC_MESSAGES/tarnwell-cli.mo");
  if (kHaveManPages) {
    const std::vector<std::string> pages = ManPages();
    files.insert(files.end(), pages.begin(), pages.end());
  }
  if (kHaveGui) {
    files.push_back("share/applications/tarnwell.desktop");
    files.push_back("share/icons/hicolor/scalable/apps/tarnwell.svg");
    files.push_back(Metainfo());
  }
  // A non-fatal check, so one run names every file that is missing.
  for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(Installed(file))) << file;
}

TEST_F(InstalledTree, ProgramsAreStrippedAndRun) {
  if (!HaveTool("readelf")) GTEST_SKIP() << "readelf (binutils) is not installed";
  for (const std::string& program : Programs()) {
    const Output sections = Shell("readelf -S --wide " + Quoted(Installed(program)));
    // This must come first: if readelf failed, its text could be empty and both searches below
    // would pass without having seen a section.
    ASSERT_EQ(sections.status, 0) << program;
    EXPECT_EQ(sections.text.find(".debug_info"), std::string::npos) << program;
    // The dynamic symbol table, .dynsym, survives stripping and does not match this name.
    EXPECT_EQ(sections.text.find(".symtab"), std::string::npos) << program;
  }
  const Output version = Shell(Quoted(Installed("bin/tarnwell-cli")) + " --version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.text.rfind("tarnwell-cli ", 0), 0u) << version.text;
}

// The installed program finds its catalogues beside it: English outside a
// Japanese locale, Japanese inside one, for its own texts and the designed ones.
TEST_F(InstalledTree, SpeaksTheLanguageOfTheLocale) {
  const std::string program = Quoted(Installed("bin/tarnwell-cli"));
  // A source that does not exist makes the program fail with a message, which is all these runs
  // are for. `own` and `designed` differ only in --window-rules, which selects the other set of
  // texts.
  const std::string missing = Quoted(prefix_ + "/no-such-take.wav");
  const std::string own = program + " convert " + missing + " /dev/null 2>&1";
  const std::string designed = program + " convert --window-rules " + missing + " /dev/null 2>&1";
  // env -i empties the environment, so LC_ALL or LANGUAGE of whoever runs the tests cannot
  // override the LANG given here.
  EXPECT_NE(Shell("env -i LANG=C.UTF-8 " + own).text.find(": cannot open the source: "),
            std::string::npos);
  EXPECT_NE(Shell("env -i LANG=ja_JP.UTF-8 " + own).text.find(": 変換元を開けません: "),
            std::string::npos);
  const Output english = Shell("env -i LANG=C.UTF-8 " + designed);
  EXPECT_NE(english.text.find("Cannot open the source file."), std::string::npos) << english.text;
  const Output japanese = Shell("env -i LANG=ja_JP.UTF-8 " + designed);
  EXPECT_NE(japanese.text.find("変換元ファイルが開けませんでした"), std::string::npos)
      << japanese.text;
}

class InstalledManPages : public InstalledTree {
 protected:
  void SetUp() override {
    InstalledTree::SetUp();
    // Skipping in SetUp skips every test of this suite, so the bodies need no checks of their own.
    if (!kHaveManPages) GTEST_SKIP() << "scdoc was missing when the build was configured";
    if (!HaveTool("man") || !HaveTool("groff")) GTEST_SKIP() << "man (man-db) or groff is missing";
  }
};

TEST_F(InstalledManPages, RenderWithoutWarnings) {
  for (const std::string& page : ManPages()) {
    const std::string path = Quoted(Installed(page));
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is discarded. `text` therefore holds the warnings alone; the other way round both
    // would be lost.
    const Output man = Shell("MANWIDTH=80 man --warnings -l " + path + " 2>&1 >/dev/null");
    EXPECT_EQ(man.status, 0) << page;
    EXPECT_EQ(man.text, "") << page;
    // -ww turns on all warnings and -z suppresses the formatted page, so any output is a
    // complaint.
    const Output groff = Shell("groff -ww -z -man " + path + " 2>&1");
    EXPECT_EQ(groff.status, 0) << page;
    EXPECT_EQ(groff.text, "") << page;
  }
}

// A command or option added to the program must be documented as well.
TEST_F(InstalledManPages, CoverEveryCommandAndOptionOfTheHelp) {
  // Wide lines, so that no option is broken at one of its hyphens.
  const std::string text =
      Shell("LC_ALL=C MANWIDTH=1000 man -l " + Quoted(Installed("share/man/man1/tarnwell-cli.1")) +
            " 2>/dev/null")
          .text;
  ASSERT_NE(text, "");
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(HelpCommands().empty());
  for (const std::string& command : HelpCommands())
    EXPECT_NE(text.find("tarnwell-cli " + command), std::string::npos) << command;
  for (const std::string& option : HelpOptions())
    EXPECT_NE(text.find(option), std::string::npos) << option;
}

class InstalledCompletion : public InstalledTree {
 protected:
  static void SetUpTestSuite() {
    // This function hides the one of the base class, so the install has to be called explicitly.
    InstalledTree::SetUpTestSuite();
    // The folder lies inside the prefix, so the inherited tear-down removes it too. Its entries
    // each probe one rule: a suffix in either case, a file that is no WAVE, a name that looks like
    // an option, and a folder.
    folder_ = prefix_ + "/completion-folder";
    fs::create_directories(folder_ + "/takes");
    for (const char* name : {"a.wav", "B.WAV", "notes.txt", "-x.wav"})
      std::ofstream(folder_ + "/" + name).put('\n');
  }
  void SetUp() override {
    InstalledTree::SetUp();
    if (!fs::exists(kBashCompletion) || !HaveTool("bash"))
      GTEST_SKIP() << "bash or bash-completion is not installed";
  }

  // The line as typed: bash makes a word of a "=" that was typed without spaces.
  static std::string Line(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
      // Words are separated by a space except around "=". So "--out-dir", "=", "" ends the line in
      // "--out-dir=", while a final "" after "convert" leaves the trailing space of a word just
      // begun. Testing i == 0 first keeps words[i - 1] in range.
      const bool joined = i == 0 || words[i] == "=" || words[i - 1] == "=";
      line += (joined ? "" : " ") + words[i];
    }
    return line;
  }

  // What the installed completion offers for the command line `words`, the last
  // of which is being typed, in the folder with the files above; loaded as an
  // interactive shell would load it, by bash-completion from the prefix.
  static std::string Complete(const std::vector<std::string>& words) {
    // Each step that can fail exits with its own number: 9 for the folder, 8 for loading the
    // completion, 7 when none is registered. Complete returns it as "status 8", which then appears
    // in the failed comparison. The two variables point the loader at the prefix and away from the
    // user's own completions.
    std::string script =
        "cd " + Quoted(folder_) + " || exit 9\n. " + kBashCompletion +
        "\nBASH_COMPLETION_USER_DIR=/nonexistent XDG_DATA_DIRS=" + Quoted(prefix_ + "/share") +
        " __load_completion tarnwell-cli || exit 8\n"
        "COMP_WORDS=(";
    // Quoting keeps an empty last word as an element of the array; unquoted it would vanish and
    // the word before it would be completed.
    for (const std::string& word : words) script += Quoted(word) + " ";
    // Sets what bash sets before calling a completion function, with the cursor at the end of the
    // line. The function's name is cut out of the `complete -p` output, between "-F " and the next
    // space, and called with the command, the current word and the previous one. An empty
    // COMPREPLY prints a blank line, which SortedWords reduces to "".
    script += ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\nCOMP_LINE=" + Quoted(Line(words)) +
              "\nCOMP_POINT=${#COMP_LINE}\n"
              "complete=$(complete -p tarnwell-cli) || exit 7\n"
              "function=${complete##*-F }\nfunction=${function%% *}\n"
              "\"$function\" tarnwell-cli \"${COMP_WORDS[COMP_CWORD]}\" "
              "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // Quoted a second time, since sh must hand the whole script to bash as one argument. Messages
    // on standard error are merged in and so spoil the comparison instead of passing unseen.
    const Output output = Shell("bash -c " + Quoted(script) + " 2>&1");
    return output.status == 0 ? SortedWords(output.text)
                              : "status " + std::to_string(output.status);
  }

  static inline std::string folder_;
};

// `offered` must be written as SortedWords returns it: sorted by byte value, joined by single
// spaces, and "" where nothing is offered.
struct CompletionCase {
  const char* name;
  std::vector<std::string> words;
  const char* offered;
};

// The last word of each row is the one being typed. In byte order "-" precedes capitals and
// capitals precede small letters, hence "-x.wav B.WAV a.wav takes". notes.txt belongs only in rows
// where any file will do.
const CompletionCase kCompletionCases[] = {
    {"command by prefix", {"tarnwell-cli", "le"}, "levels"},
    {"options of convert",
     {"tarnwell-cli", "convert", "--"},
     "--album --amp --any-format --dry-run --dual-mono --gain-db --help --in-place --jobs --json "
     "--keep-partial "
     "--max-true-peak --no-clobber --out-dir --quiet --report --sync --target-lufs "
     "--update-stored-figures --window-rules --yes"},
    {"options of curve", {"tarnwell-cli", "curve", "--"}, "--amp --help --no-clobber --png --yes"},
    {"options of measure",
     {"tarnwell-cli", "measure", "a.wav", "--"},
     "--album --amp --any-format --brief --dual-mono --gain-db --help --jobs --json --quiet "
     "--window-rules"},
    {"options of levels",
     {"tarnwell-cli", "levels", "a.wav", "--"},
     "--amp --any-format --help --no-clobber --png --quiet --window-rules --yes"},
    {"WAVE files and folders to convert",
     {"tarnwell-cli", "convert", ""},
     "-x.wav B.WAV a.wav takes"},
    {"WAVE files to scan",
     {"tarnwell-cli", "levels", "--amp", "200", ""},
     "-x.wav B.WAV a.wav takes"},
    {"files after the options end", {"tarnwell-cli", "convert", "--", "-"}, "-x.wav"},
    {"folders for --out-dir", {"tarnwell-cli", "convert", "a.wav", "--out-dir", ""}, "takes"},
    {"folders for --out-dir=", {"tarnwell-cli", "convert", "--out-dir", "=", ""}, "takes"},
    {"folders for -o", {"tarnwell-cli", "convert", "-y", "-o", ""}, "takes"},
    {"WAVE files after -o DIR",
     {"tarnwell-cli", "convert", "-o", "takes", ""},
     "-x.wav B.WAV a.wav takes"},
    {"nothing for -a", {"tarnwell-cli", "levels", "-a", ""}, ""},
    {"nothing for the number of jobs", {"tarnwell-cli", "convert", "-j", ""}, ""},
    {"any file for --png",
     {"tarnwell-cli", "curve", "--png", ""},
     "-x.wav B.WAV a.wav notes.txt takes"},
    {"nothing for the amplification", {"tarnwell-cli", "convert", "--amp", ""}, ""},
    {"any file for --report",
     {"tarnwell-cli", "convert", "a.wav", "-", "--report", ""},
     "-x.wav B.WAV a.wav notes.txt takes"},
    {"WAVE files after -n", {"tarnwell-cli", "convert", "-n", ""}, "-x.wav B.WAV a.wav takes"},
    {"no file for curve", {"tarnwell-cli", "curve", ""}, ""},
};

TEST_F(InstalledCompletion, OffersWhatTheCommandLineTakes) {
  for (const CompletionCase& row : kCompletionCases)
    EXPECT_EQ(Complete(row.words), row.offered) << row.name;
}

// A command or option added to the program must be completed as well.
TEST_F(InstalledCompletion, OffersEveryCommandAndOptionOfTheHelp) {
  // An empty word right after the program's name asks for the commands.
  const std::string commands = Complete({"tarnwell-cli", ""});
  std::string options;
  for (const std::string& command : HelpCommands()) {
    // The spaces on both sides make this a whole-word search: "level" would not be found in
    // "levels".
    EXPECT_NE((" " + commands + " ").find(" " + command + " "), std::string::npos) << command;
    options += " " + Complete({"tarnwell-cli", command, "--"});
  }
  // The options of all commands are pooled, so an option passes when at least one command offers
  // it; which command offers which is pinned by the table above.
  const std::string offered = " " + commands + options + " ";
  for (const std::string& option : HelpOptions())
    EXPECT_NE(offered.find(" " + option + " "), std::string::npos) << option;
}

TEST_F(InstalledTree, MetainfoValidates) {
  if (!kHaveGui) GTEST_SKIP() << "the window program, which the metainfo describes, is not built";
  if (!HaveTool("appstreamcli")) GTEST_SKIP() << "appstreamcli (appstream) is not installed";
  // --no-net: the screenshots' addresses are not fetched.
  const Output file =
      Shell("appstreamcli validate --pedantic --no-net " + Quoted(Installed(Metainfo())) + " 2>&1");
  EXPECT_EQ(file.status, 0) << file.text;
  // The tree check also finds the desktop entry the metainfo launches.
  const Output tree =
      Shell("appstreamcli validate-tree --pedantic --no-net " + Quoted(prefix_) + " 2>&1");
  EXPECT_EQ(tree.status, 0) << tree.text;
}

TEST_F(InstalledTree, DesktopEntryValidates) {
  if (!kHaveGui) GTEST_SKIP() << "the window program is not built";
  if (!HaveTool("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  const Output check = Shell("desktop-file-validate " +
                             Quoted(Installed("share/applications/tarnwell.desktop")) + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.text;
  // Silence is required besides status 0, so a remark that leaves the exit status at 0 fails the
  // test as well.
  EXPECT_EQ(check.text, "");
}

}  // namespace
