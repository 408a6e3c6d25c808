// The options people reach for first: converting in place, leaving existing
// files alone, a dry run, and a report a script can read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/arguments.h"
#include "cli_child.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using nlohmann::json;
using Line = std::vector<std::string>;

// Second line of a usage error, after the one that names the mistake. Tests of exit status 2
// compare the text behind the first newline with it as a whole, so a usage error has to be exactly
// these two lines.
const std::string kTryHelp = "tarnwell-cli: try 'tarnwell-cli --help' for more information\n";

// A stereo tone of 1.1 s at about -13 LUFS: long enough for the loudness
// gates, and with room to go up or down to a target.
std::string Take(uint32_t seed = 3) {
  // Frames are interleaved as a value and its opposite, so the two channels mirror each other and
  // both peak near 8000, about -12 dBFS in 16 bits. That leaves some 12 dB before full scale,
  // which the tests of targets and ceilings count on.
  std::vector<int> samples;
  for (int frame = 0; frame < 50000; ++frame) {
    // The seed shifts the pitch a little: seed 3 gives a step of 0.063 radians a frame, seed 1 a
    // step of 0.061. Takes of different seeds therefore differ in their bytes, and a test over two
    // files can tell if their results were swapped.
    const int value = static_cast<int>(8000 * std::sin(frame * (0.06 + 0.001 * seed)));
    samples.insert(samples.end(), {value, -value});
  }
  return Riff(kFmt + Chunk("data", Samples(samples)));
}

// Plain text with no RIFF header. A conversion of it is expected to end with status 1, and a JSON
// report to give it the code bad_file_size.
std::string NotWave() {
  return "a list of the takes we kept, not audio\n";
}

// The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits, so
// the result compares directly with a value such as 0640. A path that stat cannot read gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// `args` with the names IN, OUT, DIR, REPORT, A and B, and any name after
// "@/", made files of `dir`.
Line InDir(const ScratchDir& dir, const Line& args) {
  // Arguments are matched whole, so options and numbers pass through as they are. An argument that
  // must reach the program as the bare word A, B, IN, OUT, DIR or REPORT cannot be given through
  // here.
  Line line;
  for (const std::string& arg : args) {
    const bool name =
        arg == "IN" || arg == "OUT" || arg == "DIR" || arg == "REPORT" || arg == "A" || arg == "B";
    if (name) {
      // Names of one letter get an ending and the longer ones do not: "A" becomes A.wav in the
      // folder, "IN" stays IN. Tests that write or read these files directly have to spell them
      // the same way.
      line.push_back(dir.Path(arg + (arg.size() == 1 ? ".wav" : "")));
    } else {
      // rfind with position 0 asks whether the argument starts with "@/"; "@/new.wav" then loses
      // two characters and becomes new.wav in the folder.
      line.push_back(arg.rfind("@/", 0) == 0 ? dir.Path(arg.substr(2)) : arg);
    }
  }
  return line;
}

// Expects one complete JSON value on each line. json::parse throws on anything else, an empty line
// included, so stray text in a report fails the test that reads it. The newline that ends the last
// line adds no empty one.
std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
  return objects;
}

// The N a target run chose, from its line "--amp N (...)".
std::string ChosenAmp(const std::string& err) {
  // Empty when no such line was printed. Callers either assert that it is not empty or hand it to
  // std::stod, which throws on an empty string.
  std::smatch match;
  return std::regex_search(err, match, std::regex(R"(--amp ([0-9.]+) \()")) ? match[1].str() : "";
}

// ---- --in-place ----

class InPlace : public testing::TestWithParam<Line> {};

// The same bytes as a conversion to another name, the same permission bits,
// and no stray file beside it.
TEST_P(InPlace, ReplacesTheFileWithWhatAConversionToAnotherNameGives) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  // The reference is converted from a twin of IN, because IN itself is overwritten by the run
  // under test.
  WriteFileBytes(dir.Path("kept.wav"), Take());
  // Bits that a newly created file would not get under the common umask of 022, which gives 0644.
  // A replacement that forgot to carry the old mode over would show up in the check below.
  chmod(dir.Path("IN").c_str(), 0640);
  Line reference = {"convert", dir.Path("kept.wav"), dir.Path("reference.wav"), "-q"};
  reference.insert(reference.end(), GetParam().begin(), GetParam().end());
  const Finished converted = RunCli(reference);
  ASSERT_EQ(converted.status, 0) << converted.err;
  Line inPlace = {"convert", "--in-place", dir.Path("IN"), "-q"};
  inPlace.insert(inPlace.end(), GetParam().begin(), GetParam().end());
  const Finished run = RunCli(inPlace);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("IN")) == ReadFileBytes(dir.Path("reference.wav")));
  // Without this, two runs that both copied their input unchanged would agree with each other and
  // pass.
  EXPECT_FALSE(ReadFileBytes(dir.Path("IN")) == Take()) << "nothing was converted";
  EXPECT_EQ(ModeOf(dir.Path("IN")), 0640u);
  // The whole listing is compared, so a temporary file left behind under any name that ListDir
  // reports fails the test.
  EXPECT_EQ(ListDir(dir.path()), (Line{"IN", "kept.wav", "reference.wav"}));
}

// Each row is the tail of a command line, appended to both the reference run and the run in place.
// Rows are named by index because test names may not hold the dashes and spaces of the options.
INSTANTIATE_TEST_SUITE_P(Amplifications, InPlace,
                         testing::Values(Line{"-a", "250"}, Line{"--gain-db", "-6"},
                                         Line{"--target-lufs", "-20"},
                                         Line{"-a", "300", "--window-rules"}),
                         [](const testing::TestParamInfo<Line>& info) {
                           return std::string("Row") + std::to_string(info.index);
                         });

// Writes that fail part way, as on a full disk: the file stays whole.
TEST(InPlaceExtras, FullDiskLeavesTheFileAsItWas) {
  // The limit is set in a shell that then execs the program, so it binds the program alone and the
  // exit status is the program's own. Fifty blocks are 25,600 or 51,200 bytes, depending on the
  // shell, and the result needs about 200,000, so the write fails part way.
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  const Finished run = RunShell("ulimit -f 50; exec \"$CLI\" convert --in-place " +
                                ShellQuoted(dir.Path("IN")) + " -a 200");
  EXPECT_EQ(run.status, 1) << run.err;
  // The system's message for EFBIG. Passing the limit also raises SIGXFSZ, whose default action
  // ends the process; the status of 1 and this message can appear only if that signal does not
  // kill the run first.
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("IN")) == Take());
  EXPECT_EQ(ListDir(dir.path()), Line{"IN"});
}

