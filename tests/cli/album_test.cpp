// measure --album: the files' figures as one programme, equal to measuring
// them joined; measure -j: files measured at once, printed in the order named;
// measure --brief: one line per file, the album's last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cli_child.h"
#include "core/loudness/target.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;
using nlohmann::json;

// One rate for every fixture: sample data can be joined by plain appending only when the formats
// agree. A 100 ms step is a whole 4800 frames at this rate.
constexpr int kRate = 48000;

// A waveform at full scale 1.0: channel, time in seconds.
using Signal = std::function<double(int, double)>;

// Renders a signal as 16-bit samples, one frame after another with the channels interleaved, and
// without any header, so that the data of several tracks can be appended before Wave wraps it.
std::string Samples(const Signal& signal, double seconds, int channels = 2) {
  std::string data;
  // Rounded, not truncated: a product such as 5.3 * 48000 may land just below the whole number in
  // floating point, and truncation would then lose a frame.
  const int frames = static_cast<int>(std::lround(seconds * kRate));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double x = signal(c, static_cast<double>(i) / kRate);
      // The mask keeps the two's complement bits of a negative sample: -0.5 scales to -16383.5,
      // rounds to -16384 and is stored as 0xC000. Nothing clips here, so a signal has to stay
      // within -1.0 to 1.0; anything well beyond that would wrap round to the other sign.
      data += Le16(static_cast<uint16_t>(static_cast<int>(std::lround(x * 32767)) & 0xFFFF));
    }
  }
  return data;
}

// The header takes the channel count on trust from the caller: it has to be the count the data was
// rendered with, or the frames would be read wrongly.
std::string Wave(const std::string& data, int channels = 2) {
  return Riff(Chunk("fmt ", FmtBody(1, channels, kRate, 16)) + Chunk("data", data));
}

// The channel is ignored, so every channel carries the same samples.
Signal Tone(double level, double hz) {
  return [=](int, double t) { return level * std::sin(2 * std::numbers::pi * hz * t); };
}

// Syllables with pauses: speech of sorts.
Signal Speech(double level) {
  return [=](int c, double t) {
    // Only the positive halves of the 3.7 Hz sine remain, which gives syllables of about 135 ms
    // with silences of the same length between them.
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.7 * t));
    // In every 1.3 s the first 0.9 s are at full level and the remaining 0.4 s at a fiftieth of
    // it, about 34 dB lower, which gives the measurement quiet passages to deal with.
    const double word = std::fmod(t, 1.3) < 0.9 ? 1.0 : 0.02;
    // The carrier is 150 Hz in channel 0 and 190 Hz in channel 1, so the two channels aren't
    // copies of each other.
    return level * syllable * word * std::sin(2 * std::numbers::pi * (150 + 40 * c) * t);
  };
}

// Chords that swell: music of sorts.
Signal Music(double level) {
  return [=](int c, double t) {
    double x = 0;
    // The channel number shifts the phase by one radian, so both channels hold the same chord with
    // different waveforms.
    for (const double f : {110.0, 164.8, 220.0, 659.3, 2637.0})
      x += std::sin(2 * std::numbers::pi * f * t + c);
    // The swell runs between 0.2 and 1.0 over four seconds, and the sum of five sines is divided
    // by 5, so the signal can't exceed the given level.
    return level * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.25 * t)) * x / 5;
  };
}

