// What a user coming from other audio tools meets first: every PCM shape
// taken by default (the window's rules on request), files that are no WAVE
// files named by what they are, and plain lines for the common mistakes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

// `command` over `source`, with the extra arguments; convert writes out.wav,
// levels out.png beside it.
Finished RunCommand(const std::string& command, const std::string& source,
                    const std::vector<std::string>& extra, const ScratchDir& dir) {
  // `measure` takes the source alone. The extra arguments go last, behind the destination or the
  // --png pair, so options such as --window-rules work after the file names.
  std::vector<std::string> args{command, source};
  if (command == "convert") args.push_back(dir.Path("out.wav"));
  if (command == "levels") args.insert(args.end(), {"--png", dir.Path("out.png")});
  args.insert(args.end(), extra.begin(), extra.end());
  return RunCli(args);
}

// Gives the verb that ends "only WAVE files are ..." for each command; whatever is neither convert
// nor measure, here levels, is drawn.
const char* VerbOf(const std::string& command) {
  if (command == "convert") return "converted";
  if (command == "measure") return "measured";
  return "drawn";
}

// Needed because a literal joined to a std::string ends at its first NUL, so runs of zero bytes
// cannot be written inline.
std::string Zeros(size_t count) {
  return std::string(count, '\0');
}

struct FileKindCase {
  const char* name;
  std::string bytes;
  const char* kind;  // nullptr: nothing is said of what the file is
  // A container every shape's rules read: only the window's rules name it
  // as a file that is no WAVE file; the others read it and refuse its shape.
  bool read = false;
};