// The option stands between the two sources, which shows that it takes no value and that B after
// it is still read as a source. Seeds 1 and 2 make the expected results differ, so two jobs that
// mixed up their files would be caught.
TEST(InPlaceExtras, ReplacesEachOfSeveralFiles) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take(1));
  WriteFileBytes(dir.Path("B.wav"), Take(2));
  const Finished run =
      RunCli(InDir(dir, {"convert", "A", "--in-place", "B", "-a", "200", "-j", "2"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("A.wav")) == Converted(Take(1), 200));
  EXPECT_TRUE(ReadFileBytes(dir.Path("B.wav")) == Converted(Take(2), 200));
  EXPECT_NE(run.err.find("tarnwell-cli: 2 converted, 0 refused, 0 failed\n"), std::string::npos)
      << run.err;
}

// Table rows name their bytes by a function: the tables are made before
// the fixture's own constants.
using Bytes = std::string (*)();

// Take has a parameter, and a default argument is not part of a function's type, so &Take does not
// fit Bytes. This wrapper, which uses the default seed of 3, does.
std::string TakeOf3() {
  return Take();
}

// The parameter is the signal number, handed to kill() as it is.
class InPlaceStopped : public testing::TestWithParam<int> {};

// A signal at moments spread over the run: the file is always either as it
// was or the whole result, and nothing else is left in the folder (but the
// whole result under its hidden name, after a kill in the instant before
// the rename).
TEST_P(InPlaceStopped, LeavesTheOldFileOrTheWholeResult) {
  ScratchDir dir;
  // Four million samples keep the run busy for longer than a short take would, so that more of the
  // eight moments below fall while it is still working.
  const std::string old = Riff(kFmt + Chunk("data", LoudSamples(4'000'000, 6)));
  const std::string result = Converted(old, 200);
  for (int round = 0; round < 8; ++round) {
    // Written afresh in each round: an earlier round may have ended with the result in place, and
    // converting that again would give bytes that are neither the old file nor the expected
    // result.
    WriteFileBytes(dir.Path("IN"), old);
    Child child({"convert", "--in-place", dir.Path("IN"), "-a", "200", "-q"});
    // Waits of 0, 5, 10 and so on up to 35 ms, so the first round strikes right after the start. A
    // run that has already ended is no problem for the kill that follows, because a child keeps
    // its process id until it is waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
    kill(child.pid(), GetParam());
    const Finished run = child.Wait();
    const std::string now = ReadFileBytes(dir.Path("IN"));
    EXPECT_TRUE(now == old || now == result) << "round " << round << ": " << now.size();
    // Success must mean that the result is in place. The reverse is not asked: a signal just after
    // the rename leaves the new file along with a failing status.
    EXPECT_TRUE(run.status != 0 || now == result) << "round " << round;
    // Has to come before the listing is checked, since it clears away the one leftover that is
    // allowed, a complete result under its hidden name.
    RemoveWholeHiddenResult(dir.path(), "IN", result, "round " + std::to_string(round));
    EXPECT_EQ(ListDir(dir.path()), Line{"IN"}) << round;
  }
}

// SIGKILL cannot be caught, so for that row the file has to stay whole without the help of any
// cleanup in the program.
INSTANTIATE_TEST_SUITE_P(Signals, InPlaceStopped, testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Signal" + std::to_string(info.param);
                         });

// One row of a table of runs that must leave IN untouched. Status 1 is a run that was refused or
// failed, status 2 a usage error, which the test also holds to the exact two-line form.
struct Refusal {
  const char* name;
  Bytes bytes;  // of IN
  Line args;    // IN and OUT stand for files in the folder
  int status;
  const char* says;  // a part of what stderr says
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure.
// Without it the message would show the raw bytes of the struct.
void PrintTo(const Refusal& row, std::ostream* os) {
  *os << row.name;
}

class InPlaceRefusal : public testing::TestWithParam<Refusal> {};

// Whatever stops it, the file stays exactly as it was, and nothing is added.
TEST_P(InPlaceRefusal, LeavesTheFileAsItWas) {
  const Refusal& row = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), row.bytes());
  // The row's name is more than a label here: any name that starts with "ReadOnly" has IN made
  // read-only. Renaming such a row, or giving another row that prefix, changes what is tested.
  if (std::string(row.name).rfind("ReadOnly", 0) == 0) chmod(dir.Path("IN").c_str(), 0444);
  const Line before = ListDir(dir.path());
  const Finished run = RunCli(InDir(dir, row.args));
  EXPECT_EQ(run.status, row.status) << run.err;
  // The row's function builds the same bytes at each call, so calling it again gives the file as
  // it was first written.
  EXPECT_TRUE(ReadFileBytes(dir.Path("IN")) == row.bytes());
  EXPECT_EQ(ListDir(dir.path()), before);
  EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  if (row.status == 2) {
    EXPECT_EQ(run.err.rfind("tarnwell-cli: ", 0), 0u) << run.err;
    // If stderr held no newline, find would return npos and adding 1 would wrap to 0; the whole
    // text would then be compared with the help line and the check would fail as it should.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), kTryHelp);
  }
}

// In TargetOutOfReach the take lies near -13 LUFS, so 30 LUFS asks for about 43 dB more, while the
// largest N, 3200, is a factor of 32 or about 30 dB. In WithDst no OUT is made: with --in-place it
// is read as another source, and so is reported as missing.
const Refusal kInPlaceRefusals[] = {
    {"NotWave", &NotWave, {"convert", "--in-place", "IN", "-a", "200"}, 1, "not converted"},
    {"ReadOnly", &TakeOf3, {"convert", "--in-place", "IN", "-a", "200"}, 1, "Permission denied"},
    {"ReadOnlyDryRun",
     &TakeOf3,
     {"convert", "--in-place", "IN", "--dry-run"},
     1,
     "Permission denied"},
    {"TargetOutOfReach",
     &TakeOf3,
     {"convert", "--in-place", "IN", "--target-lufs", "30"},
     1,
     "no N from 12.5 to 3200"},
    {"WithOutDir", &TakeOf3, {"convert", "--in-place", "IN", "-o", "DIR"}, 2, "--out-dir"},
    {"WithDst", &TakeOf3, {"convert", "--in-place", "IN", "OUT"}, 2, "does not exist"},
    {"WithStandardInput", &TakeOf3, {"convert", "--in-place", "-"}, 2, "standard input"},
    {"WithKeepPartial",
     &TakeOf3,
     {"convert", "--in-place", "IN", "--keep-partial"},
     2,
     "--keep-partial"},
    {"WithNoClobber", &TakeOf3, {"convert", "--in-place", "IN", "-n"}, 2, "--no-clobber"},
    {"TwiceOver", &TakeOf3, {"convert", "--in-place", "IN", "IN"}, 2, "twice"},
};