// Reads output with one JSON document per line into an array, so that lines[k] is the k-th line
// printed. A line that isn't valid JSON, an empty one included, makes json::parse throw and so
// fails the test.
json Lines(const std::string& text) {
  json lines = json::array();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

struct Track {
  const char* name;
  Signal signal;
  double seconds;
};

// Four tracks of whole 100 ms steps, as an album's tracks from different
// sources: a loud song, quiet speech, a ballad and a tone.
std::vector<Track> Tracks() {
  // Gated loudness is measured over 400 ms blocks that advance by 100 ms. With lengths of whole
  // steps, each track starts on a block boundary of the joined file too. The levels lie far apart,
  // so that an average of the tracks' own figures would not pass for the figure of the whole.
  return {{"01-song.wav", Music(0.7), 7.0},
          {"02-talk.wav", Speech(0.1), 5.3},
          {"03-ballad.wav", Music(0.05), 8.1},
          {"04-tone.wav", Tone(0.3, 997), 2.2}};
}

// The same samples are measured twice: as four files with --album, and as one file that holds them
// end to end. The two sets of figures have to agree, both for the source and for the result at amp
// 250.
TEST(MeasureAlbum, FiguresAreThoseOfTheFilesJoined) {
  ScratchDir dir;
  std::vector<std::string> args = {"measure"};
  std::string joined;
  for (const Track& track : Tracks()) {
    const std::string data = Samples(track.signal, track.seconds);
    WriteFileBytes(dir.Path(track.name), Wave(data));
    args.push_back(dir.Path(track.name));
    // Sample data alone is appended; the one header comes from the Wave call after the loop.
    // Joining the finished files would put headers in the middle of the audio.
    joined += data;
  }
  WriteFileBytes(dir.Path("joined.wav"), Wave(joined));
  args.insert(args.end(), {"--album", "--json", "-a", "250"});
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const json lines = Lines(run.out);
  // One line per file in the order named, then the album's, hence index 4 below. The assertion has
  // to stop the test on a shorter output, as the lines are indexed without a further check.
  ASSERT_EQ(lines.size(), 5u);
  const json& album = lines[4];
  EXPECT_EQ(album["album"], true);
  EXPECT_EQ(album["files"].size(), 4u);
  EXPECT_EQ(album["files"][1], dir.Path("02-talk.wav"));

  const Finished whole = RunCli({"measure", dir.Path("joined.wav"), "--json", "-a", "250"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const json one = json::parse(whole.out);
  for (const char* side : {"source", "after"}) {
    for (const char* key : {"integrated_lufs", "max_momentary_lufs", "max_short_term_lufs"})
      EXPECT_NEAR(album[side][key].get<double>(), one[side][key].get<double>(), 0.01)
          << side << " " << key;
    EXPECT_NEAR(album[side]["loudness_range_lu"].get<double>(),
                one[side]["loudness_range_lu"].get<double>(), 0.05)
        << side;
    // The K-weighting filter's memory crosses the joins; the peaks do not.
    for (const char* key : {"true_peak_dbtp", "sample_peak_dbfs", "true_peak_bound_dbtp"})
      EXPECT_NEAR(album[side][key].get<double>(), one[side][key].get<double>(), 0.01)
          << side << " " << key;
  }
  EXPECT_EQ(album["after"]["amp"], 250);
}

// ffmpeg's ebur128 over the files joined by sox, of any length.
TEST(MeasureAlbum, AgreesWithFfmpegOverTheJoinedFiles) {
  // The shell returns zero only when both tools are found; on a machine that lacks either one the
  // test is skipped, not failed.
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ffmpeg or sox";
  ScratchDir dir;
  std::vector<std::string> args = {"measure"};
  std::string names;
  // Extra length that grows with each track takes the joins off the 100 ms grid: the first track
  // lasts 7.0 + 1.234 = 8.234 s, the second 5.3 + 1.611 = 6.911 s.
  double seconds = 1.234;
  for (const Track& track : Tracks()) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds + seconds)));
    seconds += 0.377;
    args.push_back(dir.Path(track.name));
    names += " " + ShellQuoted(dir.Path(track.name));
  }
  // sox joins its inputs in the order given and takes the last name as the output, so the names
  // must be collected in the same order as the arguments of measure.
  ASSERT_EQ(RunShell("sox" + names + " " + ShellQuoted(dir.Path("joined.wav"))).status, 0);
  args.insert(args.end(), {"--album", "--json"});
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const json album = Lines(run.out).back();
  const std::optional<double> ffmpeg = FfmpegIntegrated(dir.Path("joined.wav"));
  // Stops here if no figure was obtained, since an empty optional must not be dereferenced below.
  ASSERT_TRUE(ffmpeg);
  EXPECT_NEAR(album["source"]["integrated_lufs"].get<double>(), *ffmpeg, 0.1);
}