const std::string kWave64Guid("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
// The rest of the GUIDs of the chunks Wave64 defines, after their names.
const std::string kWave64Tail("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);

const FileKindCase kFileKinds[] = {
    {"take.flac", "fLaC" + Zeros(4) + "\x22" + Zeros(60), "a FLAC file"},
    {"take.aiff", "FORM" + Le32(0x10000000) + "AIFFCOMM" + Zeros(40), "an AIFF file", true},
    {"take.aifc", "FORM" + Le32(0x10000000) + "AIFCCOMM" + Zeros(40), "an AIFF-C file", true},
    {"take.ogg", "OggS" + Zeros(60), "an Ogg file"},
    {"tagged.mp3", "ID3\x04" + Zeros(60), "an MP3 file"},
    {"frames.mp3", "\xFF\xFB\x90\x64" + Zeros(60), "an MP3 file"},
    {"take.w64", kWave64Guid + Zeros(8) + "wave" + Zeros(40), "a Wave64 file", true},
    {"whole.w64",
     kWave64Guid + Zeros(8) + "wave" + kWave64Tail + "fmt " + kWave64Tail + "\x18" + Zeros(47),
     "a Wave64 file", true},
    {"take.caf", "caff\x00\x01" + Zeros(60), "a CAF file"},
    {"notes.wav", "a list of the takes we kept, not audio\n", "a text file"},
    {"hi.wav", "hi\n", "a text file"},
    {"japanese.wav", "テイクの一覧です。\n", "a text file"},
    // Only the first bytes are looked at: a character they cut stays text.
    {"long-japanese.wav", "テイクの一覧です。テイクの一覧です。テイクの一覧です。\n",
     "a text file"},
    {"surrogate.wav", "notes \xED\xA0\x80 of the take\n", nullptr},
    {"noise.wav", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", nullptr},
    {"empty-riff.wav", Riff(Chunk("fmt ", FmtBody()), 0), nullptr},
};

struct FileKindRun {
  const char* command;
  bool windowRules;
};

// One parameter is one command under one set of rules, and the test body goes through the whole
// table for it: 6 runs of 13 files.
class FileKindTest : public testing::TestWithParam<FileKindRun> {};

TEST_P(FileKindTest, NamesWhatTheFileIs) {
  const std::string command = GetParam().command;
  if (command == "levels" && !TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws none";
  const std::vector<std::string> extra = GetParam().windowRules
                                             ? std::vector<std::string>{"--window-rules"}
                                             : std::vector<std::string>{};
  for (const FileKindCase& row : kFileKinds) {
    ScratchDir dir;
    WriteFileBytes(dir.Path(row.name), row.bytes);
    const Finished run = RunCommand(command, dir.Path(row.name), extra, dir);
    EXPECT_EQ(run.status, 1) << row.name;
    if (row.read && !GetParam().windowRules) {
      const std::string said = "tarnwell-cli: " + dir.Path(row.name) + ": ";
      EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(row.kind), std::string::npos) << row.name << "\n" << run.err;
      EXPECT_FALSE(PathExists(dir.Path("out.wav"))) << row.name;
      continue;
    }
    // With the window's rules its text stays and the line comes under it;
    // else the line is all there is.
    const bool designed = run.err.find("Abnormal file size.\n") != std::string::npos ||
                          run.err.find("Not a WAVE file (RIFF not found).\n") != std::string::npos;
    EXPECT_EQ(designed, GetParam().windowRules) << row.name << "\n" << run.err;
    const std::string said = "tarnwell-cli: " + dir.Path(row.name) + ": ";
    if (row.kind) {
      const std::string line = said + row.kind + "; only WAVE files are " + VerbOf(command) + "\n";
      if (GetParam().windowRules) {
        EXPECT_NE(run.err.find(line), std::string::npos) << row.name << "\n" << run.err;
      } else {
        EXPECT_EQ(run.err, line) << row.name;
      }
    } else if (!GetParam().windowRules) {
      EXPECT_EQ(run.err.rfind(said + "not a ", 0), 0u) << row.name << "\n" << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(PathExists(dir.Path("out.wav"))) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FileKindTest,
                         testing::Values(FileKindRun{"convert", false},
                                         FileKindRun{"convert", true},
                                         FileKindRun{"measure", false},
                                         FileKindRun{"measure", true}, FileKindRun{"levels", false},
                                         FileKindRun{"levels", true}));

// Samples of `bits` bits: a ramp through the whole range, `frames` long.
std::string RampSamples(int channels, int bits, int frames) {
  std::string bytes;
  const int width = bits / 8;
  for (int i = 0; i < frames * channels; ++i) {
    // The factor is unsigned, so the product wraps modulo 2^32 without undefined behaviour, and
    // the same arguments give the same bytes each time. Neighbouring values lie far apart: i = 1
    // gives 0x9E3779B1.
    const uint32_t value = static_cast<uint32_t>(i * 2654435761u);
    // Writes the low `width` bytes, lowest first, as WAVE stores samples. For i = 1 that is B1 79
    // at 16 bits and B1 79 37 at 24 bits.
    for (int b = 0; b < width; ++b) bytes += static_cast<char>(value >> (8 * b));
  }
  return bytes;
}

// `what` is the program's own description of the shape. It appears both in measure's output and in
// the refusal under --window-rules, so a change of wording shows up in both tests.
struct ShapeCase {
  const char* label;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  const char* what;
};

// Each row departs from 16-bit stereo at 44100 Hz in one property only, so a failure points at the
// depth, the channels or the rate.
const ShapeCase kShapes[] = {
    {"24-bit", 2, 44100, 24, "24-bit integer PCM, 2 channels, 44100 Hz"},
    {"mono", 1, 44100, 16, "16-bit integer PCM, 1 channel, 44100 Hz"},
    {"48 kHz", 2, 48000, 16, "16-bit integer PCM, 2 channels, 48000 Hz"},
};

std::string ShapedWave(const ShapeCase& shape) {
  // Format tag 1 is integer PCM. The 4000 frames make 24000, 8000 and 16000 bytes of samples; all
  // are even, so no chunk needs a padding byte.
  return Riff(Chunk("fmt ", FmtBody(1, shape.channels, shape.rate, shape.bits)) +
              Chunk("data", RampSamples(shape.channels, shape.bits, 4000)));
}

TEST(EveryShape, IsConvertedByDefault) {
  for (const ShapeCase& shape : kShapes) {
    ScratchDir dir;
    const std::string wave = ShapedWave(shape);
    WriteFileBytes(dir.Path("in.wav"), wave);
    const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-a", "300"});
    EXPECT_EQ(run.status, 0) << shape.label << "\n" << run.err;
    // A plain success is silent: any note or warning for an unusual shape would fail here.
    EXPECT_EQ(run.err, "") << shape.label;
    const std::string out = ReadFileBytes(dir.Path("out.wav"));
    ASSERT_EQ(out.size(), wave.size()) << shape.label;
    // The first 44 bytes are the RIFF header (12), the fmt chunk (24) and the data chunk's header
    // (8). They must be copied unchanged, so the output keeps its depth, channels and rate.
    EXPECT_EQ(out.substr(0, 44), wave.substr(0, 44)) << shape.label;
    EXPECT_NE(out, wave) << shape.label << ": the samples are louder";
  }
}

// 16-bit samples follow the one law, whatever the channels and the rate.
TEST(EveryShape, SixteenBitSamplesFollowTheLaw) {
  for (const ShapeCase& shape : kShapes) {
    // Mapped works on 16-bit samples, so the 24-bit row is left out and the mono and 48 kHz rows
    // remain.
    if (shape.bits != 16) continue;
    ScratchDir dir;
    const std::string head = Riff(Chunk("fmt ", FmtBody(1, shape.channels, shape.rate, 16))) +
                             "data" + Le32(8000 * shape.channels);
    // The count is in samples, not frames: 4000 per channel at 2 bytes each gives the 8000 *
    // channels bytes stated in `head`, 16000 for stereo.
    const std::string samples = LoudSamples(4000 * shape.channels, 7);
    WriteFileBytes(dir.Path("in.wav"), head + samples);
    const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "-a", "250"});
    ASSERT_EQ(run.status, 0) << shape.label << "\n" << run.err;
    // The amount given to LawAt must be the one passed with -a. The files are compared inside
    // EXPECT_TRUE because EXPECT_EQ would print thousands of binary bytes on a failure.
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == head + Mapped(samples, LawAt(250)))
        << shape.label;
  }
}

TEST(EveryShape, IsMeasuredByDefault) {
  for (const ShapeCase& shape : kShapes) {
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.wav"), ShapedWave(shape));
    const Finished run = RunCli({"measure", dir.Path("in.wav")});
    EXPECT_EQ(run.status, 0) << shape.label << "\n" << run.err;
    EXPECT_NE(run.out.find(shape.what), std::string::npos) << shape.label << "\n" << run.out;
  }
}

struct WindowRulesRun {
  const char* command;
  const char* verb;
};

// `verb` is stored with the command because the last line names what the default would do: "it is
// converted without --window-rules".
class WindowRulesTest : public testing::TestWithParam<WindowRulesRun> {};

// The window's text, then one line saying that the default takes the file.
TEST_P(WindowRulesTest, RefuseOtherShapesWithTheDesignedText) {
  const std::string command = GetParam().command;
  for (const ShapeCase& shape : kShapes) {
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.wav"), ShapedWave(shape));
    const Finished run = RunCommand(command, dir.Path("in.wav"), {"--window-rules"}, dir);
    EXPECT_EQ(run.status, 1) << shape.label;
    const std::string expected = "tarnwell-cli: " + dir.Path("in.wav") +
                                 ":\nNot a standard format.\ntarnwell-cli: " + dir.Path("in.wav") +
                                 ": " + shape.what + "; it is " + GetParam().verb +
                                 " without --window-rules\n";
    EXPECT_EQ(run.err, expected) << shape.label;
    EXPECT_FALSE(PathExists(dir.Path("out.wav"))) << shape.label;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, WindowRulesTest,
                         testing::Values(WindowRulesRun{"convert", "converted"},
                                         WindowRulesRun{"measure", "measured"}));

TEST(WindowRules, AnyFormatStillChangesNothing) {
  ScratchDir dir;
  // The 24-bit shape is one the window's rules refuse, so the run without the flag shows that the
  // default already takes it.
  const std::string wave = ShapedWave(kShapes[0]);
  WriteFileBytes(dir.Path("in.wav"), wave);
  const Finished plain = RunCli({"convert", dir.Path("in.wav"), dir.Path("plain.wav")});
  const Finished flagged =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("flagged.wav"), "--any-format"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(flagged.status, 0) << flagged.err;
  EXPECT_TRUE(ReadFileBytes(dir.Path("plain.wav")) == ReadFileBytes(dir.Path("flagged.wav")));
}

// The same file however its name is spelled; the source stays as it was.
const std::string kIsTheSource =
    "the destination is the source; --in-place replaces a file by its result\n";

// One line, pointing to what does replace a file by its result.
TEST(Refusals, DestinationThatIsTheSourceIsSaidSo) {
  for (const bool windowRules : {false, true}) {
    ScratchDir dir;
    const std::string wave = Wave(21);
    WriteFileBytes(dir.Path("in.wav"), wave);
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.Path("in.wav").c_str(), dir.Path("link.wav").c_str()), 0);
    ASSERT_EQ(link(dir.Path("in.wav").c_str(), dir.Path("hard.wav").c_str()), 0);
    for (const std::string& spelled :
         {dir.Path("in.wav"), dir.Path("sub/../in.wav"), dir.Path("./in.wav"), dir.Path("link.wav"),
          dir.Path("hard.wav")}) {
      std::vector<std::string> args{"convert", dir.Path("in.wav"), spelled, "--yes"};
      if (windowRules) args.push_back("--window-rules");
      const Finished run = RunCli(args);
      EXPECT_EQ(run.status, 1) << spelled;
      EXPECT_EQ(run.err, "tarnwell-cli: " + spelled + ": " + kIsTheSource) << spelled;
      EXPECT_TRUE(ReadFileBytes(dir.Path("in.wav")) == wave) << spelled;
    }
  }
}

// Without --yes the question is not asked off a terminal; its line would
// send the user to --yes, which cannot help.
TEST(Refusals, DestinationThatIsTheSourceIsSaidSoWithoutYes) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(24));
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("./in.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("./in.wav") + ": " + kIsTheSource);
}