INSTANTIATE_TEST_SUITE_P(Table, InPlaceRefusal, testing::ValuesIn(kInPlaceRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// ---- --no-clobber ----

class NoClobber : public testing::TestWithParam<const char*> {};

// Leaving the file alone was asked for, so the run counts as a success and exits 0; without the
// option, an existing destination that nothing can ask about ends in status 1. Standard error is
// compared whole, so no other message may join this line.
TEST_P(NoClobber, LeavesAnExistingDestinationAloneAndSaysSo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  WriteFileBytes(dir.Path("OUT"), "mine, keep it");
  const Finished run = RunCli(InDir(dir, {"convert", "IN", "OUT", GetParam(), "-a", "200"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("OUT")), "mine, keep it");
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("OUT") + ": exists; left alone (--no-clobber)\n");
}

// No name generator is given, so the two cases are numbered 0 and 1; "-n" itself could not be part
// of a test name.
INSTANTIATE_TEST_SUITE_P(Spellings, NoClobber, testing::Values("-n", "--no-clobber"));

// Only A has a destination already. B must still be converted, the status must stay 0, and the
// summary gains a fourth figure for the file that was left, where the batch in place above ends
// its summary after the failures.
TEST(NoClobberExtras, BatchConvertsTheNewAndCountsTheLeft) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take(1));
  WriteFileBytes(dir.Path("B.wav"), Take(2));
  mkdir(dir.Path("DIR").c_str(), 0755);
  WriteFileBytes(dir.Path("DIR/A.wav"), "mine, keep it");
  const Finished run = RunCli(InDir(dir, {"convert", "A", "B", "-o", "DIR", "-n", "-a", "200"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("DIR/A.wav")), "mine, keep it");
  EXPECT_TRUE(ReadFileBytes(dir.Path("DIR/B.wav")) == Converted(Take(2), 200));
  EXPECT_NE(run.err.find("tarnwell-cli: 1 converted, 0 refused, 0 failed, 1 left alone\n"),
            std::string::npos)
      << run.err;
}

// Written as "-ny", this also covers two short options joined in one argument. The clash is a
// usage error, found before the destination is touched.
TEST(NoClobberExtras, WithYesIsAUsageError) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  WriteFileBytes(dir.Path("OUT"), "mine, keep it");
  const Finished run = RunCli(InDir(dir, {"convert", "IN", "OUT", "-ny"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "tarnwell-cli: give only one of --yes and --no-clobber\n" + kTryHelp);
  EXPECT_EQ(ReadFileBytes(dir.Path("OUT")), "mine, keep it");
}

// ---- --dry-run ----

struct Plan {
  // A row of the dry run table. Its arguments go through InDir, and the test adds --dry-run after
  // them, so a row does not name that option itself.
  const char* name;
  Line args;         // IN, A, B, OUT, DIR as above
  const char* said;  // stdout, with the folder's path as "@/"
  // Defaults to 0, so a row states it only where the real run would fail.
  int status = 0;    // the run's own, which the dry run gives too
};

class DryRun : public testing::TestWithParam<Plan> {};

// Nothing is written, no folder made, nothing asked; one line per file says
// what would be written where.
TEST_P(DryRun, WritesNothingAndSaysWhatWouldBeWritten) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take(1));
  WriteFileBytes(dir.Path("A.wav"), Take(2));
  WriteFileBytes(dir.Path("B.wav"), Take(3));
  WriteFileBytes(dir.Path("OUT"), "mine, keep it");
  // Taken after the four files are written and compared after the run, so a folder DIR made by
  // mistake would show as well as a new file.
  const Line before = ListDir(dir.path());
  Line args = InDir(dir, GetParam().args);
  args.push_back("--dry-run");
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  // Puts the real folder into the expected text: "@/IN -> @/OUT" becomes two full paths. The
  // parentheses in the rows need no escaping, because the row is the text searched and "@/" the
  // pattern.
  EXPECT_EQ(run.out, std::regex_replace(GetParam().said, std::regex("@/"), dir.path() + "/"));
  EXPECT_EQ(ListDir(dir.path()), before);
  EXPECT_EQ(ReadFileBytes(dir.Path("IN")), Take(1));
  EXPECT_EQ(ReadFileBytes(dir.Path("OUT")), "mine, keep it");
}

