// What tarnwell-cli gives its standard streams: a standard output that takes
// nothing fails the run, and no value echoed in a message or a JSON line
// brings control bytes to the terminal raw.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// C0 but the line ends, DEL, and C1 in its UTF-8 form or as a lone byte.
bool HoldsRawControls(const std::string& text) {
  // Tab, carriage return and escape all count as raw here; '\n' alone passes among the bytes below
  // 0x20, since messages end in one.
  for (size_t k = 0; k < text.size(); ++k) {
    // Plain char may be signed: without the cast, a UTF-8 byte such as 0xE3 would be negative,
    // fall below 0x20 and pass for a control.
    const unsigned char byte = static_cast<unsigned char>(text[k]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    // The last byte has no follower, so 0 stands in for it; 0 lies outside 0x80 to 0x9F and cannot
    // complete a pair.
    const unsigned char next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
    // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F. From C2 A0 on the same lead byte begins
    // printable characters, hence the upper bound.
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

struct FullOutputCase {
  const char* label;
  std::string args;  // for the shell; @ stands for the scratch folder
};

// GoogleTest finds this operator through the namespace and prints the label for a failed
// parameter; without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const FullOutputCase& c) {
  return os << c.label;
}

std::string Expanded(std::string text, const std::string& dir) {
  // Each search starts again from the front, so `dir` must hold no '@' itself, or the loop would
  // go on finding the one it just put in. A case cannot pass a literal '@' either, since every one
  // is replaced.
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

class FullOutputTest : public testing::TestWithParam<FullOutputCase> {};

// Linux fails each write to /dev/full with ENOSPC, though opening it succeeds. The run therefore
// starts normally and learns of the failure only when its output is written out.
TEST_P(FullOutputTest, FailsWithTheSystemsReason) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  // The folder is quoted before it replaces '@', because the shell splits this line. In @/in.wav
  // the quoted folder and the bare /in.wav join into one word.
  const Finished run =
      RunShell("\"$CLI\" " + Expanded(GetParam().args, ShellQuoted(dir.path())) + " > /dev/full");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

// The cases cover plain text, JSON, the help and audio sent to "-", so each kind of output has to
// report the failed write. The labels become parts of test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, FullOutputTest,
    testing::Values(FullOutputCase{"Measure", "measure @/in.wav"},
                    FullOutputCase{"MeasureJson", "measure --json @/in.wav"},
                    FullOutputCase{"Curve", "curve -a 200"},
                    FullOutputCase{"ConvertJson", "convert --json @/in.wav @/out.wav -a 200"},
                    FullOutputCase{"DryRun", "convert --dry-run @/in.wav @/out.wav"},
                    FullOutputCase{"ConvertToStream", "convert @/in.wav - -a 200"},
                    FullOutputCase{"Help", "convert --help"}),
    [](const testing::TestParamInfo<FullOutputCase>& info) { return info.param.label; });

// The failure is told once, after the run, whatever number of lines failed.
TEST(FullOutput, IsToldInOneLine) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(4));
  // Naming the same source twice gives the run more than one result to write, all of which fail.
  const Finished run = RunShell("\"$CLI\" measure --json " + ShellQuoted(dir.Path("in.wav")) + " " +
                                ShellQuoted(dir.Path("in.wav")) + " > /dev/full");
  EXPECT_EQ(run.status, 1);
  // The whole of standard error is compared, so a second report, or any other message beside it,
  // breaks the test.
  EXPECT_EQ(run.err, "tarnwell-cli: write error on standard output: No space left on device\n");
}

// A standard output the caller closed is no failure of a run that writes
// nothing there.
TEST(FullOutput, AClosedOutputThatTakesNothingIsNoFailure) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(5));
  // The shell's >&- closes descriptor 1 before the program starts, which differs from /dev/full:
  // here there is no descriptor at all, and a write or flush to it would fail with EBADF. The
  // audio goes to out.wav, so status 0 and an empty standard error are expected.
  const Finished run = RunShell("\"$CLI\" convert " + ShellQuoted(dir.Path("in.wav")) + " " +
                                ShellQuoted(dir.Path("out.wav")) + " >&-");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// ESC ] 0 ; text BEL is the sequence by which a terminal sets its window title. It has a control
