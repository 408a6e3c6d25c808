#include "wave_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace tarnwell::testing_support {

std::string Le16(uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value) {
  return Le16(value & 0xFFFF) + Le16(value >> 16);
}

std::string Riff(const std::string& chunks, uint32_t size) {
  return "RIFF" + Le32(size) + "WAVE" + chunks;
}

std::string Chunk(std::string_view id, const std::string& body, bool pad) {
  std::string chunk = std::string(id) + Le32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

std::string ChunkClaiming(std::string_view id, uint32_t size, const std::string& body) {
  return std::string(id) + Le32(size) + body;
}

std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

std::string Samples(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) bytes += Le16(static_cast<uint16_t>(v & 0xFFFF));
  return bytes;
}

std::string LoudSamples(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::string bytes;
  bytes.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) bytes += Le16(static_cast<uint16_t>(any(random) & 0xFFFF));
  return bytes;
}

std::string Mapped(const std::string& body, const GainLaw& law) {
  const Knees knees = ComputeKnees(law);
  std::string out = body;
  for (size_t j = 0; j + 1 < out.size(); j += 2) {
    const int m = static_cast<unsigned char>(out[j]) | static_cast<unsigned char>(out[j + 1]) << 8;
    const std::string r = Le16(static_cast<uint16_t>(MapSample(law, knees, m)));
    out[j] = r[0];
    out[j + 1] = r[1];
  }
  return out;
}

GainLaw LawAt(double n) {
  GainLaw law;
  ReadAmplification(law, std::to_string(n));
  return law;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/tarnwell-test-XXXXXX";
  path_ = mkdtemp(pattern.data()) ? pattern : std::string();
}

namespace {
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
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

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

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

void ScriptedHost::ShowProgress() {
  events.push_back("show");
  visible = true;
}

void ScriptedHost::CloseProgress() {
  events.push_back("close");
  visible = false;
}

void ScriptedHost::SetStatusText(std::string_view text) {
  events.push_back("status:" + std::string(text));
  statuses.emplace_back(text);
}

void ScriptedHost::SetBarPosition(int position) {
  bar_ = position;
  bars.push_back(position);
}

void ScriptedHost::SetPercentText(std::string_view text) {
  percents.emplace_back(text);
}

void ScriptedHost::ProcessMessages() {
  ++pumps;
  if (onPump) onPump(pumps);
  if (pumps == cancelAfterBlock) cancel_ = true;
}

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
  ends_.push_back(lseek(fd, 0, SEEK_CUR));
  return put;
}

}  // namespace tarnwell::testing_support