// Rows without an amplification option expect N = 100, the default. GainDb shows the conversion
// from decibels: 100 * 10^(6/20) = 199.5262. The batch row expects one line per source, in the
// order given, with DIR not yet there.
const Plan kPlans[] = {
    {"NewFile", {"convert", "IN", "@/new.wav", "-a", "250"}, "@/IN -> @/new.wav (N = 250)\n"},
    {"Existing", {"convert", "IN", "OUT", "-y"}, "@/IN -> @/OUT (N = 100, replacing it)\n"},
    // Nothing can ask: the run would leave it, and fail for it.
    {"ExistingUnasked",
     {"convert", "IN", "OUT"},
     "@/IN -> @/OUT (N = 100, left alone: it exists, and nothing can ask (--yes replaces it))\n",
     1},
    {"InPlace",
     {"convert", "--in-place", "IN", "-a", "300"},
     "@/IN -> @/IN (N = 300, replacing it)\n"},
    {"Batch",
     {"convert", "A", "B", "-o", "DIR", "-a", "200"},
     "@/A.wav -> @/DIR/A.wav (N = 200)\n@/B.wav -> @/DIR/B.wav (N = 200)\n"},
    {"GainDb",
     {"convert", "IN", "-", "--gain-db", "6"},
     "@/IN -> (standard output) (N = 199.5262)\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, DryRun, testing::ValuesIn(kPlans),
                         [](const testing::TestParamInfo<Plan>& info) {
                           return std::string(info.param.name);
                         });

// The plan itself goes to standard output; the note that a folder is still to be made goes to
// standard error, so a script reading the plan does not meet it.
TEST(DryRunExtras, FolderNotMadeYetIsNamedOnStandardError) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take());
  const Finished run = RunCli(InDir(dir, {"convert", "A", "-o", "DIR", "--dry-run"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(dir.Path("DIR")));
  EXPECT_NE(run.err.find(dir.Path("DIR") + ": does not exist; a real run creates it"),
            std::string::npos)
      << run.err;
}

// With the same standard input and no terminal, a batch over existing
// destinations is told as the run would end it: each left alone, exit 1.
TEST(DryRunExtras, DestinationsNothingCanAskAboutAreLeftAlone) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take(2));
  WriteFileBytes(dir.Path("B.wav"), Take(3));
  ASSERT_EQ(mkdir(dir.Path("DIR").c_str(), 0700), 0);
  WriteFileBytes(dir.Path("DIR/A.wav"), "mine");
  WriteFileBytes(dir.Path("DIR/B.wav"), "mine too");
  // The dry run goes first, over destinations the real run has not yet met. Both commands are the
  // same but for --dry-run, so a difference in status can only come from that option.
  const Finished planned = RunCli(InDir(dir, {"convert", "A", "B", "-o", "DIR", "--dry-run"}));
  const Finished real = RunCli(InDir(dir, {"convert", "A", "B", "-o", "DIR"}));
  EXPECT_EQ(planned.status, 1) << planned.err;
  EXPECT_EQ(real.status, 1) << real.err;
  EXPECT_EQ(planned.err, "tarnwell-cli: 0 would be converted, 0 refused, 0 failed, 2 left alone\n");
  // Standard output still has one line for each source, even though nothing would be converted,
  // and neither line may promise a replacement.
  EXPECT_EQ(std::count(planned.out.begin(), planned.out.end(), '\n'), 2) << planned.out;
  EXPECT_EQ(planned.out.find("replacing"), std::string::npos) << planned.out;
  EXPECT_EQ(ReadFileBytes(dir.Path("DIR/A.wav")), "mine");
}

// One source given to both a dry run and a real run. The single status is asked of both, which is
// how a row states that the two agree.
struct Source {
  const char* name;
  Bytes bytes;  // nullptr for a missing file
  Line extra;
  int status;  // of both runs
};

void PrintTo(const Source& row, std::ostream* os) {
  *os << row.name;
}

class DryRunChecks : public testing::TestWithParam<Source> {};

// A dry run refuses what a real run refuses, with the same exit status, and
// still writes nothing.
TEST_P(DryRunChecks, EndsAsARealRunWouldAndWritesNothing) {
  const Source& row = GetParam();
  ScratchDir dir;
  if (row.bytes) WriteFileBytes(dir.Path("IN"), row.bytes());
  Line dry = InDir(dir, {"convert", "IN", "OUT", "--dry-run"});
  dry.insert(dry.end(), row.extra.begin(), row.extra.end());
  const Finished planned = RunCli(dry);
  // Checked between the two runs, because a successful real run creates OUT and would hide a file
  // written by the dry run.
  EXPECT_FALSE(PathExists(dir.Path("OUT")));
  Line real = InDir(dir, {"convert", "IN", "OUT"});
  real.insert(real.end(), row.extra.begin(), row.extra.end());
  const Finished converted = RunCli(real);
  EXPECT_EQ(planned.status, row.status) << planned.err;
  EXPECT_EQ(converted.status, row.status) << converted.err;
  // An equality of two truths: a plan is printed exactly when the real conversion succeeds. A dry
  // run that printed a plan and then failed would not pass, nor would one that succeeded without a
  // word.
  EXPECT_EQ(planned.out.empty(), converted.status != 0) << planned.out;
}

// The source whose fate depends on an option: kSources lists it twice, to be refused with
// --window-rules and converted without.
std::string Mono() {
  return Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", LoudSamples(2000, 5)));
}

// Four bytes a frame, said to be one channel of 16 bits.
std::string BadBlockAlign() {
  std::string fmt = kFmt;
  // Byte 10 of the chunk is the low byte of the channel count: eight bytes of chunk header and two
  // of format tag come before it. One channel of 16 bits needs two bytes a frame, while the block
  // size left in the header still says four.
  fmt[10] = 1;
  return Riff(fmt + Chunk("data", LoudSamples(2000, 5)));
}

// Both chunks are well formed, but the samples come before the format that says how to read them.
std::string DataBeforeFormat() {
  return Riff(Chunk("data", LoudSamples(1000, 4)) + kFmt);
}

// The rows for mono and for the loudness target come in pairs, one taken and one refused, so the
// check cannot pass by refusing or accepting whatever it is given.
const Source kSources[] = {
    {"Taken", &TakeOf3, {}, 0},
    {"NotWave", &NotWave, {}, 1},
    {"DataBeforeFormat", &DataBeforeFormat, {}, 1},
    {"Missing", nullptr, {}, 1},
    {"MonoUnderWindowRules", &Mono, {"--window-rules"}, 1},
    {"MonoByDefault", &Mono, {}, 0},
    {"BadBlockAlign", &BadBlockAlign, {}, 1},
    {"TargetOutOfReach", &TakeOf3, {"--target-lufs", "30"}, 1},
    {"TargetMet", &TakeOf3, {"--target-lufs", "-20"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DryRunChecks, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) {
                           return std::string(info.param.name);
                         });

TEST(DryRunExtras, TargetPlansTheNAConversionChooses) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  // From about -13 LUFS down to -18 is a cut of some 5 dB, so the chosen N is near 56. The peak is
  // already far below the ceiling of -1, which therefore plays no part.
  const Line target = {"--target-lufs", "-18", "--max-true-peak", "-1"};
  Line dry = InDir(dir, {"convert", "IN", "OUT", "--dry-run"});
  dry.insert(dry.end(), target.begin(), target.end());
  const Finished planned = RunCli(dry);
  ASSERT_EQ(planned.status, 0) << planned.err;
  Line real = InDir(dir, {"convert", "IN", "OUT"});
  real.insert(real.end(), target.begin(), target.end());
  const Finished converted = RunCli(real);
  ASSERT_EQ(converted.status, 0) << converted.err;
  // N is compared as text, not as a number, so the plan and the conversion must choose the same
  // value and also print it with the same digits.
  const std::string amp = ChosenAmp(converted.err);
  ASSERT_FALSE(amp.empty()) << converted.err;
  EXPECT_EQ(planned.out, dir.Path("IN") + " -> " + dir.Path("OUT") + " (N = " + amp + ")\n");
}