// byte at each end and plain text between, so both the escaped and the plain part of the quoting
// are exercised.
const std::string kTitle = "\033]0;PWNED\a";

struct EchoCase {
  const char* label;
  std::vector<std::string> args;  // @ stands for the scratch folder
  // Expected exit status: 1 or 2, depending on which check turns the value down.
  int status;
  std::string shown;  // what the message shows of the value
};

std::ostream& operator<<(std::ostream& os, const EchoCase& c) {
  return os << c.label;
}

class EchoTest : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoTest, QuotesTheValue) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(6));
  std::vector<std::string> args;
  // These arguments reach the program without a shell, so the folder goes in unquoted, unlike in
  // FullOutputTest.
  for (const std::string& arg : GetParam().args) args.push_back(Expanded(arg, dir.path()));
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_FALSE(HoldsRawControls(run.err)) << run.err;
  // `shown` is expanded as well, because the PNG case names a path inside the scratch folder. Only
  // a part of the message is sought; where `shown` ends in a line end, nothing may follow the
  // value on its line.
  EXPECT_NE(run.err.find(Expanded(GetParam().shown, dir.path())), std::string::npos) << run.err;
}

// Control bytes are expected as $'...' and plain runs as '...', set side by side as a shell would
// join them. kTitle thus becomes $'\033' then ']0;PWNED' then $'\a'. In GainDb the leading x forms
// a plain run of its own, and UnknownShortOption shows just the dash and the one byte after it,
// not the rest of the argument.
INSTANTIATE_TEST_SUITE_P(
    Values, EchoTest,
    testing::Values(
        EchoCase{"Amp",
                 {"convert", "@/in.wav", "@/out.wav", "-a", kTitle},
                 1,
                 "tarnwell-cli: N = $'\\033'']0;PWNED'$'\\a': "},
        EchoCase{"AmpOfCurve", {"curve", "--amp=" + kTitle}, 1, "N = $'\\033'']0;PWNED'$'\\a'"},
        EchoCase{"AmpOfMeasure",
                 {"measure", "@/in.wav", "-a", kTitle},
                 1,
                 "N = $'\\033'']0;PWNED'$'\\a'"},
        EchoCase{"Jobs",
                 {"convert", "-j", kTitle, "@/in.wav", "-o", "@/out"},
                 2,
                 "from 1 to 9999, not $'\\033'']0;PWNED'$'\\a'\n"},
        EchoCase{"TargetLufs",
                 {"convert", "@/in.wav", "@/out.wav", "--target-lufs", kTitle},
                 2,
                 "--target-lufs needs a number in decibels, not $'\\033'']0;PWNED'$'\\a'\n"},
        EchoCase{"GainDb",
                 {"measure", "@/in.wav", "--gain-db=x" + kTitle},
                 2,
                 "--gain-db needs a number in decibels, not 'x'$'\\033'']0;PWNED'$'\\a'\n"},
        EchoCase{"UnknownShortOption",
                 {"convert", "-\033]0;PWNED\a.wav"},
                 2,
                 "unknown option '-'$'\\033'\n"},
        EchoCase{"UnknownLongOption",
                 {"measure", "--x" + kTitle},
                 2,
                 "unknown option '--x'$'\\033'']0;PWNED'$'\\a'\n"},
        EchoCase{"UnknownCommand",
                 {kTitle + "convert"},
                 2,
                 "unknown command $'\\033'']0;PWNED'$'\\a''convert'\n"},
        EchoCase{
            "UnexpectedArgument", {"help", kTitle}, 2, "unknown command $'\\033'']0;PWNED'$'\\a'"},
        EchoCase{"PngFailure",
                 {"curve", "--png", "@/no" + kTitle + "/a.png"},
                 1,
                 "'@/no'$'\\033'']0;PWNED'$'\\a''/a.png': cannot write the picture"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return info.param.label; });

// Plain values keep their plain quotes.
TEST(Echoes, PlainValuesStandBetweenQuotes) {
  const Finished run = RunCli({"convert", "-j", "many", "a.wav", "-o", "out"});
  EXPECT_EQ(run.status, 2);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the text and allows more after it.
  EXPECT_EQ(
      run.err.rfind("tarnwell-cli: --jobs needs a whole number from 1 to 9999, not 'many'\n", 0),
      0u)
      << run.err;
}

// DEL and C1 are control characters too; JSON says them as \u00XX.
TEST(JsonLines, EscapeDelAndC1) {
  ScratchDir dir;
  // The literal is split because a hex escape takes in every hex digit that follows: "\x7fb" would
  // be one escape, and so would \x9b with the 3 of 31m. The name holds DEL, U+009B and U+0080;
  // U+009B is the one-character form of ESC [, so with 31m it could colour a terminal's text.
  const std::string name =
      "a\x7f"
      "b\xc2\x9b"
      "31mc\xc2\x80.wav";
  WriteFileBytes(dir.Path(name), Wave(7));
  const Finished run = RunCli({"measure", "--json", dir.Path(name)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(HoldsRawControls(run.out)) << run.out;
  EXPECT_NE(run.out.find("/a\\u007fb\\u009b31mc\\u0080.wav\""), std::string::npos) << run.out;
}

// measure and levels warn of a source cut short as convert does.
TEST(CutOffSources, AreWarnedOfByEveryCommand) {
  ScratchDir dir;
  // The chunk states 10000 bytes and holds 2000, which gives the 8000 in the warning.
  WriteFileBytes(dir.Path("cut.wav"),
                 Riff(kFmt + ChunkClaiming("data", 10000, LoudSamples(1000, 4))));
  // The text shared by all three commands stops before its last word, which each command supplies:
  // measured, drawn or checked. Status 0 goes with it, so a short source is a warning and not a
  // failure.
  const std::string warning = "tarnwell-cli: " + dir.Path("cut.wav") +
                              ": warning: the file ends 8000 bytes before the end its data chunk "
                              "states; what it holds was ";
  const Finished measured = RunCli({"measure", dir.Path("cut.wav")});
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.err, warning + "measured\n");
  if (TARNWELL_DRAWS_PICTURES) {
    const Finished drawn = RunCli({"levels", dir.Path("cut.wav"), "--png", dir.Path("cut.png")});
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.err, warning + "drawn\n");
  }
  const Finished checked = RunCli({"convert", "--dry-run", dir.Path("cut.wav"), dir.Path("o.wav")});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err, warning + "checked\n");
}

