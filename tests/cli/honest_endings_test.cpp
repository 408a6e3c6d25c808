// What tarnwell-cli says at the end of a run, and how it ends: names that
// cannot reach the terminal raw, every failed file of measure named, a
// cut-off source warned of, hard links read twice, and stalled pipes that
// still hear Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "core/messages.h"
#include "wave_fixture.h"

namespace tarnwell {
namespace {

using namespace testing_support;

const std::string kEvil = "\033]0;PWNED\a\033[2J\033[31mevil.wav";
const std::string kEvilQuoted = "$'\\033'']0;PWNED'$'\\a\\033''[2J'$'\\033''[31mevil.wav'";

// A path with the evil name: its printable start and the quoted rest, as the
// quoting joins them.
std::string QuotedEvilPath(const ScratchDir& dir) {
  return "'" + dir.path() + "/'" + kEvilQuoted;
}

TEST(Names, ControlCharactersNeverReachTheTerminal) {
  ScratchDir dir;
  WriteFileBytes(dir.Path(kEvil), "not a wave file");
  const Finished run = RunCli({"convert", dir.Path(kEvil), dir.Path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\a'), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tarnwell-cli: " + QuotedEvilPath(dir) + ": "), std::string::npos)
      << run.err;
}

TEST(Names, MeasureTableQuotesTheName) {
  ScratchDir dir;
  WriteFileBytes(dir.Path(kEvil), Riff(kFmt + Chunk("data", LoudSamples(44100, 2))));
  const Finished run = RunCli({"measure", dir.Path(kEvil)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
  EXPECT_EQ(run.out.rfind(QuotedEvilPath(dir) + "\n", 0), 0u) << run.out;
}

// Each file that cannot be measured is named with the system's reason, in
// the order of the files, and the others are measured.
TEST(MeasureErrors, NameEachFileAndTheReason) {
  ScratchDir dir;
  mkdir(dir.Path("folder").c_str(), 0755);
  WriteFileBytes(dir.Path("good.wav"), Riff(kFmt + Chunk("data", LoudSamples(44100, 3))));
  const Finished run =
      RunCli({"measure", dir.Path("nosuch.wav"), dir.Path("folder"), dir.Path("good.wav")});
  EXPECT_EQ(run.status, 1);
  const std::string expected = "tarnwell-cli: " + dir.Path("nosuch.wav") +
                               ": cannot open the source: No such file or directory\n" +
                               "tarnwell-cli: " + dir.Path("folder") +
                               ": cannot open the source: Is a directory\n";
  EXPECT_EQ(run.err, expected);
  EXPECT_EQ(run.out.rfind(dir.Path("good.wav") + "\n", 0), 0u) << run.out;
}

TEST(MeasureErrors, JsonGivesAnObjectForEveryFile) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("text.wav"), "just text");
  WriteFileBytes(dir.Path("good.wav"), Riff(kFmt + Chunk("data", LoudSamples(44100, 3))));
  const Finished run = RunCli(
      {"measure", "--json", dir.Path("nosuch.wav"), dir.Path("text.wav"), dir.Path("good.wav")});
  EXPECT_EQ(run.status, 1);
  std::vector<nlohmann::json> objects;
  size_t start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    objects.push_back(nlohmann::json::parse(run.out.substr(start, end - start)));
  ASSERT_EQ(objects.size(), 3u) << run.out;
  EXPECT_EQ(objects[0]["file"], dir.Path("nosuch.wav"));
  EXPECT_EQ(objects[0]["error"]["code"], "open_failed");
  EXPECT_EQ(objects[0]["error"]["message"], "cannot open the source: No such file or directory");
  EXPECT_EQ(objects[1]["error"]["code"], "not_riff");
  EXPECT_EQ(objects[1]["error"]["message"], "a text file; only WAVE files are taken");
  EXPECT_FALSE(objects[2].contains("error"));
  EXPECT_TRUE(objects[2].contains("source"));
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    objects.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  return objects;
}

// A script reads the same error for the same file whichever command met it.
TEST(MeasureErrors, AreTheErrorsConvertGives) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("text.wav"), "just text");
  WriteFileBytes(dir.Path("take.flac"), "fLaC" + std::string(60, '\0'));
  WriteFileBytes(dir.Path("mono.wav"), Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", "ab")));
  for (const char* name : {"nosuch.wav", "text.wav", "take.flac", "mono.wav"}) {
    const std::string source = dir.Path(name);
    const Finished measured = RunCli({"measure", "--json", "--window-rules", source});
    const Finished converted =
        RunCli({"convert", "--json", "--window-rules", source, dir.Path("out.wav")});
    const std::vector<nlohmann::json> a = JsonLines(measured.out), b = JsonLines(converted.out);
    ASSERT_EQ(a.size(), 1u) << measured.out;
    ASSERT_EQ(b.size(), 1u) << converted.out;
    ASSERT_TRUE(a[0].contains("error")) << name;
    EXPECT_EQ(a[0]["error"], b[0]["error"]) << name;
  }
}

TEST(CutOffSources, AreConvertedWithAWarning) {
  ScratchDir dir;
  const std::string source = Riff(kFmt + ChunkClaiming("data", 10000, LoudSamples(1000, 4)));
  WriteFileBytes(dir.Path("cut.wav"), source);
  const Finished run = RunCli({"convert", dir.Path("cut.wav"), dir.Path("out.wav"), "-a", "200"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "tarnwell-cli: " + dir.Path("cut.wav") +
                         ": warning: the file ends 8000 bytes before the end its data chunk "
                         "states; what it holds was converted\n");
  EXPECT_TRUE(ReadFileBytes(dir.Path("out.wav")) == Converted(source, 200));
}

// One file under four names, converted four at once: each is read on its own.
TEST(HardLinks, AreEachConvertedUnderJobs) {
  ScratchDir dir;
  const std::string source = Riff(kFmt + Chunk("data", LoudSamples(200000, 5)));
  WriteFileBytes(dir.Path("a.wav"), source);
  for (const char* name : {"b.wav", "c.wav", "d.wav"})
    ASSERT_EQ(link(dir.Path("a.wav").c_str(), dir.Path(name).c_str()), 0);
  const Finished run =
      RunCli({"convert", "-o", dir.Path("out"), "-j", "4", "-a", "150", dir.Path("a.wav"),
              dir.Path("b.wav"), dir.Path("c.wav"), dir.Path("d.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "tarnwell-cli: 4 converted, 0 refused, 0 failed\n");
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    EXPECT_TRUE(ReadFileBytes(dir.Path("out/") + name) == Converted(source, 150)) << name;
}

// True once `pid` has exited (a zombie not yet reaped), within `ms`.
bool ExitsWithin(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ctrl-C once the run is stalled; nothing when it has not ended 5 s later
// (it is then killed).
std::optional<Finished> CtrlCWhileStalled(Child& child) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid(), SIGINT);
  const bool stopped = ExitsWithin(child.pid(), 5000);
  if (!stopped) kill(child.pid(), SIGKILL);
  Finished run = child.Wait();
  if (!stopped) return std::nullopt;
  return run;
}

// A producer that stalls: the run waits for the rest of the source, and
// Ctrl-C still stops it, leaving no destination.
TEST(StalledPipes, CtrlCStopsARunWaitingForItsSource) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("in.wav").c_str(), 0600), 0);
  Child child({"convert", dir.Path("in.wav"), dir.Path("out.wav")});
  const int feed = OpenWriterOf(dir.Path("in.wav"));
  ASSERT_GE(feed, 0);
  FdGuard closeFeed{feed};
  const std::string head = Riff(kFmt + ChunkClaiming("data", 1 << 20, ""));
  ASSERT_EQ(write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const std::string pcm = LoudSamples(1000, 6);
  ASSERT_EQ(write(feed, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
  const std::optional<Finished> run = CtrlCWhileStalled(child);
  ASSERT_TRUE(run) << "the run did not hear Ctrl-C";
  EXPECT_EQ(run->status, 130);
  EXPECT_NE(run->err.find(dir.Path("out.wav") + ": cancelled; it was not created"),
            std::string::npos)
      << run->err;
  EXPECT_FALSE(PathExists(dir.Path("out.wav")));
}

// A reader that stops reading: the run waits to write, and Ctrl-C still
// stops it. The test reads standard output only once the run has ended.
TEST(StalledPipes, CtrlCStopsARunWaitingToWrite) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("big.wav"), Riff(kFmt + Chunk("data", LoudSamples(1 << 20, 7))));
  Child child({"convert", dir.Path("big.wav"), "-"});
  const std::optional<Finished> run = CtrlCWhileStalled(child);
  ASSERT_TRUE(run) << "the run did not hear Ctrl-C";
  EXPECT_EQ(run->status, 130);
  EXPECT_LT(run->out.size(), ReadFileBytes(dir.Path("big.wav")).size());
}

}  // namespace
}  // namespace tarnwell
