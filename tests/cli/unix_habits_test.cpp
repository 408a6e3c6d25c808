// tarnwell-cli as a Unix tool: "-" for the standard streams, options as users
// type them, several files at once, and messages that say which file and why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// `command -v` exits with 0 when the shell can resolve the name, so the status alone is the
// answer. The name goes into the script unquoted and must be a plain word.
bool HaveTool(const std::string& name) {
  return RunShell("command -v " + name).status == 0;
}

// A file with more than the format and data chunks, so that every byte that
// is copied unchanged is seen to be copied.
std::string WaveWithList(uint32_t seed) {
  // The length is given because the text holds zero bytes: built from the literal alone, the
  // string would end after "INFOISFT\x05", 9 bytes. The 17 are 4 + 4 for the two ids, 4 for the
  // little-endian size 5, and the 5 letters.
  const std::string info("INFOISFT\x05\0\0\0tarnw", 17);  // odd: a pad byte follows
  // LoudSamples counts 16-bit values: 70000 of them are 140000 bytes, or 35000 stereo frames. The
  // LIST chunk stands before the data, so a reader has to get past it first.
  return Riff(kFmt + Chunk("LIST", info) + Chunk("data", LoudSamples(70000, seed)));
}

// "$CLI ..." run in `dir`.
Finished InDir(const ScratchDir& dir, const std::string& script) {
  // `&&` keeps the script from running in the wrong folder when `cd` fails; the status is then
  // nonzero. Relative names in the script and in its redirections resolve inside the scratch
  // folder.
  return RunShell("cd " + ShellQuoted(dir.path()) + " && " + script);
}

TEST(Pipes, PipelineGivesTheBytesOfAFileConversion) {
  // Checked before anything is written, so a machine without sox reports a skip and not a failed
  // pipeline.
  if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
  ScratchDir dir;
  WriteFileBytes(dir.Path("take.wav"), WaveWithList(1));
  const Finished file = InDir(dir, "\"$CLI\" convert take.wav file.wav --amp 200");
  ASSERT_EQ(file.status, 0) << file.err;
  // `tee` keeps the streamed bytes as they pass, header included, while sox reads the same stream
  // to its end. The second sox runs after the pipeline has succeeded and turns the file conversion
  // into raw samples for the comparison below.
  const Finished piped = InDir(dir,
                               "cat take.wav | \"$CLI\" convert - - --amp 200 | tee piped.wav | "
                               "sox -t wav - -t raw piped.raw && sox file.wav -t raw file.raw");
  // In a plain shell the status of a pipeline is that of its last command, here sox; the
  // converter's own output is covered by the empty stderr and the byte comparisons.
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "") << "nothing but the data on the way";
  // Compared inside EXPECT_TRUE, as elsewhere for wave data, so that a mismatch does not print the
  // whole binary contents as EXPECT_EQ would.
  EXPECT_TRUE(ReadFileBytes(dir.Path("piped.wav")) == ReadFileBytes(dir.Path("file.wav")));
  const std::string samples = ReadFileBytes(dir.Path("piped.raw"));
  // 35000 frames of 4 bytes, 140000 in all. Without this check two equally short raw files would
  // pass the comparison that follows.
  EXPECT_EQ(samples.size(), 4u * 35000);
  EXPECT_TRUE(samples == ReadFileBytes(dir.Path("file.raw"))) << "as sox reads it";
}

// One row of the table below. The name becomes the suffix of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct StreamCase {
  const char* name;
  const char* script;  // writes out.wav from in.wav in the scratch folder
};

// gtest finds this overload through the type's namespace and uses it to describe the parameter;
// without it the struct would be shown as raw bytes, which here are pointer values.
void PrintTo(const StreamCase& row, std::ostream* os) {
  *os << row.name;
}

class StreamTest : public testing::TestWithParam<StreamCase> {};