// True once `pid` has exited (a zombie not yet reaped), within `ms`.
bool ExitsWithin(pid_t pid, int ms) {
  // Time is counted in sleeps of 10 ms, so 1000 means 100 looks and slightly more than a second in
  // all.
  for (int waited = 0; waited < ms; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The stat line reads like "1234 (name) Z 1 ...". The name may itself hold spaces or brackets,
    // so the last ')' marks its end and the state letter stands two places on. An unreadable file
    // gives an empty text, which counts as not yet exited.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct WaitCase {
  const char* label;
  std::vector<std::string> args;  // @ stands for the scratch folder; @/f.wav is the FIFO
  int signal;
  std::string line;  // the cancel line, or empty for none
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
  return os << c.label;
}

class FifoWithoutWriterTest : public testing::TestWithParam<WaitCase> {};

// A source FIFO that no one writes keeps the run in its open; a signal
// still ends it within a second, as a cancel and not as a failed open.
TEST_P(FifoWithoutWriterTest, HearsTheSignalWithinASecond) {
  // A build without pictures cannot run levels to the point of opening its source, so those cases
  // are skipped.
  if (GetParam().args[0] == "levels" && !TARNWELL_DRAWS_PICTURES)
    GTEST_SKIP() << "this build draws none";
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("f.wav").c_str(), 0600), 0);
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(Expanded(arg, dir.path()));
  Child child(args);
  // The child needs time to start and block in opening the FIFO; a signal sent too early would
  // meet it before the state under test.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kill(child.pid(), GetParam().signal);
  // This must come before Wait: once the child is reaped its /proc entry is gone and no zombie can
  // be seen.
  const bool ended = ExitsWithin(child.pid(), 1000);
  // SIGKILL cannot be caught, so a run that ignored the first signal still ends and Wait does not
  // hang. The assertion on `ended` follows Wait, so the child is collected even when the test
  // fails.
  if (!ended) kill(child.pid(), SIGKILL);
  const Finished run = child.Wait();
  ASSERT_TRUE(ended) << "the run did not hear the signal";
  // The shell's convention for a death by signal: SIGINT, number 2, gives 130, and SIGTERM, number
  // 15, gives 143.
  EXPECT_EQ(run.status, 128 + GetParam().signal) << run.err;
  // This is the system's text for EINTR; seeing it would mean the interrupted open was reported as
  // an error.
  EXPECT_EQ(run.err.find("Interrupted system call"), std::string::npos) << run.err;
  EXPECT_EQ(run.err, Expanded(GetParam().line, dir.path()));
  EXPECT_FALSE(PathExists(dir.Path("o.wav")));
  EXPECT_FALSE(PathExists(dir.Path("o.png")));
}