// ---- --json and --report ----

TEST(Json, ConvertedAndRefusedFilesEachGiveAnObject) {
  // One good file and one bad one in a single batch: the run ends with 1 because of B, yet A is
  // converted and both get their object, in the order of the command line.
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take());
  WriteFileBytes(dir.Path("B.wav"), NotWave());
  const Finished run =
      RunCli(InDir(dir, {"convert", "A", "B", "-o", "DIR", "-a", "250", "--json", "-q"}));
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  const json& converted = objects[0];
  EXPECT_EQ(converted["source"], dir.Path("A.wav"));
  EXPECT_EQ(converted["destination"], dir.Path("DIR/A.wav"));
  EXPECT_EQ(converted["outcome"], "converted");
  EXPECT_EQ(converted["amp"], 250.0);
  EXPECT_FALSE(converted.contains("error")) << converted;
  const json& refused = objects[1];
  EXPECT_EQ(refused["source"], dir.Path("B.wav"));
  EXPECT_EQ(refused["outcome"], "refused");
  EXPECT_EQ(refused["error"]["code"], "bad_file_size") << refused;
  EXPECT_FALSE(refused["error"]["message"].get<std::string>().empty());
}

// A row for one refusal and the code it must carry in the report. Scripts can rely on the code, so
// the test compares it exactly.
struct RefusalCode {
  const char* name;
  Bytes bytes;
  Line args;  // after convert IN; OUT holds a file of its own
  const char* code;
};

void PrintTo(const RefusalCode& row, std::ostream* os) {
  *os << row.name;
}

class JsonRefusal : public testing::TestWithParam<RefusalCode> {};

TEST_P(JsonRefusal, SaysWhyByItsCode) {
  const RefusalCode& row = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), row.bytes());
  WriteFileBytes(dir.Path("OUT"), "mine, keep it");
  Line args = InDir(dir, {"convert", "IN", "--json"});
  const Line extra = InDir(dir, row.args);
  // Both parts have been through InDir, so a row may name IN or OUT, or a new file with "@/". The
  // row's arguments follow "convert IN --json", which makes its first one the destination.
  args.insert(args.end(), extra.begin(), extra.end());
  const Finished run = RunCli(args);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects[0]["outcome"], "refused");
  EXPECT_EQ(objects[0]["error"]["code"], row.code) << objects[0];
  EXPECT_EQ(ReadFileBytes(dir.Path("OUT")), "mine, keep it");
}

// DestinationIsSource passes -y, so that the refusal cannot come from the question about
// overwriting. NotOverwritten is the opposite case: OUT exists, no option allows replacing it, and
// nothing is there to answer.
const RefusalCode kRefusalCodes[] = {
    {"NotWave", &NotWave, {"@/new.wav"}, "bad_file_size"},
    {"TargetOutOfReach", &TakeOf3, {"@/new.wav", "--target-lufs", "30"}, "target_out_of_reach"},
    {"DestinationIsSource", &TakeOf3, {"IN", "-y"}, "destination_is_source"},
    {"NotOverwritten", &TakeOf3, {"OUT"}, "not_overwritten"},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonRefusal, testing::ValuesIn(kRefusalCodes),
                         [](const testing::TestParamInfo<RefusalCode>& info) {
                           return std::string(info.param.name);
                         });

struct TargetCase {
  const char* name;
  // The second entry must be the loudness figure: the test reads args[1] as a number, both for the
  // expected target and for the check of the level reached.
  Line args;
  bool met;
};

void PrintTo(const TargetCase& row, std::ostream* os) {
  *os << row.name;
}

class JsonTarget : public testing::TestWithParam<TargetCase> {};

// The target's figures, and whether they meet it: a ceiling that holds the
// result below the target says so as the warning line does.
TEST_P(JsonTarget, CarriesTheTargetAndWhetherItWasMet) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  Line args = InDir(dir, {"convert", "IN", "OUT", "--json"});
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  const json& object = objects[0];
  EXPECT_EQ(object["outcome"], "converted");
  const json& target = object["target"];
  EXPECT_EQ(target["lufs"], std::stod(GetParam().args[1]));
  EXPECT_EQ(object["amp"], target["amp"]);
  // The N printed for people and the one in the report must be the same number once read back, so
  // the printed form may not round away digits that the report keeps.
  EXPECT_EQ(object["amp"], std::stod(ChosenAmp(run.err))) << run.err;
  EXPECT_EQ(target["target_met"], GetParam().met) << target;
  // The warning has to appear exactly when the report says the target was not met; both sides are
  // compared as truths, so either one without the other fails.
  EXPECT_EQ(run.err.find("ceiling holds it below") == std::string::npos, GetParam().met);
  const double reached = target["integrated_lufs"].get<double>();
  if (GetParam().met) {
    // A met target may be missed by up to 0.06 LU. One held by the ceiling only has to end below
    // the target, with no figure given for how far.
    EXPECT_NEAR(reached, std::stod(GetParam().args[1]), 0.06);
  } else {
    EXPECT_LT(reached, std::stod(GetParam().args[1]));
  }
}

