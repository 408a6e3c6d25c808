#include "bench_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace tarnwell::bench {
namespace {

constexpr size_t kBlock = 65536;

void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<unsigned char> Header(uint32_t dataBytes) {
  std::vector<unsigned char> h(44);
  const unsigned char fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  std::copy_n("RIFF", 4, h.begin());
  PutLe32(&h[4], 36 + dataBytes);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  PutLe32(&h[16], 16);
  std::copy(fmt, fmt + 16, h.begin() + 20);
  std::copy_n("data", 4, h.begin() + 36);
  PutLe32(&h[40], dataBytes);
  return h;
}

// 4 MiB of loud samples: magnitudes 2048..32767 with random signs, so most of
// them lie above the knee of N = 400 (4096) and the table is hit all over.
std::vector<unsigned char> LoudPattern() {
  std::vector<unsigned char> pattern(4 << 20);
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> magnitude(2048, 32767);
  for (size_t i = 0; i < pattern.size(); i += 2) {
    const int v = random() & 1 ? magnitude(random) : -magnitude(random);
    pattern[i] = static_cast<unsigned char>(v & 0xFF);
    pattern[i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  return pattern;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::string BenchDir() {
  if (const char* dir = std::getenv("TARNWELL_BENCH_DIR")) return dir;
  struct statvfs fs;
  if (statvfs("/dev/shm", &fs) == 0 && fs.f_bavail * fs.f_frsize > (6ull << 30)) return "/dev/shm";
  return "/tmp";
}

int64_t BenchMiB() {
  const char* mib = std::getenv("TARNWELL_BENCH_MIB");
  return mib ? std::atoll(mib) : 1024;
}

std::string LoudWave(const std::string& name, int64_t dataBytes) {
  return LoudWaveIn(BenchDir(), name, dataBytes);
}

std::string LoudWaveIn(const std::string& dir, const std::string& name, int64_t dataBytes) {
  const std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == dataBytes + 44) return path;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::vector<unsigned char> header = Header(static_cast<uint32_t>(dataBytes));
  const std::vector<unsigned char> pattern = LoudPattern();
  bool ok = WriteAll(fd, header.data(), header.size());
  for (int64_t left = dataBytes; ok && left > 0;) {
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(pattern.size())));
    ok = WriteAll(fd, pattern.data(), n);
    left -= static_cast<int64_t>(n);
  }
  close(fd);
  if (!ok) std::abort();
  return path;
}

void WarmUp(const std::string& path) {
  PlainRead(path);
}

void PlainCopy(const std::string& from, const std::string& to) {
  unlink(to.c_str());
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  unsigned char block[kBlock];
  for (ssize_t got; (got = read(in, block, kBlock)) > 0;) {
    if (!WriteAll(out, block, static_cast<size_t>(got))) break;
  }
  close(in);
  close(out);
}

void PlainRead(const std::string& from) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char block[kBlock];
  while (read(in, block, kBlock) > 0) {
  }
  close(in);
}

long PeakKiBInChild(void (*work)(const std::string&, const std::string&), const std::string& a,
                    const std::string& b) {
  const pid_t child = fork();
  if (child == 0) {
    work(a, b);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

}  // namespace tarnwell::bench