// convert and levels name the output they did not create, while measure, which has none, names its
// source.
INSTANTIATE_TEST_SUITE_P(
    Commands, FifoWithoutWriterTest,
    testing::Values(WaitCase{"Convert",
                             {"convert", "@/f.wav", "@/o.wav"},
                             SIGINT,
                             "tarnwell-cli: @/o.wav: cancelled; it was not created\n"},
                    WaitCase{"ConvertHangUp",
                             {"convert", "@/f.wav", "@/o.wav"},
                             SIGHUP,
                             "tarnwell-cli: @/o.wav: cancelled; it was not created\n"},
                    WaitCase{"Measure",
                             {"measure", "@/f.wav"},
                             SIGTERM,
                             "tarnwell-cli: @/f.wav: cancelled; it was not measured to its end\n"},
                    WaitCase{"Levels",
                             {"levels", "@/f.wav", "--png", "@/o.png"},
                             SIGTERM,
                             "tarnwell-cli: @/o.png: cancelled; it was not created\n"},
                    WaitCase{"LevelsInterrupt",
                             {"levels", "@/f.wav", "--png", "@/o.png"},
                             SIGINT,
                             "tarnwell-cli: @/o.png: cancelled; it was not created\n"}),
    [](const testing::TestParamInfo<WaitCase>& info) { return info.param.label; });

// Without a signal the FIFO is read as before once its writer comes.
TEST(FifoWithoutWriter, IsReadOnceItsWriterComes) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("f.wav").c_str(), 0600), 0);
  const std::string wave = Wave(8);
  Child child({"convert", dir.Path("f.wav"), dir.Path("o.wav"), "-a", "300"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int feed = OpenWriterOf(dir.Path("f.wav"));
  ASSERT_GE(feed, 0);
  // A write to a pipe can wait for the reader to make room, so the child must already be running.
  // A short count would leave it a cut file, hence the assertion.
  ASSERT_EQ(write(feed, wave.data(), wave.size()), static_cast<ssize_t>(wave.size()));
  // Closing comes before Wait, because a reader sees the end of a FIFO only when no writer holds
  // it open.
  close(feed);
  const Finished run = child.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole audio files.
  EXPECT_TRUE(ReadFileBytes(dir.Path("o.wav")) == Converted(wave, 300));
}

}  // namespace
}  // namespace tarnwell