// Three runs over the same files: JSON for exact figures, the table for the position of the
// album's section, and --brief, whose rows are compared with the JSON figures one by one.
TEST(MeasureAlbum, TableAndBriefEndWithTheAlbum) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (const Track& track : Tracks()) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds)));
    files.push_back(dir.Path(track.name));
  }
  std::vector<std::string> args = {"measure"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back("--album");
  // The lambda adds --json to a copy. The list itself must stay without it, because it is used
  // again for the table and then with --brief, which can't be combined with --json.
  const Finished json_ = RunCli([&] {
    auto a = args;
    a.push_back("--json");
    return a;
  }());
  const json lines = Lines(json_.out);

  const Finished table = RunCli(args);
  ASSERT_EQ(table.status, 0) << table.err;
  const size_t albumAt = table.out.find("album of 4 files, measured as one programme\n");
  ASSERT_NE(albumAt, std::string::npos) << table.out;
  // Compared with the last mention of the last track, so the album's heading has to follow
  // everything printed under that name.
  EXPECT_GT(albumAt, table.out.rfind("04-tone.wav"));

  // These join the --album already in the list. The JSON run was made without -a, so only the
  // source figures can be compared between the two.
  args.insert(args.end(), {"--brief", "-a", "200"});
  const Finished brief = RunCli(args);
  ASSERT_EQ(brief.status, 0) << brief.err;
  std::vector<std::string> rows;
  std::istringstream in(brief.out);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 6u) << brief.out;  // a heading, four files, the album
  EXPECT_NE(rows[0].find("at N = 200"), std::string::npos) << rows[0];
  // The order matters: the values of a row are read from left to right and matched with these keys
  // by position.
  const char* keys[] = {"integrated_lufs",  "loudness_range_lu",  "true_peak_dbtp",
                        "sample_peak_dbfs", "max_momentary_lufs", "max_short_term_lufs"};
  // Row 0 is the heading, so row k + 1 belongs to JSON line k; k = 4 is the album.
  for (size_t k = 0; k < 5; ++k) {
    std::istringstream row(rows[k + 1]);
    const json& expected = lines[k];
    for (const char* key : keys) {
      std::string shown;
      row >> shown;
      const json& figure = expected["source"][key];
      if (figure.is_null()) {
        EXPECT_EQ(shown, "-") << key;
      } else {
        // A figure shown to one decimal may be off by half a tenth: -16.449 appears as -16.4. The
        // tiny extra term allows for floating-point error when the difference is exactly that
        // half.
        EXPECT_NEAR(std::stod(shown), figure.get<double>(), 0.05 + 1e-9) << key << " " << k;
      }
    }
    std::string atN, peakAtN, name;
    // Extraction stops at white space, so the name compares equal only while the scratch paths
    // contain none.
    row >> atN >> peakAtN >> name;
    EXPECT_NE(atN, "") << rows[k + 1];
    EXPECT_EQ(name, k < 4 ? files[k] : "(album)");
  }
}

TEST(MeasureAlbum, AFileNotMeasuredLeavesTheAlbumWithoutFigures) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.wav"), Wave(Samples(Tone(0.3, 440), 1.0)));
  WriteFileBytes(dir.Path("b.wav"), "fLaC and more");
  // The good file is still measured and gets its line. The bad one gets a line with an error, and
  // no third line follows for the album, while the exit status reports the failure.
  const Finished run =
      RunCli({"measure", dir.Path("a.wav"), dir.Path("b.wav"), "--album", "--json"});
  EXPECT_EQ(run.status, 1);
  const json lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_TRUE(lines[1].contains("error"));
  EXPECT_NE(run.err.find("tarnwell-cli: the album has no figures: 1 of 2 files could not be "
                         "measured"),
            std::string::npos)
      << run.err;
}