// A file called "-" stands in the folder: "-" must never reach it, nor be
// asked about.
TEST_P(StreamTest, ConvertsAsFromFileToFile) {
  ScratchDir dir;
  const std::string wave = WaveWithList(2);
  WriteFileBytes(dir.Path("in.wav"), wave);
  WriteFileBytes(dir.Path("-"), "mine");
  // The reference comes from the same program with both files named, so the rows check that
  // streams make no difference, not that the amplification itself is right.
  const Finished reference = InDir(dir, "\"$CLI\" convert in.wav reference.wav -a 300");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Finished run = InDir(dir, GetParam().script);
  EXPECT_EQ(run.status, 0) << run.err;
  // An empty stderr also rules out a question, a progress bar or a notice that could get mixed
  // into a user's pipeline.
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == ReadFileBytes(dir.Path("reference.wav")));
  EXPECT_EQ(ReadFileBytes(dir.Path("-")), "mine");
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), wave);
}

// Each script must leave its result in out.wav at -a 300, the value of the reference. `>>` starts
// from nothing because the folder is new, and in the last row the shell has already emptied the
// old file before the program starts, so no --yes is needed.
INSTANTIATE_TEST_SUITE_P(
    Ways, StreamTest,
    testing::Values(
        StreamCase{"SourceFromAPipe", "cat in.wav | \"$CLI\" convert - out.wav -a 300"},
        StreamCase{"SourceRedirected", "\"$CLI\" convert - out.wav -a 300 < in.wav"},
        StreamCase{"DestinationRedirected", "\"$CLI\" convert in.wav - -a 300 > out.wav"},
        StreamCase{"DestinationToAPipe", "\"$CLI\" convert in.wav - -a 300 | cat > out.wav"},
        StreamCase{"DestinationAppended", "\"$CLI\" convert in.wav - -a 300 >> out.wav"},
        StreamCase{"BothStreams", "\"$CLI\" convert -a 300 - - < in.wav > out.wav"},
        StreamCase{"ExistingDestinationThroughAStream",
                   "echo old > out.wav && \"$CLI\" convert in.wav - -a 300 > out.wav"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pipes, AFileCalledDashIsReachedAsDotSlashDash) {
  ScratchDir dir;
  const std::string wave = Wave(3);
  WriteFileBytes(dir.Path("-"), wave);
  // The argument "-" by itself means a stream; with "./" in front it is an ordinary path, and the
  // bytes come from the file written above.
  const Finished run = InDir(dir, "\"$CLI\" convert ./- out.wav -a 200");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 200));
}

// The parameter is the whole shell script, since the redirection is part of what is tested.
class StreamOnTheSourceTest : public testing::TestWithParam<const char*> {};

// The stream is the source file itself: the destination must be refused and
// the source left whole, as when it is named twice.
TEST_P(StreamOnTheSourceTest, IsRefusedAndTheSourceKept) {
  ScratchDir dir;
  const std::string wave = Wave(4);
  WriteFileBytes(dir.Path("in.wav"), wave);
  const Finished run = InDir(dir, GetParam());
  EXPECT_EQ(run.status, 1);
  // The search starts at the colon because the name before it differs between the rows: a path in
  // some, a standard stream in others.
  EXPECT_NE(run.err.find(": cannot replace the destination: this run reads it, or it is no "
                         "regular file\n"),
            std::string::npos)
      << run.err;
  // One newline means one message: the refusal is not followed by a second complaint about the
  // same file.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), wave);
}

// The first two rows read the source through standard input and name it as destination in two
// spellings; the last two have standard output open on it. They use `>>` and `1<>` because a plain
// `>` would make the shell empty in.wav before the program could refuse. With --yes the refusal
// cannot be put down to an unanswered question about replacing.
INSTANTIATE_TEST_SUITE_P(Ways, StreamOnTheSourceTest,
                         testing::Values("\"$CLI\" convert - in.wav --yes < in.wav",
                                         "\"$CLI\" convert - ./in.wav --yes < in.wav",
                                         "\"$CLI\" convert in.wav - --yes >> in.wav",
                                         "\"$CLI\" convert in.wav - --yes 1<> in.wav"));