// Another destination that cannot be written is not called the source.
TEST(Refusals, OtherUnwritableDestinationIsNotCalledTheSource) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(22));
  const Finished run =
      RunCli({"convert", dir.Path("in.wav"), dir.Path("missing/out.wav"), "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("missing/out.wav") +
                         ": cannot open the destination: No such file or directory\n");
}

// The hint is due only when both hold: nothing exists under the name, and the name has no
// extension. Each unhinted row breaks one of the two.
struct MissingSourceCase {
  const char* label;
  const char* name;  // relative to the scratch folder
  bool folder;       // made as a folder, so it exists
  bool hinted;
};

const MissingSourceCase kMissingSources[] = {
    {"missing, no extension", "take1", false, true},
    {"missing in a folder, no extension", "session/take1", false, true},
    {"missing, with its extension", "take1.wav", false, false},
    {"a folder without extension", "takes", true, false},
};

TEST(Refusals, ExtensionHintOnlyForAMissingNameWithoutOne) {
  for (const char* command : {"convert", "measure", "levels"}) {
    if (std::string(command) == "levels" && !TARNWELL_DRAWS_PICTURES) continue;
    for (const MissingSourceCase& row : kMissingSources) {
      ScratchDir dir;
      ASSERT_EQ(mkdir(dir.Path("session").c_str(), 0700), 0);
      if (row.folder) {
        ASSERT_EQ(mkdir(dir.Path(row.name).c_str(), 0700), 0);
      }
      const std::string source = dir.Path(row.name);
      const Finished run = RunCommand(command, source, {}, dir);
      EXPECT_EQ(run.status, 1) << command << ": " << row.label;
      const std::string hint = "tarnwell-cli: " + source +
                               ": no such file; give its full name with the extension (such as "
                               ".wav)\n";
      EXPECT_EQ(run.err.find(hint) != std::string::npos, row.hinted)
          << command << ": " << row.label << "\n"
          << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.hinted ? 2 : 1) << run.err;
    }
  }
}

