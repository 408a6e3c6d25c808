/*
 * Builds sample files in memory as named byte strings, sound and malformed ones side by side;
 * nothing is written to disk. WaveSeeds is the entry point: it makes the shared chunks and sample
 * runs, lays out the RIFF and RF64 cases, then hands the same samples to ContainerSeeds and
 * appends what comes back. AmplificationSeeds stands apart and supplies number texts instead of
 * files.
 */
#include "seeds.h"

#include "container_fixture.h"
#include "wave_fixture.h"

namespace tarnwell::hardening {

using namespace testing_support;

std::vector<Seed> WaveSeeds() {
  const std::string fmt = Chunk("fmt ", FmtBody());
  // 600 samples of 2 bytes, so 1200 bytes. Sizes and frame counts further down rely on that
  // length.
  const std::string pcm = LoudSamples(600, 11);
  // The length 18 keeps the NUL bytes, at which a plain literal would end. The inner size of 5
  // covers "tone" and its terminator, and the last NUL is the pad byte.
  const std::string list = Chunk("LIST", std::string("INFOINAM\x05\0\0\0tone\0\0", 18));
  // Crosses the conversion's 65536-byte block and the overview's 65268.
  const std::string twoBlocks = LoudSamples(33000, 12);
  // Several entries sit just past a limit. The "fmt " bodies of 4 and 266 bytes fall outside
  // 8..256, 0x80000001 turns negative if sizes are read as signed, and "cut_short" claims 100000
  // bytes but holds 1200. The 1197 bytes of "pcm24_48k" are 199 frames of 6 bytes and half a
  // frame. "block_align_wrong" says 8 where two 24-bit channels take 6.
  std::vector<Seed> seeds = {
      {"standard", Riff(fmt + list + Chunk("data", pcm))},
      {"two_blocks", Riff(fmt + Chunk("data", twoBlocks))},
      // As streaming writers leave them, cut at the real end of the file.
      {"streaming_sizes",
       Riff(fmt + ChunkClaiming("data", 0xFFFFFFFF, twoBlocks + "\x7f"), 0xFFFFFFFF)},
      {"odd_chunk_pad", Riff(fmt + Chunk("junk", "abcde") + Chunk("data", pcm.substr(0, 9)))},
      {"odd_at_end", Riff(fmt + Chunk("data", pcm.substr(0, 7), false))},
      {"data_before_fmt", Riff(Chunk("data", pcm) + fmt)},
      {"two_data", Riff(fmt + Chunk("data", pcm) + list + Chunk("data", pcm.substr(2)))},
      {"cut_short", Riff(fmt + ChunkClaiming("data", 100000, pcm))},
      {"trailing", Riff(fmt + Chunk("data", pcm) + "\x01\x02\x03")},
      {"zero_sizes", Riff(fmt + Chunk("data", "") + Chunk("LIST", "") + Chunk("fact", ""))},
      {"size_above_2GiB", Riff(fmt + ChunkClaiming("LIST", 0x80000001, pcm))},
      {"mono", Riff(Chunk("fmt ", FmtBody(1, 1)) + Chunk("data", pcm))},
      {"fmt_small", Riff(Chunk("fmt ", "abcd") + Chunk("data", pcm))},
      {"fmt_large", Riff(Chunk("fmt ", FmtBody() + std::string(250, 'z')) + Chunk("data", pcm))},
      {"fmt_cut", Riff(ChunkClaiming("fmt ", 16, "\x01\x00\x02"))},
      {"short_header", "RIFF\x10\0\0\0WAV"},
      {"riff_size_zero", Riff(fmt, 0)},
      {"not_wave", "RIFF" + Le32(100) + "AVI " + fmt},
      // Shapes that only the --any-format run converts.
      {"pcm24_48k",
       Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 24)) + Chunk("data", pcm.substr(0, 1197)))},
      {"float32_mono", Riff(Chunk("fmt ", FmtBody(3, 1, 96000, 32)) + Chunk("data", pcm))},
      {"pcm8", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", pcm.substr(0, 301)))},
      {"extensible_6ch",
       Riff(Chunk("fmt ", FmtBody(0xFFFE, 6, 48000, 32) + Le16(22) + Le16(24) + Le32(0x3F) +
                              Le16(1) +
                              std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14)) +
            Chunk("data", twoBlocks.substr(0, 24 * 2000)))},
      {"rf64",
       "RF64" + Le32(0xFFFFFFFF) + "WAVE" +
           Chunk("ds64", std::string(8, '\0') + Le32(1200) + std::string(16, '\0') + Le32(0)) +
           Chunk("fmt ", FmtBody(1, 2, 48000, 24)) + ChunkClaiming("data", 0xFFFFFFFF, pcm) + list},
      {"rf64_without_ds64", "RF64" + Le32(0xFFFFFFFF) + "WAVE" + fmt + Chunk("data", pcm)},
      {"block_align_wrong",
       Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 24).substr(0, 12) + Le16(8) + Le16(24)) +
            Chunk("data", pcm))},
  };
  // The returned vector lives until the loop ends, so its elements can be moved out instead of
  // copied.
  for (Seed& seed : ContainerSeeds(pcm, twoBlocks)) seeds.push_back(std::move(seed));
  return seeds;
}

