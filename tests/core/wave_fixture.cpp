/*
 * Builds WAVE files in memory, works out the bytes a conversion should give, and stands in for the
 * host and the write call while a run is tested. The byte builders nest: samples and format bodies
 * go into chunks, and chunks into a RIFF file. ScriptedHost answers from preset fields and logs
 * each event in order, so a test can compare the whole conversation afterwards. Other helpers keep
 * files in a scratch folder that is removed with its object, or watch unfinished results through
 * /proc, which ties them to Linux.
 */
#include "wave_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/law/sample_laws.h"

namespace tarnwell::testing_support {

// Low byte first: 1000 gives E8 03. The braces build a string of exactly two characters, so zero
// bytes are kept.
std::string Le16(uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value) {
  return Le16(value & 0xFFFF) + Le16(value >> 16);
}

// The size is written as given and not worked out from `chunks`, so a header can disagree with its
// contents.
std::string Riff(const std::string& chunks, uint32_t size) {
  return "RIFF" + Le32(size) + "WAVE" + chunks;
}

// The size field leaves out the pad byte: a body of "x" claims 1 and takes 10 bytes in all. `id`
// must have four characters, which is not checked here.
std::string Chunk(std::string_view id, const std::string& body, bool pad) {
  std::string chunk = std::string(id) + Le32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

// Neither checks `size` against the body nor pads, for chunks that claim more or less than they
// hold.
std::string ChunkClaiming(std::string_view id, uint32_t size, const std::string& body) {
  return std::string(id) + Le32(size) + body;
}

// Two channels of 16 bits give an align of 4, and at a rate of 44100 that makes 176400 bytes a
// second.
std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

std::string Samples(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) bytes += Le16(static_cast<uint16_t>(v & 0xFFFF));
  return bytes;
}

// Each window is 441 stereo frames, 1764 bytes, all alike.
std::string Steady(size_t windows, int left, int right) {
  const std::string frame = Samples({left, right});
  std::string bytes;
  for (size_t i = 0; i < windows * 441; ++i) bytes += frame;
  return bytes;
}

// Value m stands at byte 2 * m, so a test can find the mapped result of any raw value by its
// offset.
std::vector<unsigned char> EverySixteenBitValue() {
  std::vector<unsigned char> bytes(2 * 65536);
  for (int m = 0; m < 65536; ++m) {
    bytes[2 * m] = static_cast<unsigned char>(m);
    bytes[2 * m + 1] = static_cast<unsigned char>(m >> 8);
  }
  return bytes;
}

// The same seed gives the same samples with one standard library; the distribution's output may
// differ between libraries.
std::string LoudSamples(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::string bytes;
  bytes.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) bytes += Le16(static_cast<uint16_t>(any(random) & 0xFFFF));
  return bytes;
}

// Maps sample by sample with IntegerLaw, not with the run's table or mapper, and copies a lone
// last byte unchanged.
std::string Mapped(const std::string& body, const GainLaw& law) {
  const IntegerLaw sixteen(law, 16);
  std::string out = body;
  for (size_t j = 0; j + 1 < out.size(); j += 2) {
    // Without the casts a byte such as 0xE8 could be a negative char, and its sign bits would
    // spoil the combined value.
    const int m = static_cast<unsigned char>(out[j]) | static_cast<unsigned char>(out[j + 1]) << 8;
    const std::string r = Le16(static_cast<uint16_t>(sixteen.MapRaw(m)));
    out[j] = r[0];
    out[j + 1] = r[1];
  }
  return out;
}

// The verdict is dropped, so `n` must lie in the accepted range; otherwise the law keeps
// coefficients that do not belong to it.
GainLaw LawAt(double n) {
  GainLaw law;
  ReadAmplification(law, std::to_string(n));
  return law;
}

// Shows the host refusals only. `law` may have changed even then, as a number out of range is
// stored.
Reason ReadLawAsHost(GainLaw& law, std::string_view text, RunHost& host) {
  const Reason refused = RefusalOf(ReadAmplification(law, text));
  if (refused != Reason::kNone) host.Report(Outcome::Failed(refused));
  return refused;
}

// Reads into its own law first, so the caller's law stays as it was when the text is refused.
Reason TextLaw::TakeLaw(GainLaw& law) {
  const Reason refused = ReadLawAsHost(law_, text_, host_);
  if (refused == Reason::kNone) law = law_;
  return refused;
}