// The lines of the window's texts, which may stand under a naming line.
std::set<std::string> DesignedLines() {
  std::set<std::string> lines;
  for (const char* textOfWindow :
       {text::kNotANumber, text::kOutOfRange, text::kSourceOpenFailed, text::kOverwriteQuestion,
        text::kDestinationOpenFailed, text::kRiffNotFound, text::kBadFileSize,
        text::kNotStandardFormat, text::kWriteFailed, text::kReadFailed}) {
    std::istringstream in(textOfWindow);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines.insert(line);
    }
  }
  return lines;
}

// A line that is not the program's own is one of the window's texts, right
// under a "tarnwell-cli: FILE:" line (or another line of that text), and only
// with `windowTexts`; no line is empty or ends in a space.
std::string StrayLine(const std::string& err, bool windowTexts = false) {
  static const std::set<std::string> designed = DesignedLines();
  std::istringstream in(err);
  bool underName = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() == ' ') return "[" + line + "]";
    if (line.rfind("tarnwell-cli:", 0) == 0) {
      underName = line.back() == ':';
    } else if (!windowTexts || !underName || !designed.contains(line)) {
      return line;
    }
  }
  return "";
}

TEST(Refusals, EveryLineOnStandardErrorIsPrefixed) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(23));
  WriteFileBytes(dir.Path("taken.wav"), "mine");
  WriteFileBytes(dir.Path("take.flac"), "fLaC" + Zeros(60));
  WriteFileBytes(dir.Path("mono.wav"), ShapedWave(kShapes[1]));
  const std::string in = dir.Path("in.wav");
  const std::vector<std::vector<std::string>> lines = {
      {"convert", in, dir.Path("out.wav"), "-a", "5000"},
      {"convert", in, dir.Path("out.wav"), "-a", "loud"},
      {"curve", "-a", "3201"},
      {"measure", in, "--gain-db", "60"},
      {"levels", in, "--png", dir.Path("out.png"), "-a", "1"},
      {"convert", in},
      {"frobnicate"},
      {"convert", dir.Path("take1"), dir.Path("out.wav")},
      {"measure", dir.Path("take1.wav")},
      {"convert", dir.Path("take.flac"), dir.Path("out.wav"), "--window-rules"},
      {"convert", in, dir.Path("taken.wav")},
      {"convert", in, in, "--yes"},
      {"convert", dir.Path("mono.wav"), dir.Path("out.wav"), "--window-rules"},
      {"convert", in, dir.Path("take.flac"), dir.Path("mono.wav"), "-o", dir.Path("sub"), "-y",
       "--window-rules"},
  };
  for (const std::vector<std::string>& args : lines) {
    const bool windowTexts = std::find(args.begin(), args.end(), "--window-rules") != args.end();
    // The window's texts are read here as the window shows them, in Japanese.
    for (const std::string language : {"LANGUAGE=ja", "LANGUAGE"}) {
      if (windowTexts && language == "LANGUAGE") continue;
      const Finished run = RunCliWith({language}, args);
      EXPECT_NE(run.status, 0) << args[0];
      EXPECT_NE(run.err, "") << args[0];
      EXPECT_EQ(StrayLine(run.err, windowTexts), "")
          << language << testing::PrintToString(args) << "\n"
          << run.err;
    }
  }
}