TEST(Pipes, QuestionDoesNotTakeItsAnswerFromTheSource) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(5));
  WriteFileBytes(dir.Path("out.wav"), "mine");
  // Standard input carries the wave here, so reading an answer from it would eat the source's
  // first bytes and might take them for a yes. With neither --yes nor --no-clobber the run has to
  // fail and leave out.wav as it was.
  const Finished run = InDir(dir, "\"$CLI\" convert - out.wav < in.wav");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), "mine");
  // The whole of stderr is compared, so a prompt printed before the message would fail the test
  // too.
  EXPECT_EQ(run.err,
            "tarnwell-cli: out.wav: exists; not replaced (--yes replaces it, --no-clobber "
            "leaves it quietly)\n");
}

// The level overview of standard input is the file's: a pipe cannot seek, so
// the chunks before the data are passed over by reading.
class LevelsFromStandardInputTest : public testing::TestWithParam<const char*> {};

// Draws the picture once from the named file and once through the script, then compares the two
// PNG files byte for byte. The wave has a LIST chunk ahead of its data, which is the part that has
// to be passed over.
TEST_P(LevelsFromStandardInputTest, DrawsThePictureOfTheFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), WaveWithList(6));
  const Finished reference = InDir(dir, "\"$CLI\" levels in.wav -a 400 --png reference.png");
  // This comes before the status is asserted, so a build that cannot draw is skipped instead of
  // counted as a failure.
  if (reference.err.find("built without Qt") != std::string::npos)
    GTEST_SKIP() << "pictures are not built";
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Finished run = InDir(dir, GetParam());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.png")) == ReadFileBytes(dir.Path("reference.png")));
}

// The redirected file can still seek and the pipe cannot, so the two rows cover both kinds of
// standard input.
INSTANTIATE_TEST_SUITE_P(Ways, LevelsFromStandardInputTest,
                         testing::Values("\"$CLI\" levels - -a 400 --png out.png < in.wav",
                                         "cat in.wav | \"$CLI\" levels - -a 400 --png out.png"));

// Each way of typing "convert SRC DST at 250, replacing DST".
class SpellingTest : public testing::TestWithParam<std::vector<std::string>> {};

// The arguments go to the program as a list, with no shell in between, so each one arrives exactly
// as the row spells it. out.wav exists beforehand: a row whose yes option was not understood would
// leave "mine" in place.
TEST_P(SpellingTest, ConvertsAt250AndReplaces) {
  ScratchDir dir;
  const std::string wave = Wave(7);
  WriteFileBytes(dir.Path("in.wav"), wave);
  WriteFileBytes(dir.Path("out.wav"), "mine");
  std::vector<std::string> args;
  // IN and OUT are placeholders, as the scratch folder's path is not known when the table is
  // built. They match whole arguments only; "-a250" passes through unchanged.
  for (const std::string& arg : GetParam())
    args.push_back(arg == "IN" ? dir.Path("in.wav") : arg == "OUT" ? dir.Path("out.wav") : arg);
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(wave, 250));
}

using Line = std::vector<std::string>;

// In a cluster of short options, `a` takes what is left of the argument as its value, or the next
// argument when nothing is left: "-qya250" is q, y and a = 250, while "-ya" "250" is y and a =
// 250. Options may also stand between or after the file names.
INSTANTIATE_TEST_SUITE_P(Lines, SpellingTest,
                         testing::Values(Line{"convert", "-a", "250", "-y", "IN", "OUT"},
                                         Line{"convert", "IN", "-a250", "OUT", "-y"},
                                         Line{"convert", "-ya", "250", "IN", "OUT"},
                                         Line{"convert", "-qya250", "IN", "OUT"},
                                         Line{"convert", "IN", "OUT", "--amp=250", "--yes"},
                                         Line{"convert", "--yes", "IN", "--amp", "250", "OUT"},
                                         Line{"convert", "-y", "-a", "250", "--", "IN", "OUT"}));

TEST(Options, DoubleDashLetsAFileStartWithADash) {
  ScratchDir dir;
  const std::string wave = Wave(8);
  WriteFileBytes(dir.Path("-y.wav"), wave);
  // After "--" both remaining arguments are files: "-y.wav" is the source and "-q" the
  // destination, although each would otherwise read as options. The result is therefore looked for
  // in a file called "-q".
  const Finished run = InDir(dir, "\"$CLI\" convert -a 150 -- -y.wav -q");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("-q")) == Converted(wave, 150));
}