TEST(MeasureAlbum, BriefAndJsonTogetherAreAUsageError) {
  // The test creates no a.wav, so status 2 with this message shows that the options are checked
  // before the file matters.
  const Finished run = RunCli({"measure", "a.wav", "--brief", "--json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("give either --brief or --json"), std::string::npos) << run.err;
}

// Many files at once give the lines of one after another, in the order
// named; the first files are the longest, so that later ones end first.
TEST(MeasureJobs, EightAtOnceGiveTheLinesOfOneAtATime) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (int k = 0; k < 300; ++k) {
    const std::string name = dir.Path("f" + std::to_string(k) + ".wav");
    // One bad file in the middle puts an error among the output, so that its place in the order
    // and the text on the error stream are compared as well.
    if (k == 150) {
      WriteFileBytes(name, "not a wave file");
    } else {
      // The first eight files last 3 s and the others 0.20 to 0.26 s. With eight jobs the long
      // ones can occupy every worker at the start, and the short ones finish out of step with
      // them.
      const double seconds = k < 8 ? 3.0 : 0.2 + 0.01 * (k % 7);
      // Every file has a frequency of its own, from 100 Hz up to 100 + 7 * 299 = 2193 Hz, and the
      // levels run from 0.01 to 0.5. Neighbouring files thus differ in their figures, and a
      // swapped line would show.
      WriteFileBytes(name, Wave(Samples(Tone(0.01 * (1 + k % 50), 100 + 7 * k), seconds, 1), 1));
    }
    files.push_back(name);
  }
  for (const std::vector<std::string>& form :
       std::vector<std::vector<std::string>>{{"--json", "--album"}, {"--brief"}, {}}) {
    std::vector<std::string> args = {"measure"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), form.begin(), form.end());
    args.push_back("-q");
    // The run without -j sets the reference; the second run repeats the same arguments with eight
    // jobs, and its status and both streams have to match exactly.
    const Finished inTurn = RunCli(args);
    args.insert(args.end(), {"-j", "8"});
    const Finished atOnce = RunCli(args);
    EXPECT_EQ(atOnce.status, 1);
    EXPECT_EQ(atOnce.status, inTurn.status);
    EXPECT_EQ(atOnce.out, inTurn.out);
    EXPECT_EQ(atOnce.err, inTurn.err);
  }
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

struct AlbumTargetCase {
  // Becomes the last part of the test's name, for which gtest wants unique names made of letters
  // and digits.
  const char* name;
  double target;
  std::vector<std::string> ceiling;  // the options that set it
  // Whether the ceiling, and not the target, is expected to decide the common amp.
  bool binds;
};

class AlbumTarget : public testing::TestWithParam<AlbumTargetCase> {};

// One N for every file: the results as one programme on the target (or the
// ceiling on the loudest result), each converted as --amp N converts it.
TEST_P(AlbumTarget, OneNForEveryFile) {
  const AlbumTargetCase& param = GetParam();
  ScratchDir dir;
  std::vector<std::string> args = {"convert"};
  for (const Track& track : Tracks()) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds)));
    args.push_back(dir.Path(track.name));
  }
  args.insert(args.end(), {"-o", dir.Path("out"), "--album", "--json", "--target-lufs",
                           std::to_string(param.target)});
  args.insert(args.end(), param.ceiling.begin(), param.ceiling.end());
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const json lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u);
  // The first line's album object and amp serve as the reference: every other line has to repeat
  // the same object.
  const json album = lines[0]["album"];
  const double amp = lines[0]["amp"].get<double>();
  EXPECT_EQ(album["amp"], amp);
  EXPECT_EQ(album["ceiling_binds"], param.binds);
  std::vector<std::string> measureArgs = {"measure"};
  std::string joined;
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[k]["outcome"], "converted");
    EXPECT_EQ(lines[k]["album"], album);
    const std::string source = lines[k]["source"].get<std::string>();
    const std::string result = lines[k]["destination"].get<std::string>();
    // Converts the source again by itself with the album's amp; the bytes must equal the batch
    // result. The -y is needed because alone.wav is written anew for each of the four tracks.
    const Finished alone =
        RunCli({"convert", source, dir.Path("alone.wav"), "-y", "-a", AmpText(amp)});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(ReadFileBytes(result), ReadFileBytes(dir.Path("alone.wav"))) << result;
    // The converted files are measured as an album of their own after the loop, which checks the
    // promised loudness on what was really written.
    measureArgs.push_back(result);
  }
  measureArgs.insert(measureArgs.end(), {"--album", "--json"});
  const json measured = Lines(RunCli(measureArgs).out);
  // Index 4 is the album line after the four files. Its source side describes the converted
  // results, since those are the input of this measuring run.
  const json& whole = measured[4]["source"];
  EXPECT_NEAR(whole["integrated_lufs"].get<double>(), album["integrated_lufs"].get<double>(), 0.01);
  if (!param.binds) {
    EXPECT_NEAR(whole["integrated_lufs"].get<double>(), param.target, 0.05);
  } else {
    // The second ceiling option is its value. It is read as a number only in this branch, because
    // std::stod would throw on the word none.
    const double ceiling = std::stod(param.ceiling[1]);
    EXPECT_LE(whole["true_peak_bound_dbtp"].get<double>(), ceiling);
    // The bound from below shows that the amp was not cut further than the ceiling asks: with a
    // ceiling of -1 the peak bound must lie between -1.05 and -1.
    EXPECT_GE(whole["true_peak_bound_dbtp"].get<double>(), ceiling - 0.05);
    EXPECT_LT(whole["integrated_lufs"].get<double>(), param.target);
  }
  // Tracks the curve leaves below its knee keep their loudness apart.
  for (size_t k = 0; k < 4; ++k) {
    const Finished before =
        RunCli({"measure", lines[k]["source"].get<std::string>(), "--json", "-a", AmpText(amp)});
    const json b = json::parse(before.out);
    // A track with samples above the knee is bent by the curve and not simply amplified, so the
    // plain gain expected below doesn't hold for it.
    if (b["after"]["above_knee_percent"].get<double>() > 0) continue;
    const double raised = measured[k]["source"]["integrated_lufs"].get<double>() -
                          b["source"]["integrated_lufs"].get<double>();
    // The amp is a percentage: 200 would double the samples and raise the loudness by 20 *
    // log10(2), about 6.02 dB. Every track left linear has to rise by this same amount, which
    // keeps the differences between them.
    EXPECT_NEAR(raised, 20 * std::log10(amp / 100), 0.2) << k;
  }
}