// AIFF, AIFF-C and Wave64 files, well and badly formed.
std::vector<Seed> ContainerSeeds(const std::string& pcm, const std::string& twoBlocks) {
  // 300 frames of two 16-bit channels are 1200 bytes, exactly the length of `pcm` as WaveSeeds
  // passes it.
  const std::string comm16 = IffChunk("COMM", Common(2, 300, 16, 44100, ""));
  const std::string w64fmt = Wave64Chunk("fmt ", FmtBody());
  // The malformed entries each break one thing: sound before its description, an offset of 100000
  // into 1200 bytes, a Wave64 header cut at 30 of its 40 bytes, and a chunk size of 3 although
  // Wave64 sizes include the 24-byte chunk header.
  return {
      {"aiff16", Form(comm16 + IffChunk("SSND", SoundBody(pcm, 0)), false)},
      {"aiff16_two_blocks", Form(comm16 + IffChunk("SSND", SoundBody(twoBlocks, 0)), false)},
      {"aiff24_offset_odd",
       Form(IffChunk("ANNO", "odd") + IffChunk("COMM", Common(2, 199, 24, 48000, "")) +
                IffChunk("SSND", SoundBody(pcm.substr(0, 1197), 3)) + IffChunk("NAME", "x"),
            false)},
      {"aiff8_mono", Form(IffChunk("COMM", Common(1, 301, 8, 8000, "")) +
                              IffChunk("SSND", SoundBody(pcm.substr(0, 301), 0)),
                          false)},
      {"aifc_sowt", Form(IffChunk("COMM", Common(2, 300, 16, 44100, "sowt")) +
                             IffChunk("SSND", SoundBody(pcm, 0)),
                         true)},
      {"aifc_fl32", Form(IffChunk("COMM", Common(1, 300, 32, 96000, "fl32")) +
                             IffChunk("SSND", SoundBody(pcm, 1)),
                         true)},
      {"aifc_ulaw", Form(IffChunk("COMM", Common(2, 300, 16, 44100, "ulaw")) +
                             IffChunk("SSND", SoundBody(pcm, 0)),
                         true)},
      {"aiff_comm_short", Form(IffChunk("COMM", "\x00\x02") + IffChunk("SSND", pcm), false)},
      {"aiff_ssnd_first", Form(IffChunk("SSND", SoundBody(pcm, 0)) + comm16, false)},
      {"aiff_offset_beyond", Form(comm16 + IffChunk("SSND", Be32(100000) + Be32(0) + pcm), false)},
      {"w64_pcm16", Wave64(Wave64Chunk("junk", "five!") + w64fmt + Wave64Chunk("data", pcm) +
                           Wave64Chunk("junk", "seven b"))},
      {"w64_float_odd", Wave64(Wave64Chunk("fmt ", FmtBody(3, 1, 48000, 32)) +
                               Wave64Chunk("data", pcm.substr(0, 13)))},
      {"w64_cut_header", Wave64(w64fmt).substr(0, 30)},
      {"w64_size_below_header",
       Wave64(Wave64Guid("fmt ") + Le64(3) + w64fmt + Wave64Chunk("data", pcm))},
  };
}

std::vector<std::string> AmplificationSeeds() {
  // 12.5 and 3200 are the ends of the range, with 12.49 and 3200.5 just outside. 1e400 is beyond
  // the largest double, and "150e" and "2E+" stop before the exponent's digits. "0x10" and "inf"
  // are numbers to strtod, so they show whether a reader is stricter. The long run of zeros comes
  // to 100.
  return {"100",
          " 150 ",
          "2e2",
          "12.5",
          "3200",
          "12.49",
          "3200.5",
          "1e400",
          "-.",
          ".",
          "150e",
          "2E+",
          "1,000",
          "0x10",
          "inf",
          "",
          "+.5e1",
          "100.001",
          "00000000000000000000000000000001e2",
          "3.2e-0003"};
}

}  // namespace tarnwell::hardening