// A value is taken whatever it looks like, and then judged as N.
TEST(Options, AmplificationThatLooksLikeAnOptionIsRefusedAsN) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(9));
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-a", "-5"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: N = -5: the amplification ranges from 12.5 to 3200\n");
}

// `args` may hold the placeholders IN and OUT, which the test replaces by paths in its scratch
// folder.
struct HelpCase {
  Line args;
  std::string starts;  // what stdout starts with
};

// Shows a failing row as the command line it stands for, placeholders included.
void PrintTo(const HelpCase& row, std::ostream* os) {
  for (const std::string& arg : row.args) *os << arg << ' ';
}

class HelpTest : public testing::TestWithParam<HelpCase> {};

// Help wins over everything else on the line: nothing is converted.
TEST_P(HelpTest, PrintsTheHelpAndDoesNothingElse) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(10));
  Line args;
  for (const std::string& arg : GetParam().args)
    args.push_back(arg == "IN" ? dir.Path("in.wav") : arg == "OUT" ? dir.Path("out.wav") : arg);
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // `rfind(text, 0)` can match only at position 0, which makes it a test for a prefix; anything
  // else gives npos and fails.
  EXPECT_EQ(run.out.rfind(GetParam().starts, 0), 0u) << run.out;
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
}

// The whole help goes straight from "convert" to "SRC DST", while the help of convert itself has
// "[OPTION...]" in between. That difference is what lets the prefixes tell the two apart.
const std::string kWhole = "Usage:\n  tarnwell-cli convert SRC DST";
const std::string kConvert = "Usage:\n  tarnwell-cli convert [OPTION...] SRC DST\n";
const std::string kCurve = "Usage:\n  tarnwell-cli curve [OPTION...]\n";
const std::string kLevels = "Usage:\n  tarnwell-cli levels [OPTION...] --png FILE SRC\n";

// Several convert rows would be complete conversions without their help option, among them "-yh",
// where it sits inside a cluster. The version rows match just the program's name and a space, so a
// new version number does not break them.
INSTANTIATE_TEST_SUITE_P(
    Lines, HelpTest,
    testing::Values(HelpCase{{"--help"}, kWhole}, HelpCase{{"-h"}, kWhole},
                    HelpCase{{"help"}, kWhole}, HelpCase{{"convert", "--help"}, kConvert},
                    HelpCase{{"convert", "IN", "OUT", "-a", "200", "-h"}, kConvert},
                    HelpCase{{"convert", "-yh", "IN", "OUT"}, kConvert},
                    HelpCase{{"help", "convert"}, kConvert}, HelpCase{{"curve", "-h"}, kCurve},
                    HelpCase{{"levels", "--help"}, kLevels}, HelpCase{{"help", "levels"}, kLevels},
                    HelpCase{{"-V"}, "tarnwell-cli "}, HelpCase{{"--version"}, "tarnwell-cli "}));

// Every long option of the whole help is in the help of a command that takes it.
TEST(Options, CommandHelpsShowTheirOptions) {
  // This table is kept by hand: an option is looked for only under the commands it is listed with,
  // so a new option is not covered until it is added here.
  const std::vector<std::pair<std::string, Line>> commands = {
      {"convert", {"--amp", "--out-dir", "--jobs", "--yes", "--quiet", "--window-rules", "--help"}},
      {"curve", {"--amp", "--png", "--help"}},
      {"levels", {"--amp", "--png", "--quiet", "--window-rules", "--help"}},
      {"measure", {"--amp", "--gain-db", "--json", "--quiet", "--window-rules", "--help"}}};
  for (const auto& [command, options] : commands) {
    const std::string help = RunCli({command, "--help"}).out;
    for (const std::string& option : options)
      EXPECT_NE(help.find(option), std::string::npos) << command << " " << option;
  }
}

// One failing conversion and the exact text it must print. The test builds the source and
// destination from the row, so a row describes the state of the folder as well as the command.
struct MessageCase {
  const char* name;
  std::optional<std::string> sourceBytes;  // nothing: no such file; "DIR": a folder
  const char* destination;                 // in the scratch folder; "folder" is made first
  // Adds --window-rules to the command; the expected text then has the window's wording under the
  // file's name, followed by a line with the plain reason.
  bool windowRules;
  // What stderr holds, {in} and {dst} standing for the two names: one line
  // for each message, or the window's text under the line naming the file.
  const char* expected;
};