// A ceiling that holds the result below the target still converts it, and
// says so on a line of its own.
TEST(Refusals, CeilingBelowTheTargetIsAWarning) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Riff(kFmt + Chunk("data", LoudSamples(2 * 44100 * 3, 5))));
  const Finished run = RunCli({"convert", dir.Path("in.wav"), dir.Path("out.wav"), "--target-lufs",
                               "-1", "--max-true-peak", "-6"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("tarnwell-cli: " + dir.Path("in.wav") +
                         ": warning: the -6.00 dBTP ceiling holds it below -1.00 LUFS\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(PathExists(dir.Path("out.wav")));
  EXPECT_EQ(StrayLine(run.err), "") << run.err;
}

// --in-place in a folder that may not be written in names the folder, not the
// file, which may well be writable.
TEST(Refusals, InPlaceInAReadOnlyFolderNamesTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (RunShell("command -v setpriv").status != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Path("locked").c_str(), 0700), 0);
  const std::string source = dir.Path("locked/in.wav");
  WriteFileBytes(source, Wave(4));
  ASSERT_EQ(chmod(source.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.Path("locked").c_str(), 0555), 0);
  const Finished run = RunShell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups \"$CLI\" "
      "convert --in-place " +
      ShellQuoted(source));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("tarnwell-cli: " + source + ": cannot write into the folder " +
                              dir.Path("locked") + ": Permission denied\n",
                          0),
            0u)
      << run.err;
  EXPECT_TRUE(ReadFileBytes(source) == Wave(4));
}

// A build without Qt draws no pictures and says so on one line, at once; a
// build with it links no Qt into the program itself, only into its module.
TEST(WithoutQt, PicturesSayThisBuildDrawsNone) {
  if (TARNWELL_DRAWS_PICTURES) GTEST_SKIP() << "this build draws pictures";
  ScratchDir dir;
  WriteFileBytes(dir.Path("in.wav"), Wave(3));
  const std::string said =
      "tarnwell-cli: this build of tarnwell-cli draws no pictures (it was built without Qt)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"curve", "--png", dir.Path("c.png")},
        std::vector<std::string>{"levels", dir.Path("in.wav"), "--png", dir.Path("l.png")}}) {
    const Finished run = RunCli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, said);
    EXPECT_FALSE(PathExists(args[0] == "curve" ? dir.Path("c.png") : dir.Path("l.png")));
  }
  EXPECT_EQ(RunCli({"curve", "-a", "200"}).status, 0) << "the figures need no picture";
}

TEST(WithoutQt, TheProgramLinksNoQtLibrary) {
  const Finished run = RunShell("ldd \"$CLI\"");
  if (run.status != 0) GTEST_SKIP() << "ldd cannot read the program: " << run.err;
  EXPECT_EQ(run.out.find("libQt"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tarnwell
