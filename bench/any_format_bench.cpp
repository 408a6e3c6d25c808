// The --any-format conversion of 24-bit and float 48 kHz stereo files and of
// 16-bit samples at 48 kHz, each against a plain 64 KiB copy of the same
// file, all from the page cache; prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_report.h"
#include "core/jobs/conversion.h"
#include "core/kernels/mapping_forms.h"
#include "core/kernels/sample_mappers.h"
#include "core/law/gain_law.h"
#include "core/law/sample_laws.h"

namespace tarnwell::bench {
namespace {

// Gives the lowest `bytes` bytes of `value`, least significant first, as RIFF fields want them:
// Le(48000, 4), where 48000 is 0xBB80, gives 80 BB 00 00. The zero bytes are kept, since
// std::string goes by its length.
std::string Le(uint64_t value, int bytes) {
  std::string text;
  for (int k = 0; k < bytes; ++k) text += static_cast<char>(value >> (8 * k));
  return text;
}

// `tag` is the WAVE format tag, 1 for integers and 3 for floats. `name` goes into the file name
// and the benchmark name, and main builds the benchmark name again to look up the times.
struct Shape {
  const char* name;
  uint16_t tag;
  uint16_t bits;
};

// The position in this array is the index that Register passes as Arg and Source uses for its
// paths, so a fourth shape also needs the 3 raised in both.
const Shape kShapes[] = {{"Pcm24", 1, 24}, {"Float32", 3, 32}, {"Pcm16At48k", 1, 16}};

// Loud stereo tones at 48 kHz, most samples above the knee at N = 400.
std::vector<char> ToneSamples(const Shape& shape, int64_t frames, int64_t firstFrame = 0) {
  const size_t bytes = shape.bits / 8;
  std::vector<char> block(static_cast<size_t>(frames) * 2 * bytes);
  size_t used = 0;
  for (int64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      // `frame` counts from the start of the file, so blocks made one after another join without a
      // jump. The channels run at about 441 and 601 Hz. The factor 0.95 keeps the peak inside the
      // integer range: in 24 bits it rounds to at most 7969178, below the limit of 8388607.
      const double x = 0.95 * std::sin(frame * (0.0577 + 0.021 * channel)) *
                       (0.6 + 0.4 * std::sin(frame * 0.00003));
      if (shape.tag == 3 && shape.bits == 64) {
        std::memcpy(&block[used], &x, 8);
      } else if (shape.tag == 3) {
        const float f = static_cast<float>(x);
        std::memcpy(&block[used], &f, 4);
      } else {
        const int64_t s = std::llround(x * std::ldexp(1.0, shape.bits - 1));
        // On a little-endian machine the low bytes of the 64-bit value come first, and in two's
        // complement they are the sample itself, negative ones included.
        std::memcpy(&block[used], &s, bytes);
      }
      used += bytes;
    }
  }
  return block;
}

std::string ToneWave(const Shape& shape, int64_t dataBytes) {
  const std::string path = BenchDir() + "/tarnwell-bench-" + shape.name + ".wav";
  const int bytes = shape.bits / 8;
  // Rounds down to whole frames: 1 GiB of 24-bit stereo becomes 178956970 frames of 6 bytes, 4
  // bytes less than asked for.
  const int64_t frames = dataBytes / (2 * bytes);
  const uint32_t align = 2 * bytes;
  // The RIFF size leaves out "RIFF" and the size field itself, so it is the data plus 44 - 8 = 36
  // bytes.
  std::string head = "RIFF" + Le(36 + frames * align, 4) + "WAVEfmt " + Le(16, 4) +
                     Le(shape.tag, 2) + Le(2, 2) + Le(48000, 4) + Le(48000 * align, 4) +
                     Le(align, 2) + Le(shape.bits, 2) + "data" + Le(frames * align, 4);
  if (access(path.c_str(), R_OK) == 0) return path;
  std::ofstream out(path, std::ios::binary);
  out << head;
  // Blocks of at most 1 MiB in whole frames, 174762 of them at 24 bits, so the file never has to
  // fit in memory; the last block holds what is left.
  const int64_t framesPerBlock = (int64_t{1} << 20) / align;
  for (int64_t frame = 0; frame < frames; frame += framesPerBlock) {
    const std::vector<char> block =
        ToneSamples(shape, std::min(framesPerBlock, frames - frame), frame);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

// Makes the file and reads it into the page cache on first use. The benchmarks call this ahead of
// their timing loops, so neither step is timed, and the copy and the conversion of a shape read
// the same file.
const std::string& Source(int index) {
  static std::string paths[3];
  if (paths[index].empty()) {
    paths[index] = ToneWave(kShapes[index], BenchMiB() << 20);
    WarmUp(paths[index]);
  }
  return paths[index];
}

std::string Destination() {
  return BenchDir() + "/tarnwell-bench-any-out.wav";
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string& from = Source(static_cast<int>(state.range(0)));
  for (auto _ : state) PlainCopy(from, Destination());
}

void BM_ConvertEveryShape(benchmark::State& state) {
  const std::string& from = Source(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // PlainCopy removes its destination first as well, so both sides create a new file and both
    // are timed with the removal.
    unlink(Destination().c_str());
    QuietHost host;
    GainLaw law;
    if (ReadAmplification(law, "400") != LawVerdict::kAccepted) std::abort();
    if (ConvertFile(from, Destination(), law, host, ShapeRules::kEveryShape) !=
        RunOutcome::kCompleted)
      std::abort();
  }
}

// The form benchmarks pick their shape by position (0 for 24-bit, 1 for float, 2 for 32-bit), so
// the order matters.
const Shape kMapShapes[] = {
    {"Pcm24", 1, 24}, {"Float32", 3, 32}, {"Pcm32", 1, 32}, {"Float64", 3, 64}};

GainLaw LawAt400() {
  GainLaw law;
  if (ReadAmplification(law, "400") != LawVerdict::kAccepted) std::abort();
  return law;
}

// Maps the whole samples of a run of bytes in place.
using MapBytes = std::function<void(unsigned char*, size_t)>;

// The mapping alone, in memory: a fresh copy of 16 MiB of tone each time.
void MapTone(benchmark::State& state, const Shape& shape, const MapBytes& map) {
  // bits / 4 is the size of a stereo frame in bytes: 6 at 24 bits, which makes 2796202 frames.
  const std::vector<char> tone = ToneSamples(shape, (int64_t{16} << 20) / (shape.bits / 4));
  std::vector<char> bytes(tone.size());
  for (auto _ : state) {
    // The mapping overwrites its input, so without a new copy the second pass would map samples
    // already mapped. The pause keeps the copying out of the time.
    state.PauseTiming();
    std::memcpy(bytes.data(), tone.data(), tone.size());
    state.ResumeTiming();
    map(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(bytes.data());
  }
}

void BM_MapInPlace(benchmark::State& state, const Shape& shape) {
  SampleFormat format;
  format.encoding = shape.tag == 3 ? SampleEncoding::kFloat : SampleEncoding::kInteger;
  format.containerBits = format.validBits = shape.bits;
  // Built before MapTone starts timing. The lambda can hold it by reference because MapTone
  // returns before it is destroyed.
  const auto mapper = MakeSampleMapper(format, LawAt400());
  MapTone(state, shape,
          [&mapper](unsigned char* bytes, size_t length) { mapper->MapInPlace(bytes, length); });
}

// Each form of the 24-bit, 32-bit and float mappings the processor runs, the
// portable one being the scalar mapping.
void BM_Int24Form(benchmark::State& state, IntegerSpan form) {
  const IntegerLaw law(LawAt400(), 24);
  // A form takes a count of samples, not bytes, hence the division by the 3 bytes of a sample.
  MapTone(state, kMapShapes[0],
          [&](unsigned char* bytes, size_t length) { form(law, bytes, length / 3); });
}

void BM_Int32Form(benchmark::State& state, IntegerSpan form) {
  const IntegerLaw law(LawAt400(), 32);
  MapTone(state, kMapShapes[2],
          [&](unsigned char* bytes, size_t length) { form(law, bytes, length / 4); });
}

void BM_Float32Form(benchmark::State& state, Float32Span form) {
  const FloatLaw law(LawAt400());
  MapTone(state, kMapShapes[1],
          [&](unsigned char* bytes, size_t length) { form(law, bytes, length / 4); });
}

// Filled by RegisterForms and read by main, because the list of forms is known only at run time.
std::vector<std::string> formNames;

template <typename Span>
void RegisterForms(const char* shape, const std::vector<MappingForm<Span>>& forms,
                   void (*run)(benchmark::State&, Span)) {
  for (const auto& form : forms) {
    // Gives names such as "Form/Pcm24/portable". main cuts at the last slash to find the portable
    // form of the same shape, so a form's own name must not contain one.
    const std::string name = std::string("Form/") + shape + "/" + form.name;
    formNames.push_back(name);
    benchmark::RegisterBenchmark(name.c_str(), run, form.map)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(3)
        ->UseRealTime();
  }
}

// At 24 bits this is 16777216 / 3 = 5592405. MapTone rounds to whole frames and maps one sample
// fewer, too little to show in the printed figure.
double SamplesIn16MiB(int bits) {
  return static_cast<double>((int64_t{16} << 20) / (bits / 8));
}

// Copy and conversion of one shape one after the other, so that a busy
// machine slows both alike.
void Register() {
  for (const Shape& shape : kMapShapes) {
    benchmark::RegisterBenchmark((std::string("Map/") + shape.name).c_str(), &BM_MapInPlace, shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(3)
        ->UseRealTime();
  }
  RegisterForms("Pcm24", Int24Forms(), &BM_Int24Form);
  RegisterForms("Pcm32", Int32Forms(), &BM_Int32Form);
  RegisterForms("Float32", Float32Forms(), &BM_Float32Form);
  for (int index = 0; index < 3; ++index) {
    for (auto* run : {&BM_PlainCopy, &BM_ConvertEveryShape}) {
      const std::string name =
          std::string(run == &BM_PlainCopy ? "PlainCopy/" : "Convert/") + kShapes[index].name;
      benchmark::RegisterBenchmark(name.c_str(), run)
          ->Arg(index)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(5)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace tarnwell::bench

int main(int argc, char** argv) {
  using namespace tarnwell::bench;
  benchmark::Initialize(&argc, argv);
  Register();
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Shape& shape : kMapShapes) {
    // The reporter's keys are the registered names, without the argument or repetition suffixes. A
    // benchmark that the command line filtered out reads as 0 and gets no line.
    const double seconds = reporter.fastest[std::string("Map/") + shape.name];
    if (seconds == 0) continue;
    // A 24-bit pass of 5.6 ms, for example, prints as about 1.00 ns.
    std::printf("%s: mapping in memory: %.2f ns per sample\n", shape.name,
                seconds / SamplesIn16MiB(shape.bits) * 1e9);
  }
  for (const std::string& name : formNames) {
    const double seconds = reporter.fastest[name];
    if (seconds == 0) continue;
    const std::string portable = name.substr(0, name.rfind('/')) + "/portable";
    const double ratio = reporter.fastest[portable] / seconds;
    // Forms are registered for three shapes; Pcm24 has 3-byte samples, while Pcm32 and Float32
    // both have 4-byte ones.
    std::printf("%s: %.2f ns per sample, %.2f times the portable form\n", name.c_str(),
                seconds / SamplesIn16MiB(name.find("Pcm24") != std::string::npos ? 24 : 32) * 1e9,
                ratio);
  }
  for (const Shape& shape : kShapes) {
    const double copy = reporter.fastest[std::string("PlainCopy/") + shape.name];
    const double convert = reporter.fastest[std::string("Convert/") + shape.name];
    if (copy == 0 || convert == 0) continue;
    std::printf("%s: --any-format conversion / plain copy (%lld MiB): %.3f s / %.3f s = %.2f\n",
                shape.name, static_cast<long long>(BenchMiB()), convert, copy,
                copy > 0 ? convert / copy : 0.0);
  }
  // Only the output is removed; the source files stay for the next run.
  unlink(Destination().c_str());
  return 0;
}