void PrintTo(const MessageCase& row, std::ostream* os) {
  *os << row.name;
}

// Replaces every occurrence of `token`, which must not be empty. The search goes on behind the
// inserted text, so a `by` that contains the token does not loop: with "/t/in.wav" put in at 0,
// the next search starts at 9.
std::string Replaced(std::string text, const std::string& token, const std::string& by) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

class MessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, NamesTheFileAndTheSystemsReason) {
  const MessageCase& row = GetParam();
  ScratchDir dir;
  // An empty optional is unequal to any string and also false, so a row with nullopt passes both
  // branches and in.wav is not created.
  if (row.sourceBytes == "DIR") {
    mkdir(dir.Path("in.wav").c_str(), 0755);
  } else if (row.sourceBytes) {
    WriteFileBytes(dir.Path("in.wav"), *row.sourceBytes);
  }
  if (std::string(row.destination) == "folder") mkdir(dir.Path("folder").c_str(), 0755);
  // "no/out.wav" points into a folder that is not made, and "./in.wav" reaches the source by
  // another spelling, so comparing the two names as text would not find them equal.
  const std::string destination = dir.Path(row.destination);
  // --yes takes the question about replacing out of play, so each row fails for the reason it is
  // about.
  std::vector<std::string> args = {"convert", "--yes", dir.Path("in.wav"), destination};
  if (row.windowRules) args.push_back("--window-rules");
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 1);
  // Stderr must match in full, so an extra or missing line fails. The paths are put in at run time
  // because they contain the scratch folder.
  EXPECT_EQ(run.err,
            Replaced(Replaced(row.expected, "{in}", dir.Path("in.wav")), "{dst}", destination));
}

// The contents given as literals hold no zero byte, since a string made from a literal ends at the
// first one. The FLAC source appears twice: without the window's rules it gives one line, with
// them the window's text comes first and the same line after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTest,
    testing::Values(
        MessageCase{"MissingSource", std::nullopt, "out.wav", false,
                    "tarnwell-cli: {in}: cannot open the source: No such file or directory\n"},
        MessageCase{"SourceIsAFolder", "DIR", "out.wav", false,
                    "tarnwell-cli: {in}: cannot open the source: Is a directory\n"},
        MessageCase{"DestinationInAMissingFolder", Wave(11), "no/out.wav", false,
                    "tarnwell-cli: {dst}: cannot open the destination: No such file or "
                    "directory\n"},
        MessageCase{"DestinationIsAFolder", Wave(11), "folder", false,
                    "tarnwell-cli: {dst}: a folder; -o DIR converts into a folder\n"},
        MessageCase{"DestinationIsTheSource", Wave(11), "./in.wav", false,
                    "tarnwell-cli: {dst}: the destination is the source; --in-place replaces a "
                    "file by its result\n"},
        MessageCase{"NotAWaveFile", "RIFF", "out.wav", false,
                    "tarnwell-cli: {in}: not a WAVE file (no RIFF header)\n"},
        MessageCase{"Flac", "fLaC\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", "out.wav",
                    false, "tarnwell-cli: {in}: a FLAC file; only WAVE files are converted\n"},
        MessageCase{"NotStereoByTheWindowsRules", Riff(Chunk("fmt ", FmtBody(1, 1))), "out.wav",
                    true,
                    "tarnwell-cli: {in}:\nNot a standard format.\ntarnwell-cli: {in}: 16-bit "
                    "integer PCM, 1 channel, 44100 Hz; it is converted without --window-rules\n"},
        MessageCase{"MissingSourceByTheWindowsRules", std::nullopt, "out.wav", true,
                    "tarnwell-cli: {in}:\nCannot open the source file.\n(Give its name with the "
                    "extension.)\ntarnwell-cli: No such file or directory\n"},
        MessageCase{"FlacByTheWindowsRules", "fLaC\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b",
                    "out.wav", true,
                    "tarnwell-cli: {in}:\nAbnormal file size.\nProcessing stopped.\n"
                    "tarnwell-cli: {in}: a FLAC file; only WAVE files are converted\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's texts as it shows them, but never a line that is empty or
// ends in a space (its "not standard format" box has a line of one space).
TEST(Messages, WindowTextsHaveNoEmptyLineAndNoTrailingSpace) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(Chunk("fmt ", FmtBody(1, 1))));
  WriteFileBytes(dir.Path("empty.wav"), "");
  // The second member is what must appear under the line that names the file; its newlines pin the
  // text to lines of its own.
  const std::pair<const char*, const char*> cases[] = {{"in.wav", ":\nnot standard format\n"},
                                                       {"empty.wav", "\n(RIFF not found)\n"}};
  for (const auto& [source, shown] : cases) {
    // LANGUAGE=ja brings up other texts than the table above expects: "not standard format" here
    // against "Not a standard format." there.
    const Finished run = RunCliWith(
        {"LANGUAGE=ja"}, {"convert", "--window-rules", dir.Path(source), dir.Path("out.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(shown), std::string::npos) << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_FALSE(line.empty()) << run.err;
      EXPECT_NE(line.back(), ' ') << run.err;
    }
  }
}

TEST(Messages, StandardStreamsAreNamedAsSuch) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), "RIFF");
  // The source has no path to show, so "(standard input)" takes its place; the rest is the message
  // a named file with the same four bytes gets.
  const Finished run = InDir(dir, "\"$CLI\" convert - - < in.wav > out.wav");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: (standard input): not a WAVE file (no RIFF header)\n");
}