std::vector<std::string> ListDir(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// A result under way has no name of its own yet: it is found among the
// program's open files, as a file in `folder` that is unnamed ("(deleted)")
// or hidden under a temporary name.
std::vector<off_t> ResultSizes(pid_t pid, const std::string& folder) {
  std::vector<off_t> sizes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return sizes;
  while (const dirent* entry = readdir(dir)) {
    const std::string fd = fds + "/" + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(fd.c_str(), target, sizeof target - 1);
    // readlink fails for "." and "..", which are folders, so they drop out here.
    if (length <= 0) continue;
    const std::string name(target, static_cast<size_t>(length));
    // The slash keeps a folder whose name merely begins the same way from matching.
    const bool inFolder = name.rfind(folder + "/", 0) == 0;
    const bool temporary = name.find(" (deleted)") != std::string::npos ||
                           name.find(".tarnwell-") != std::string::npos;
    struct stat st;
    // stat goes through the descriptor's link in /proc, which still reaches a file that has no
    // name left.
    if (inFolder && temporary && stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      sizes.push_back(st.st_size);
  }
  closedir(dir);
  return sizes;
}

// -1 means no result is open, which differs from an open result of 0 bytes.
off_t ResultSoFar(const std::string& folder) {
  const std::vector<off_t> sizes = ResultSizes(getpid(), folder);
  return sizes.empty() ? -1 : *std::max_element(sizes.begin(), sizes.end());
}

// Looks up to 1000 times, 10 ms apart. `exact` is judged once, as soon as `count` results have
// reached `size`: with a count of 1 and a size of 100, sizes 100 and 40 give true without `exact`
// and false with it.
bool WaitForResults(pid_t pid, const std::string& folder, size_t count, off_t size, bool exact) {
  for (int i = 0; i < 1000; ++i) {
    const std::vector<off_t> sizes = ResultSizes(pid, folder);
    const auto reached =
        std::count_if(sizes.begin(), sizes.end(), [size](off_t got) { return got >= size; });
    if (static_cast<size_t>(reached) >= count) {
      return !exact ||
             std::all_of(sizes.begin(), sizes.end(), [size](off_t got) { return got == size; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// mkdtemp fills in the X's of `pattern` itself; an empty path_ records that it failed.
ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/tarnwell-test-XXXXXX";
  path_ = mkdtemp(pattern.data()) ? pattern : std::string();
}

namespace {
void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link is removed itself and its target is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away its folder's permissions; they are needed again to list and empty
    // it.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}
}  // namespace

ScratchDir::~ScratchDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string ScratchDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty, just like an empty one.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PathExists(const std::string& path) {
  struct stat st;
  // A link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// `events` keeps the order among all kinds of calls, `boxes` only the texts of warnings,
// questions, messages and reports.
void ScriptedHost::ShowWarning(std::string_view text) {
  events.push_back("warning:" + std::string(text));
  boxes.emplace_back(text);
}

bool ScriptedHost::AskOkCancel(std::string_view text) {
  events.push_back("question:" + std::string(text));
  boxes.emplace_back(text);
  return answerOk;
}

void ScriptedHost::ShowMessage(std::string_view text) {
  events.push_back("message:" + std::string(text));
  boxes.emplace_back(text);
}

std::string Said(Reason reason) {
  static const char* const kNames[] = {
      "kNone", "kNotANumber", "kOutOfRange", "kSourceOpen", "kDestinationOpen",
      "kRead", "kWrite",      "kNotRiff",    "kBadHeader",  "kShape"};
  // Catches a reason added before kShape without a name; the order of the names must be kept by
  // hand.
  static_assert(std::size(kNames) == static_cast<size_t>(Reason::kShape) + 1);
  return std::string("Reason::") + kNames[static_cast<size_t>(reason)];
}

std::string Said(Question question) {
  switch (question) {
    case Question::kReplaceDestination:
      break;
  }
  return "Question::kReplaceDestination";
}

std::string Said(RunStep step) {
  static const char* const kNames[] = {"",          "kHeaderFound", "kFormatFound",
                                       "kSkipping", "kConverting",  "kMeasuring"};
  static_assert(std::size(kNames) == static_cast<size_t>(RunStep::kMeasuring) + 1);
  if (step == RunStep::kNone) return "";
  return std::string("RunStep::") + kNames[static_cast<size_t>(step)];
}

void ScriptedHost::Report(const Outcome& outcome) {
  if (outcome.reason == Reason::kNone) return;  // nothing to say, as in the window
  events.push_back("report:" + Said(outcome.reason));
  boxes.push_back(Said(outcome.reason));
}

bool ScriptedHost::Ask(Question question) {
  events.push_back("question:" + Said(question));
  boxes.push_back(Said(question));
  return answerOk;
}

void ScriptedHost::ShowProgress() {
  events.push_back("show");
  visible = true;
}

void ScriptedHost::CloseProgress() {
  events.push_back("close");
  visible = false;
}

void ScriptedHost::ShowStep(RunStep step) {
  events.push_back("status:" + Said(step));
  statuses.push_back(Said(step));
}

void ScriptedHost::SetBarPosition(int position) {
  bar_ = position;
  bars.push_back(position);
}

void ScriptedHost::SetPercentText(std::string_view text) {
  percents.emplace_back(text);
}

// onPump runs before the cancel is set, so a test can look at the state in that very call. The
// cancel begins with the call whose number equals cancelAfterBlock.
void ScriptedHost::ProcessMessages() {
  ++pumps;
  if (onPump) onPump(pumps);
  if (pumps == cancelAfterBlock) cancel_ = true;
}

// The ends are shared by all recorders, because the replaced call has no object to write to: one
// at a time, and each starts empty.
RecordedWrites::RecordedWrites() {
  ends_.clear();
  platform::SystemCalls calls = platform::CurrentSystemCalls();
  calls.write = &Write;
  previous_ = platform::ReplaceSystemCalls(calls);
}

RecordedWrites::~RecordedWrites() {
  platform::ReplaceSystemCalls(previous_);
}

ssize_t RecordedWrites::Write(int fd, const void* buf, size_t count) {
  const ssize_t put = ::write(fd, buf, count);
  // Asked after the write, the position is where that write ended; a failed write adds an entry
  // too.
  ends_.push_back(lseek(fd, 0, SEEK_CUR));
  return put;
}

}  // namespace tarnwell::testing_support