// The first case lifts the ceiling altogether, so the target alone decides. The second asks for -6
// LUFS under a peak ceiling of -1, which these tracks can't reach before the ceiling stops them.
INSTANTIATE_TEST_SUITE_P(
    Targets, AlbumTarget,
    testing::Values(AlbumTargetCase{"OnTarget", -16, {"--max-true-peak", "none"}, false},
                    AlbumTargetCase{"CeilingBinds", -6, {"--max-true-peak", "-1"}, true}),
    [](const testing::TestParamInfo<AlbumTargetCase>& info) { return info.param.name; });

// ffmpeg's ebur128 over the results joined: the album on the target.
TEST(AlbumTargetFfmpeg, TheJoinedResultsMeasureTheTarget) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ffmpeg or sox";
  ScratchDir dir;
  std::vector<std::string> args = {"convert"};
  std::string joined;
  for (const Track& track : Tracks()) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds)));
    args.push_back(dir.Path(track.name));
    // Each result is looked for in the output folder under its source's name, and the joined file
    // follows the order of the album.
    joined += " " + ShellQuoted(dir.Path(std::string("out/") + track.name));
  }
  args.insert(args.end(), {"-o", dir.Path("out"), "--album", "--target-lufs", "-20"});
  ASSERT_EQ(RunCli(args).status, 0);
  ASSERT_EQ(RunShell("sox" + joined + " " + ShellQuoted(dir.Path("joined.wav"))).status, 0);
  const std::optional<double> ffmpeg = FfmpegIntegrated(dir.Path("joined.wav"));
  ASSERT_TRUE(ffmpeg);
  EXPECT_NEAR(*ffmpeg, -20, 0.1);
}