// Five files, two of which cannot be converted, at several widths: the
// result and the messages are those of one file at a time.
class JobsTest : public testing::TestWithParam<int> {};

TEST_P(JobsTest, ConvertsEveryFileAndKeepsEachFilesMessagesTogether) {
  ScratchDir dir;
  const std::vector<std::string> good = {"a.wav", "c.wav", "e.wav"};
  std::vector<std::string> waves;
  for (size_t i = 0; i < good.size(); ++i) {
    // Each file gets its own seed, so results swapped between jobs would not compare equal.
    waves.push_back(Riff(kFmt + Chunk("data", LoudSamples(300000, 20 + i))));
    WriteFileBytes(dir.Path(good[i]), waves.back());
  }
  // b.wav is readable but no wave, which counts as refused; d.wav is not written at all, which
  // counts as failed. Both stand between good files, so the run must carry on past them.
  WriteFileBytes(dir.Path("b.wav"), "not a wave file at all");
  const Finished run = RunCli({"convert", "-o", dir.Path("out"), "-a", "220", "-j",
                               std::to_string(GetParam()), dir.Path("a.wav"), dir.Path("b.wav"),
                               dir.Path("c.wav"), dir.Path("d.wav"), dir.Path("e.wav")});
  EXPECT_EQ(run.status, 1);
  for (size_t i = 0; i < good.size(); ++i) {
    // The samples start at 44: 12 bytes of RIFF header, 24 of the fmt chunk and 8 of the data
    // chunk's header, which is the piece taken from 36. The header is kept, and the samples go
    // through the mapping for 220.
    const std::string want =
        Riff(kFmt) + waves[i].substr(36, 8) + Mapped(waves[i].substr(44), LawAt(220));
    EXPECT_TRUE(ReadFileBytes(dir.Path("out/" + good[i])) == want) << good[i];
  }
  const std::string b = "tarnwell-cli: " + dir.Path("b.wav") +
                        ": a text file; only WAVE files are converted\n" +
                        "tarnwell-cli: " + dir.Path("b.wav") + ": not converted\n";
  const std::string d = "tarnwell-cli: " + dir.Path("d.wav") +
                        ": cannot open the source: No such file or directory\n" +
                        "tarnwell-cli: " + dir.Path("d.wav") + ": not converted\n";
  const std::string summary = "tarnwell-cli: 3 converted, 1 refused, 1 failed\n";
  // The text is the same at every width: b before d as on the command line, each with its two
  // lines together, then the summary.
  EXPECT_EQ(run.err, b + d + summary);
}