// HeldByTheCeiling wants about 10 dB more, from -13 to -3 LUFS. The take peaks near -12 dBFS, so a
// ceiling of -6 leaves room for only about 6 dB, and the result stops near -7 LUFS, short of the
// target.
const TargetCase kTargetCases[] = {
    {"Met", {"--target-lufs", "-20"}, true},
    {"HeldByTheCeiling", {"--target-lufs", "-3", "--max-true-peak", "-6"}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonTarget, testing::ValuesIn(kTargetCases),
                         [](const testing::TestParamInfo<TargetCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Json, LeftAloneAndPlannedFilesSaySo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  WriteFileBytes(dir.Path("OUT"), "mine, keep it");
  const Finished left = RunCli(InDir(dir, {"convert", "IN", "OUT", "-n", "--json", "-a", "200"}));
  EXPECT_EQ(left.status, 0) << left.err;
  // at(0) throws when the run printed no object, where operator[] on an empty vector would be
  // undefined.
  EXPECT_EQ(JsonLines(left.out).at(0)["outcome"], "left_alone");
  EXPECT_EQ(JsonLines(left.out).at(0)["amp"], 200) << "the N given, though nothing was written";
  const Finished planned =
      RunCli(InDir(dir, {"convert", "IN", "@/new.wav", "--dry-run", "--json"}));
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_EQ(JsonLines(planned.out).at(0)["outcome"], "planned");
}

// The result is a WAVE file whatever the name says; a name of another
// format is warned of, and the file written all the same.
TEST(Destinations, NamedForAnotherFormatGetAWarning) {
  // Pairs of a name and whether it must be warned of. "out.MP3" and "out.WAV" show that case does
  // not matter, and the bare name "flac" that only an ending after a dot counts.
  const std::pair<const char*, bool> names[] = {
      {"out.flac", true}, {"out.MP3", true},  {"out.aif", true},  {"out.ogg", true},
      {"out.wav", false}, {"out.WAV", false}, {"out.bwf", false}, {"flac", false}};
  for (const auto& [name, warned] : names) {
    // A new folder for each name, so no destination exists beforehand and IN is always the same
    // take.
    ScratchDir dir;
    WriteFileBytes(dir.Path("IN"), Take());
    const Finished run = RunCli(InDir(dir, {"convert", "IN", std::string("@/") + name}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string warning = "tarnwell-cli: " + dir.Path(name) +
                                ": warning: the result is a WAVE file, whatever its name says\n";
    // For the names without a warning, standard error must be empty, not just free of this
    // message.
    EXPECT_EQ(run.err, warned ? warning : "") << name;
    EXPECT_TRUE(ReadFileBytes(dir.Path(name)) == Converted(Take(), 100)) << name;
  }
}

// With "-" as the destination, standard output carries the WAVE bytes, and report lines among them
// would spoil the file. --json alone is therefore a usage error with nothing written to standard
// output, while --report with a file is accepted.
TEST(Json, ResultOnStandardOutputNeedsAReportFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  const Finished refused = RunCli(InDir(dir, {"convert", "IN", "-", "--json"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.substr(refused.err.find('\n') + 1), kTryHelp) << refused.err;
  const Finished run =
      RunCli(InDir(dir, {"convert", "IN", "-", "-a", "200", "--report", "REPORT"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == Converted(Take(), 200)) << "standard output holds the result alone";
  const std::vector<json> objects = JsonLines(ReadFileBytes(dir.Path("REPORT")));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["outcome"], "converted");
  EXPECT_EQ(objects[0]["destination"], "-");
}

TEST(Json, ReportFileTakesTheLinesInsteadOfStandardOutput) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("A.wav"), Take(1));
  WriteFileBytes(dir.Path("B.wav"), Take(2));
  // The old content must be replaced and not added to: JsonLines would throw on this text if it
  // were still there.
  WriteFileBytes(dir.Path("REPORT"), "an old report");
  const Finished run =
      RunCli(InDir(dir, {"convert", "A", "B", "--in-place", "--report", "REPORT", "-q"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Collected in a set, so the test does not depend on which of the two files is reported first.
  std::set<std::string> sources;
  for (const json& object : JsonLines(ReadFileBytes(dir.Path("REPORT")))) {
    EXPECT_EQ(object["outcome"], "converted") << object;
    sources.insert(object["source"].get<std::string>());
  }
  EXPECT_EQ(sources, (std::set<std::string>{dir.Path("A.wav"), dir.Path("B.wav")}));
}

// The report would otherwise take the place of a file the run reads.
TEST(Json, ReportNamingASourceIsAUsageError) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("IN"), Take());
  const Finished run = RunCli(InDir(dir, {"convert", "IN", "OUT", "--report", "IN"}));
  EXPECT_EQ(run.status, 2) << run.err;
  // The report's destination must be checked before it is opened for writing, or IN would already
  // be emptied when the error is printed.
  EXPECT_EQ(ReadFileBytes(dir.Path("IN")), Take());
  EXPECT_FALSE(PathExists(dir.Path("OUT")));
}

// ---- help ----

std::set<std::string> LongOptions(const std::string& help) {
  std::set<std::string> options;
  // Takes the whole of a name such as --target-lufs, since dashes are allowed after the first
  // letter. Short forms do not match, and the set folds repeated mentions into one.
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  return options;
}

// Each option of the whole help that a command takes (it is not refused as
// one the command takes not) is in that command's own help.
TEST(Help, EachCommandsHelpListsEveryOptionItTakes) {
  const std::set<std::string> options = LongOptions(RunCli({"--help"}).out);
  // Guards the loops below: if the help came out empty or in another form, there would be no
  // options to probe and the test would pass without checking anything.
  ASSERT_TRUE(options.count("--in-place") && options.count("--dry-run")) << "the whole help";
  for (const std::string command : {"convert", "measure", "curve", "levels"}) {
    const std::set<std::string> listed = LongOptions(RunCli({command, "--help"}).out);
    for (const std::string& option : options) {
      // Run with the option alone, with no file and no value, so most probes fail. Only the two
      // messages searched for here count as a refusal of the option; a complaint about a missing
      // value or source means the command does take it.
      const Finished probe = RunCli({command, option});
      const bool refused = probe.err.find("takes no option") != std::string::npos ||
                           probe.err.find("unknown option") != std::string::npos;
      // Works both ways: an option the command takes must be in its help, and one it refuses must
      // not be.
      EXPECT_EQ(listed.count(option), refused ? 0u : 1u) << command << " " << option;
    }
  }
}

// Reads a file of the source tree, whose root is fixed at build time. A file that cannot be opened
// gives an empty string, so a caller has to check for that.
std::string SourceFile(const std::string& path) {
  std::ifstream file(std::string(TARNWELL_SOURCE_DIR) + "/" + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string TextOf(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// name -> "letter commands value", as the completion the build wrote lists them.
std::map<std::string, std::string> CompletedOptions() {
  const std::string completion = TextOf(TARNWELL_BASH_COMPLETION);
  std::map<std::string, std::string> completed;
  // Four fields after an opening quote: the long name, the letter or a lone "-", the commands
  // joined by commas, and the kind of value. A row in another shape, one with a capital letter for
  // instance, is passed over and then missed by the count in the test below.
  const std::regex row(R"re("(--[a-z-]+)\s+(-[a-z]?)\s+([a-z,]+)\s+([a-z-]+)")re");
  for (auto it = std::sregex_iterator(completion.begin(), completion.end(), row);
       it != std::sregex_iterator(); ++it)
    completed[(*it)[1]] = (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str();
  return completed;
}

// Each option of the table stands in the help of every command that takes
// it, in the short form too, with its value, in the program's help, in the
// manual page, and in the completion for exactly those commands.
TEST(Help, HelpCompletionAndManualPageFollowTheOptionTable) {
  const std::string manual = SourceFile("docs/man/tarnwell-cli.1.scd");
  ASSERT_FALSE(manual.empty());
  const std::map<std::string, std::string> completed = CompletedOptions();
  const std::vector<cli::OptionEntry> table = cli::OptionTable();
  // Catches what the loop cannot see, since the loop starts from the table: a row of the
  // completion for an option the table does not have.
  EXPECT_EQ(completed.size(), table.size());
  for (const cli::OptionEntry& option : table) {
    EXPECT_FALSE(option.commands.empty()) << option.name << " is taken by no command";
    std::string commands;
    for (const cli::Command command : option.commands) {
      // Builds the list in the table's order, such as "convert,measure", and later compares it as
      // one string, so the completion has to keep the same order.
      commands += (commands.empty() ? "" : ",") + std::string(cli::CommandName(command));
      const std::string help = cli::HelpOf(command);
      // An option without a letter is indented by six spaces, the width of "  -a, ", so the long
      // names line up. The space at the end keeps a name from being found as the start of a longer
      // one.
      const std::string shown =
          (option.letter ? std::string("  -") + option.letter + ", " : std::string("      ")) +
          option.name + " ";
      EXPECT_NE(help.find(shown), std::string::npos) << shown << " in " << commands;
    }
    const std::string letter = option.letter ? std::string("-") + option.letter : "-";
    const auto found = completed.find(option.name);
    // Stops the test here, because the next check reads through the iterator.
    ASSERT_NE(found, completed.end()) << option.name << " in the completion";
    EXPECT_EQ(found->second, letter + " " + commands + " " + option.completes) << option.name;
    EXPECT_NE(manual.find("*" + option.name), std::string::npos) << option.name << " in the manual";
    EXPECT_NE(cli::HelpOf(cli::Command::kHelp).find(option.name), std::string::npos)
        << option.name << " in the program's help";
  }
}

// Whatever the completion offers, the parser takes: each command word, and
// each option for the commands it is offered to; a line so completed is
// refused, if at all, for what is missing, not for the option.
TEST(Help, CompletionOffersNothingTheParserRefuses) {
  const std::string completion = TextOf(TARNWELL_BASH_COMPLETION);
  const std::regex command_row(R"re(\n    "([a-z]+) +(wav|-)")re");
  // Counted in the loop's own step and checked afterwards, so a change in the completion's layout
  // that left the pattern without a match is reported and not passed over in silence.
  int commands_offered = 0;
  for (auto it = std::sregex_iterator(completion.begin(), completion.end(), command_row);
       it != std::sregex_iterator(); ++it, ++commands_offered) {
    const std::string command = (*it)[1];
    std::string error;
    const std::vector<std::string> line = command == "help"
                                              ? std::vector<std::string>{command}
                                              : std::vector<std::string>{command, "--help"};
    EXPECT_TRUE(cli::ParseArguments(line, error)) << command << ": " << error;
  }
  EXPECT_EQ(commands_offered, 5) << "convert, curve, levels, measure and help";
  const std::map<std::string, std::string> completed = CompletedOptions();
  ASSERT_FALSE(completed.empty());
  for (const auto& [name, row] : completed) {
    std::istringstream fields(row);
    std::string letter, commands, value;
    fields >> letter >> commands >> value;
    std::istringstream each(commands);
    for (std::string command; std::getline(each, command, ',');) {
      // Tries the long name and the letter in turn; "-" stands for no letter and is skipped.
      for (const std::string& spelled : {name, letter}) {
        if (spelled == "-") continue;
        std::vector<std::string> line = {command, spelled};
        // Any value will do. "1" may be wrong for some options, but a complaint about the value
        // itself is not among the messages looked for below.
        if (value != "-") line.push_back("1");
        std::string error;
        // The result is not used: a line with no files is often incomplete and may well be
        // refused. What counts is that the error does not blame the command, the option or the
        // presence of its value.
        cli::ParseArguments(line, error);
        for (const char* refusal : {"unknown option", "takes no option", "takes no value",
                                    "needs a value", "unknown command"})
          EXPECT_EQ(error.find(refusal), std::string::npos)
              << command << " " << spelled << ": " << error;
      }
    }
  }
}

// A usage line of a command names only options that command takes, each
// that takes a value with one.
TEST(Help, UsageLinesNameOnlyWhatTheirCommandTakes) {
  const std::vector<cli::OptionEntry> table = cli::OptionTable();
  const std::vector<std::string> lines = cli::UsageLines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "tarnwell-cli convert SRC DST [-a N] [--window-rules] [-y | -n] [-q]");
  int named = 0;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::vector<std::string> word;
    // Cuts closing brackets off the end of each word, so "N]" becomes "N". Opening ones stay until
    // an option is read, where "[-a" becomes "-a".
    for (std::string w; words >> w;) word.push_back(w.substr(0, w.find_last_not_of(")]") + 1));
    const std::vector<cli::Command> commands = {cli::Command::kConvert, cli::Command::kCurve,
                                                cli::Command::kLevels, cli::Command::kMeasure};
    // The second word of a usage line decides which command it belongs to, and so which options it
    // may name.
    const auto command = std::find_if(commands.begin(), commands.end(), [&](cli::Command c) {
      return word.size() > 1 && word[1] == cli::CommandName(c);
    });
    if (command == commands.end()) continue;  // "tarnwell-cli COMMAND --help"
    for (size_t k = 2; k < word.size(); ++k) {
      const std::string spelled = word[k].substr(word[k].find_first_not_of("(["));
      // Passes over operands, the bar between alternatives, and a lone "-", which stands for a
      // standard stream and not for an option.
      if (spelled.size() < 2 || spelled[0] != '-') continue;
      const auto option = std::find_if(table.begin(), table.end(), [&](const cli::OptionEntry& o) {
        return o.name == spelled || (o.letter && spelled == std::string("-") + o.letter);
      });
      ASSERT_NE(option, table.end()) << spelled << " in " << line;
      EXPECT_NE(std::find(option->commands.begin(), option->commands.end(), *command),
                option->commands.end())
          << spelled << " in " << line;
      // A value is recognised as the next word being all capitals, as N is after "-a" in "[-a N]",
      // while "-y" is followed by "|". For this to work, an option without a value may not stand
      // right before an operand in capitals.
      const bool valued =
          k + 1 < word.size() && std::isupper(word[k + 1][0]) &&
          word[k + 1].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
      EXPECT_EQ(valued, option->takesValue) << spelled << " in " << line;
      ++named;
    }
  }
  // Shows that the loop really met options, and did not skip its way through lines it could not
  // read.
  EXPECT_GT(named, 20);
  const std::string help = cli::HelpOf(cli::Command::kHelp);
  for (const std::string& line : lines)
    EXPECT_NE(help.find("\n  " + line + "\n"), std::string::npos) << line;
}

// The helps are drawn from the table: options in two columns, the words of a
// long one on further lines under the first.
TEST(Help, OptionsStandInTwoColumns) {
  // The second column of convert's help starts after 21 characters. "--amp N" is padded up to it,
  // "--keep-partial" ends one short of it and gets a single space, and "--max-true-peak T" is too
  // long, so its text follows after two spaces on the same line.
  const std::string convert = cli::HelpOf(cli::Command::kConvert);
  EXPECT_NE(convert.find("  -a, --amp N        amplification in percent, 12.5 to 3200"),
            std::string::npos)
      << convert;
  EXPECT_NE(convert.find("      --max-true-peak T  with --target-lufs: keep the result at or "
                         "below T dBTP\n                     (at most 0;"),
            std::string::npos)
      << convert;
  EXPECT_NE(convert.find("      --keep-partial after Ctrl-C"), std::string::npos) << convert;
  // The column is set for each command by itself: with shorter names, the text in the help of
  // levels starts after 18 characters and not 21.
  const std::string levels = cli::HelpOf(cli::Command::kLevels);
  EXPECT_NE(levels.find("\n  -q, --quiet     no progress bar\n"), std::string::npos) << levels;
  EXPECT_NE(levels.find("\n      --any-format  accepted"), std::string::npos) << levels;
  // Checks the end of the text, so the note on FILE must come last, with its line breaks where
  // they stand here.
  EXPECT_TRUE(
      levels.ends_with("\n\nFILE changes only when the whole picture takes its name: "
                       "after a refusal,\na failure, Ctrl-C or a signal it is as it was. "
                       "An existing PNG is\nreplaced, any other file only with --yes or "
                       "your answer. FILE may not be\nSRC, however it is spelled.\n"))
      << levels;
  // A command without such a note ends with its last option, and no blank line follows.
  const std::string measure = cli::HelpOf(cli::Command::kMeasure);
  EXPECT_TRUE(measure.ends_with("  -h, --help         print this help\n")) << measure;
  EXPECT_NE(cli::HelpOf(cli::Command::kHelp).find("  -V, --version      print the version\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

using namespace testing_support;

// A mono tone of `frames` frames: the first file named the longest, so that
// with jobs its figures are ready after those behind it.
std::string ToneOf(int frames, double step) {
  // Each frame adds two samples, the value and its opposite, so a tone of 400,000 frames holds
  // 800,000.
  std::vector<int> samples;
  for (int frame = 0; frame < frames; ++frame) {
    const int value = static_cast<int>(9000 * std::sin(frame * step));
    samples.insert(samples.end(), {value, -value});
  }
  return Riff(kFmt + Chunk("data", Samples(samples)));
}

TEST(Jobs, MeasuringFilesAtOnceSaysWhatOneAtATimeSays) {
  ScratchDir dir;
  std::vector<std::string> files;
  // The longest file comes first and the shortest last, with one that is no WAVE file between
  // them. With several jobs the later files tend to be done sooner, so output printed as each one
  // finishes would come out in another order.
  const std::pair<const char*, std::string> named[] = {{"long.wav", ToneOf(400000, 0.05)},
                                                       {"notes.wav", "not audio at all\n"},
                                                       {"short.wav", ToneOf(30000, 0.09)},
                                                       {"mid.wav", ToneOf(90000, 0.02)},
                                                       {"tiny.wav", ToneOf(5000, 0.2)}};
  for (const auto& [name, bytes] : named) {
    WriteFileBytes(dir.Path(name), bytes);
    files.push_back(dir.Path(name));
  }
  for (const Line& form : {Line{}, Line{"--json"}}) {
    std::map<std::string, Finished> runs;
    // One job gives the reference, and 64 is far more than the five files, so the number of jobs
    // may exceed the work there is.
    for (const char* jobs : {"1", "4", "64"}) {
      Line args = {"measure", "-j", jobs};
      args.insert(args.end(), form.begin(), form.end());
      args.insert(args.end(), files.begin(), files.end());
      runs[jobs] = RunCli(args);
    }
    // The text file makes the whole run end with 1, while the other files are still measured.
    // Asserting this first keeps three equally broken runs from passing as equal.
    ASSERT_EQ(runs["1"].status, 1) << runs["1"].err;
    ASSERT_NE(runs["1"].out.find("long.wav"), std::string::npos) << runs["1"].out;
    // Pins the order of the reference itself to that of the command line; the loop below then
    // holds the runs with more jobs to the same output.
    EXPECT_LT(runs["1"].out.find("long.wav"), runs["1"].out.find("tiny.wav"));
    for (const char* jobs : {"4", "64"}) {
      EXPECT_EQ(runs[jobs].status, runs["1"].status) << jobs;
      EXPECT_EQ(runs[jobs].out, runs["1"].out) << jobs;
      EXPECT_EQ(runs[jobs].err, runs["1"].err) << jobs;
    }
  }
}

}  // namespace
}  // namespace tarnwell