// A file that cannot be measured leaves every file of the album unconverted.
TEST(AlbumTargetRefusal, NothingIsWritten) {
  ScratchDir dir;
  // This file is sound and could be converted alone; it is refused only because its neighbour
  // can't be measured. Each file still gets a line of its own.
  WriteFileBytes(dir.Path("a.wav"), Wave(Samples(Music(0.1), 3.0)));
  WriteFileBytes(dir.Path("b.wav"), "fLaC, not a wave");
  const Finished run = RunCli({"convert", dir.Path("a.wav"), dir.Path("b.wav"), "-o",
                               dir.Path("out"), "--album", "--target-lufs", "-16", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ListDir(dir.Path("out")).empty());
  const json lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["outcome"], "refused");
  EXPECT_EQ(lines[0]["error"]["code"], "album_refused");
  EXPECT_EQ(lines[1]["outcome"], "refused");
  EXPECT_NE(
      run.err.find("the album was not converted: " + dir.Path("b.wav") + " could not be measured"),
      std::string::npos)
      << run.err;
}

TEST(AlbumTargetUsage, NeedsATargetAndABatch) {
  // Without a target there is nothing to settle a common amp on. The second call has a target but
  // names neither a folder nor --in-place, so its message has to say which option is absent.
  EXPECT_EQ(RunCli({"convert", "a.wav", "b.wav", "-o", "out", "--album"}).status, 2);
  const Finished pair = RunCli({"convert", "a.wav", "b.wav", "--album", "--target-lufs", "-16"});
  EXPECT_EQ(pair.status, 2);
  EXPECT_NE(pair.err.find("convert --album needs -o DIR or --in-place"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// -j measures the album's files at once: the same N, the same results, and
// a file that cannot be measured still leaves every file unconverted.
TEST(AlbumTargetJobs, FilesAtOnceGiveTheSameAlbum) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (const Track& track : Tracks()) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds)));
    files.push_back(dir.Path(track.name));
  }
  // One folder per job count, out1 and out3, so both sets of results remain for the comparison of
  // their bytes.
  for (const char* jobs : {"1", "3"}) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"-o", dir.Path(std::string("out") + jobs), "--album", "--target-lufs",
                             "-7", "-j", jobs, "-q"});
    const Finished run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  for (const Track& track : Tracks()) {
    EXPECT_EQ(ReadFileBytes(dir.Path(std::string("out1/") + track.name)),
              ReadFileBytes(dir.Path(std::string("out3/") + track.name)))
        << track.name;
  }
  // Named last, after four tracks that can be measured, so their success must not lead to any
  // result before the refusal.
  WriteFileBytes(dir.Path("bad.wav"), "not a wave");
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {dir.Path("bad.wav"), "-o", dir.Path("outbad"), "--album",
                           "--target-lufs", "-16", "-j", "3"});
  const Finished refused = RunCli(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(ListDir(dir.Path("outbad")).empty());
  EXPECT_NE(refused.err.find("bad.wav could not be measured"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace tarnwell

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace tarnwell {
namespace {

// Counts, by inotify, how often each watched file is opened and how often a
// finished file takes a name in a watched folder, while it lives.
class FileWatch {
 public:
  // Non-blocking, so that Gather returns once the queue is empty and doesn't wait for another
  // event. Close-on-exec keeps the descriptor out of the programs the test starts.
  FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  // Closing the descriptor also removes all its watches.
  ~FileWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns its descriptor, and a copy would close the same one a second time.
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // The path must exist already, since inotify attaches to the file and not to the name. Opens
  // made before this call aren't counted.
  bool Opens(const std::string& path) { return Add(path, IN_OPEN); }
  bool Names(const std::string& folder) { return Add(folder, IN_MOVED_TO | IN_CREATE); }

  // Every event so far: the opens of each file, and per name in a folder
  // the times it was given to a file (made, linked or renamed onto).
  void Gather() {
    // The buffer is aligned for the event structure because the events are read in place through a
    // cast pointer.
    alignas(inotify_event) char buffer[1 << 16];
    // One read returns as many whole events as fit and never a part of one. The loop ends when
    // read gives -1 on the drained queue.
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string& path = paths_[event->wd];
        if (event->mask & IN_OPEN) ++opens[path];
        // An event carries a name only when it concerns an entry inside a watched folder; for a
        // file watched directly the length is zero.
        if (event->len > 0 && (event->mask & (IN_MOVED_TO | IN_CREATE)))
          ++named[path + "/" + event->name];
        // Events vary in size: the fixed part is followed by len bytes, which hold the name and
        // its padding. Stepping by the fixed part alone would land inside a name.
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  // Keys are the paths as given to Opens, or the folder as given to Names plus a slash and the
  // entry. Looking up a path without events by operator[] yields 0.
  std::map<std::string, int> opens, named;

 private:
  bool Add(const std::string& path, uint32_t mask) {
    // Adding a path that is already watched returns the same number and replaces its mask, so
    // calling both Opens and Names on one path would leave only the later one in force.
    const int wd = inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) return false;
    paths_[wd] = path;
    return true;
  }
  int fd_;
  std::map<int, std::string> paths_;
};

// Noise of sorts, peaks close to full scale: a ceiling binds on it long
// before its loudness meets a high target.
Signal Noise(double level) {
  return [=](int c, double t) {
    // Recovers the frame number from the time and scrambles it together with the channel. Unsigned
    // arithmetic wraps by definition, so the same samples come out on every run, and the two
    // channels differ.
    uint32_t x = static_cast<uint32_t>(std::lround(t * kRate)) * 2654435761u + 97u * c;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // Maps 0 to -1 and the largest 32-bit value, 4294967295, to +1 before the level is applied.
    return level * (static_cast<double>(x) / 4294967295.0 * 2 - 1);
  };
}

struct ReadsCase {
  const char* name;
  double target;
  const char* ceiling;
  bool binds;
};

class AlbumReads : public testing::TestWithParam<ReadsCase> {};

// However the album is settled, on its target or under the ceiling of its
// loudest file, each source is read at most three times, two measuring passes
// and its one conversion, and each result takes its name once.
TEST_P(AlbumReads, EachSourceAtMostThreeTimesAndConvertedOnce) {
  const ReadsCase& c = GetParam();
  ScratchDir dir;
  std::vector<Track> tracks = Tracks();
  // With a level of 0.9 this track has by far the highest peaks of the tonal and spoken tracks
  // around it, so it is the one that meets a ceiling first.
  tracks.push_back({"05-noise.wav", Noise(0.9), 4.0});
  std::vector<std::string> args = {"convert"};
  FileWatch watch;
  for (const Track& track : tracks) {
    WriteFileBytes(dir.Path(track.name), Wave(Samples(track.signal, track.seconds)));
    args.push_back(dir.Path(track.name));
    // The watch starts after the fixture is written, so the opens made by the test itself don't
    // count towards the limit.
    ASSERT_TRUE(watch.Opens(dir.Path(track.name)));
  }
  // Created before the run, because a folder can be watched only once it exists.
  ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
  ASSERT_TRUE(watch.Names(dir.Path("out")));
  args.insert(args.end(), {"-o", dir.Path("out"), "--album", "--json", "--target-lufs",
                           std::to_string(c.target), "--max-true-peak", c.ceiling});
  const Finished run = RunCli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const json album = Lines(run.out)[0]["album"];
  EXPECT_EQ(album["ceiling_binds"], c.binds) << album;
  // The events wait in the kernel's queue during the run and are collected only now, when the
  // program has ended and its counts are final.
  watch.Gather();
  for (const Track& track : tracks) {
    // The lower limit guards the test itself: a watch that recorded nothing would otherwise pass
    // the upper limit with a count of 0.
    EXPECT_GE(watch.opens[dir.Path(track.name)], 1) << track.name;
    EXPECT_LE(watch.opens[dir.Path(track.name)], 3) << track.name;
    // A file written under another name and renamed onto this one counts once here. Creating the
    // final name first and then renaming over it would count twice, as would a second conversion.
    EXPECT_EQ(watch.named[dir.Path(std::string("out/") + track.name)], 1) << track.name;
  }
}

// Each case names the outcome it expects: a modest target of -20 that the ceiling leaves alone,
// then -8 and -3, where the ceiling decides, the last with a ceiling close to full scale.
INSTANTIATE_TEST_SUITE_P(Settled, AlbumReads,
                         testing::Values(ReadsCase{"OnTarget", -20, "-1", false},
                                         ReadsCase{"UnderTheCeiling", -8, "-1", true},
                                         ReadsCase{"UnderAHighCeiling", -3, "-0.1", true}),
                         [](const testing::TestParamInfo<ReadsCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tarnwell