// A file that is slow and speaks last is still printed first when it was
// named first, its lines and its JSON object alike (as parallel --keep-order),
// and on a terminal the bar is cleared for them and drawn again below.
TEST(Jobs, FilesArePrintedInTheOrderTheyWereNamed) {
  ScratchDir dir;
  // 4000000 values are 8000000 bytes, while the chunk below claims 8004000. The shortage shows
  // only when the data runs out, so the warning comes late, long after the text file can be
  // refused.
  const std::string samples = LoudSamples(4000000, 31);
  WriteFileBytes(
      dir.Path("slow.wav"),
      Riff(kFmt + ChunkClaiming("data", static_cast<uint32_t>(samples.size()) + 4000, samples)));
  WriteFileBytes(dir.Path("quick.wav"), "not a wave file at all");
  Line args = {"convert", "-o",     dir.Path("out"),      "-j",
               "2",       "--json", dir.Path("slow.wav"), dir.Path("quick.wav")};
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 1);
  const std::string slow = "tarnwell-cli: " + dir.Path("slow.wav") + ": warning:";
  const std::string quick = "tarnwell-cli: " + dir.Path("quick.wav") + ": a text file";
  // Position 0 means that nothing at all was printed ahead of the slow file's warning.
  EXPECT_EQ(run.err.find(slow), 0u) << run.err;
  EXPECT_LT(run.err.find(slow), run.err.find(quick)) << run.err;
  EXPECT_LT(run.out.find("slow.wav"), run.out.find("quick.wav")) << run.out;

  // Index 2 is the value of -o. A new folder keeps the second run from meeting the results of the
  // first.
  args[2] = dir.Path("shown");
  const Finished shown = Child(args, Terminal{100, ""}).Wait();
  std::istringstream lines(shown.err);
  for (std::string line; std::getline(lines, line);) {
    // The sequence is four bytes: carriage return, then ESC [ K, which erases to the end of the
    // line. What follows its last occurrence is what stays visible: "[0/2]
    // 40%\r\033[Ktarnwell-cli: x" leaves "tarnwell-cli: x".
    const size_t cleared = line.rfind("\r\033[K");
    const std::string last = cleared == std::string::npos ? line : line.substr(cleared + 4);
    // Every line ends as a message or as the bar, never as a bar with a message glued on.
    EXPECT_TRUE(last.rfind("tarnwell-cli: ", 0) == 0 || last.rfind("[", 0) == 0) << last;
    // A bar ends in a percentage, so this pair of texts side by side would be a message written
    // without clearing the bar first.
    EXPECT_EQ(line.find("%tarnwell-cli"), std::string::npos) << line;
  }
  EXPECT_LT(shown.err.find(slow), shown.err.find(quick)) << shown.err;
}

// 1 runs the files one after another, 2 and 3 make them share the jobs, and 8 is more than the
// five files there are.
INSTANTIATE_TEST_SUITE_P(Widths, JobsTest, testing::Values(1, 2, 3, 8));

// On a terminal the files under way share one line, redrawn in place, whose
// count of finished files only grows; the summary comes below it.
TEST(Jobs, OneBarLineForTheBatch) {
  ScratchDir dir;
  Line args = {"convert", "-o", dir.Path("out"), "-j", "2"};
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    // 20 * 32768 values of 2 bytes are 1310720 bytes for each file, enough work for the bar to be
    // redrawn along the way.
    WriteFileBytes(dir.Path(name), Riff(kFmt + Chunk("data", LoudSamples(20 * 32768, 30))));
    args.push_back(dir.Path(name));
  }
  const Finished run = Child(args, Terminal{60, ""}).Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = BarLines(run.err);
  ASSERT_FALSE(lines.empty());
  int done = 0;
  for (const std::string& line : lines) {
    // The line stays under the terminal's 60 columns; one that wrapped could not be redrawn in
    // place with a carriage return.
    EXPECT_LT(Columns(line), 60) << line;
    ASSERT_EQ(line.rfind("[", 0), 0u) << line;
    // stoi stops at the first character that is no digit, so "[3/4] ..." gives 3. The assertion
    // before it makes sure there is a bracket to step over.
    const int count = std::stoi(line.substr(1));
    EXPECT_GE(count, done) << line;
    done = count;
    EXPECT_NE(line.find("/4] "), std::string::npos) << line;
  }
  EXPECT_EQ(lines.back().rfind("[4/4] ", 0), 0u) << lines.back();
  EXPECT_EQ(lines.back().substr(lines.back().size() - 4), "100%") << lines.back();
  // The leading newline is the one that ends the bar's line, so the summary is shown to start on a
  // fresh line.
  const std::string summary = "\ntarnwell-cli: 4 converted, 0 refused, 0 failed\n";
  // Asserted first because the subtraction below is unsigned and would wrap around if stderr were
  // shorter than the summary.
  ASSERT_GE(run.err.size(), summary.size());
  EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << "one line, then the summary";
}

TEST(Jobs, QuietLeavesOutTheSummary) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Wave(13));
  const Finished run = RunCli({"convert", "-q", "-o", dir.Path("out"), dir.Path("a.wav")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// Ctrl-C while two files are under way: both stop after the block in hand,
// leave no file and say so; the third is never started.
TEST(Jobs, CtrlCStopsEveryFileUnderWay) {
  constexpr int kBlock = 65536;
  ScratchDir dir;
  // Named pipes let the test decide how much of each source has arrived, so both conversions are
  // certain to be unfinished when the signal comes.
  ASSERT_EQ(mkfifo(dir.Path("a.wav").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.Path("b.wav").c_str(), 0600), 0);
  WriteFileBytes(dir.Path("c.wav"), Wave(14));
  Child child({"convert", "-j", "2", "-o", dir.Path("out"), dir.Path("a.wav"), dir.Path("b.wav"),
               dir.Path("c.wav")});
  // The header claims 40 blocks, 2621440 bytes, but 32 are sent before the signal. With the pipes
  // still open, the program has to wait for the rest and cannot finish either file.
  const std::string head = Riff(kFmt + ChunkClaiming("data", 40 * kBlock, ""));
  const std::string pcm = LoudSamples(40 * kBlock / 2, 15);
  std::vector<int> feeds;
  for (const char* name : {"a.wav", "b.wav"}) {
    // The first pipe stays open while the second is waited for, so b.wav being opened shows that
    // two files really are under way at once.
    const int feed = OpenWriterOf(dir.Path(name));
    ASSERT_GE(feed, 0) << name << " was never opened";
    feeds.push_back(feed);
    ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(write(feed, pcm.data(), 32 * kBlock), 32 * kBlock);
  }
  // Waits for two results in the output folder, with the head and one block as the size, so that
  // the signal meets files already begun and there is something to clean up.
  ASSERT_TRUE(WaitForResults(child.pid(), dir.Path("out"), 2,
                             static_cast<off_t>(head.size() + kBlock), false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGINT);
  // A pipe is read block by block and no more after Ctrl-C, so the rest may
  // meet a closed pipe.
  struct sigaction ignore = {}, previous = {};
  // The default action of SIGPIPE would end the test process itself; ignored, the write just
  // fails. It is set after the child was started, since an ignored signal is inherited by new
  // programs, and put back once the pipes are closed.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (const int feed : feeds) {
    (void)!write(feed, pcm.data() + 32 * kBlock, 8 * kBlock);
    // Closing ends the stream, so a job still waiting in a read gets an end of file and can
    // return.
    close(feed);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  const Finished run = child.Wait();
  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(run.status, 130);
  for (const char* name : {"a.wav", "b.wav"}) {
    const std::string said =
        "tarnwell-cli: " + dir.Path("out/") + name + ": cancelled; it was not created\n";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  }
  // The folder itself must still be there and be empty: neither unfinished results nor temporary
  // files may stay behind.
  EXPECT_EQ(ListDir(dir.Path("out")), std::vector<std::string>{}) << "a part or a stray was left";
  // The one not started is c.wav: both jobs were held by the pipes when the signal came. Cancelled
  // files are counted apart from failed ones.
  const std::string summary =
      "tarnwell-cli: 0 converted, 0 refused, 0 failed, 2 cancelled, "
      "1 not started\n";
  ASSERT_GE(run.err.size(), summary.size());
  EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary) << run.err;
}

}  // namespace
}  // namespace tarnwell
