/*
 * Puts the outcome of a run into words: sentences for people, short codes for programs and the
 * fixed texts of the window. WhatHappened makes the full sentence; for a file of the wrong kind or
 * shape it prefers what RefusalWords says, which joins what the file is (KindWords, ShapeWhat)
 * with why it is refused (ShapeWhy), and otherwise falls back to a general sentence for the
 * reason. Failed system calls get the system's own words through WithReason. The functions keep no
 * state; each depends only on its arguments and, where it calls Tr, on the language in use.
 */
#include "cli/outcome_words.h"

#include <cstdio>
#include <cstring>

#include "cli/language.h"
#include "core/messages.h"

namespace tarnwell::cli {
namespace {

// Returns the key, not the translation: the caller passes it through Tr and fills %s with the kind
// of file. Each action has a whole sentence of its own, so a translation is free to order its
// words. A new action needs a case here and in WithoutWindowRules, or it is described as a
// conversion.
const char* OnlyWave(Doing doing) {
  switch (doing) {
    case Doing::kMeasure:
      return N_("%s; only WAVE files are measured");
    case Doing::kDraw:
      return N_("%s; only WAVE files are drawn");
    case Doing::kTake:
      return N_("%s; only WAVE files are taken");
    case Doing::kConvert:
      break;
  }
  return N_("%s; only WAVE files are converted");
}

// For a file that only --window-rules refuses: the %s says what the file is, and the rest says
// that the same run would take it without that option.
const char* WithoutWindowRules(Doing doing) {
  switch (doing) {
    case Doing::kMeasure:
      return N_("%s; it is measured without --window-rules");
    case Doing::kDraw:
      return N_("%s; it is drawn without --window-rules");
    case Doing::kTake:
      return N_("%s; it is taken without --window-rules");
    case Doing::kConvert:
      break;
  }
  return N_("%s; it is converted without --window-rules");
}

// The words of a failed system call, with the system's reason.
std::string Failed(const char* what, int error) {
  // `what` must be a key marked by N_, since it is translated here and not by the caller.
  return WithReason(Tr(what), error);
}

}  // namespace

std::string SystemReason(int error) {
  char buffer[256];
  // This is the form of strerror_r that returns the text. It may point to a fixed string and leave
  // the buffer untouched, so the returned pointer is what counts. Making the std::string copies
  // the text before the buffer goes.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string WithReason(std::string_view words, int error) {
  // Zero means that no system call failed, and the words stand alone. With ENOENT the result reads
  // like "cannot open the source: No such file or directory".
  if (error == 0) return std::string(words);
  return Format(Tr(N_("%s: %s")), {words, SystemReason(error)});
}

// The names carry their article because they open sentences such as those of OnlyWave. kNone gives
// an empty string; RefusalWords tests for it before it asks.
std::string KindWords(FileKind kind) {
  switch (kind) {
    case FileKind::kFlac:
      return std::string(Tr(N_("a FLAC file")));
    case FileKind::kAiff:
      return std::string(Tr(N_("an AIFF file")));
    case FileKind::kAiffC:
      return std::string(Tr(N_("an AIFF-C file")));
    case FileKind::kOgg:
      return std::string(Tr(N_("an Ogg file")));
    case FileKind::kMp3:
      return std::string(Tr(N_("an MP3 file")));
    case FileKind::kWave64:
      return std::string(Tr(N_("a Wave64 file")));
    case FileKind::kCaf:
      return std::string(Tr(N_("a CAF file")));
    case FileKind::kText:
      return std::string(Tr(N_("a text file")));
    case FileKind::kNone:
      break;
  }
  return "";
}

std::string FormatWords(const SampleFormat& format) {
  const std::string bits = std::to_string(format.containerBits);
  const std::string channels = std::to_string(format.channels);
  const std::string rate = std::to_string(format.rate);
  // One channel has its own sentence with two %s, more channels have one with three. The text and
  // the argument list are therefore both chosen by this flag and must change together.
  const bool single = format.channels == 1;
  if (format.encoding == SampleEncoding::kFloat) {
    return Format(single ? Tr(N_("%s-bit float, 1 channel, %s Hz"))
                         : Tr(N_("%s-bit float, %s channels, %s Hz")),
                  single ? std::initializer_list<std::string_view>{bits, rate}
                         : std::initializer_list<std::string_view>{bits, channels, rate});
  }
  std::string words =
      Format(single ? Tr(N_("%s-bit integer PCM, 1 channel, %s Hz"))
                    : Tr(N_("%s-bit integer PCM, %s channels, %s Hz")),
             single ? std::initializer_list<std::string_view>{bits, rate}
                    : std::initializer_list<std::string_view>{bits, channels, rate});
  // Only integer formats get this far, as float ones have returned above. 20 valid bits in 24 give
  // "24-bit integer PCM, 2 channels, 48000 Hz (20 valid bits)".
  if (format.validBits != format.containerBits)
    words += Format(Tr(N_(" (%s valid bits)")), {std::to_string(format.validBits)});
  return words;
}

namespace {

// The last resort of ShapeWhat, for problems that leave neither a format nor its fields to
// describe, as when the ds64 chunk is at fault.
std::string ContainerWords(Container container) {
  switch (container) {
    case Container::kBw64:
      return std::string(Tr(N_("a BW64 file")));
    case Container::kAiff:
      return KindWords(FileKind::kAiff);
    case Container::kWave64:
      return KindWords(FileKind::kWave64);
    case Container::kRiff:
    case Container::kRf64:
      break;
  }
  return std::string(Tr(N_("an RF64 file")));
}

std::string FieldsWords(const FormatFields& fields) {
  // A compression name marks fields that came without a format tag, so the tag is printed only
  // when the name is empty.
  if (!fields.compression.empty())
    return Format(Tr(N_("compression %s, %s bits, %s channels, %s Hz")),
                  {fields.compression, std::to_string(fields.bits), std::to_string(fields.channels),
                   std::to_string(fields.rate)});
  char tag[8];
  // The mask holds the tag to four digits, so the text is six characters and fits the buffer: 85
  // becomes 0x0055.
  std::snprintf(tag, sizeof tag, "0x%04X", fields.tag & 0xFFFF);
  return Format(Tr(N_("format tag %s, %s bits, %s channels, %s Hz")),
                {tag, std::to_string(fields.bits), std::to_string(fields.channels),
                 std::to_string(fields.rate)});
}

// What the file refused for its shape is.
std::string ShapeWhat(const ShapeRefusal& shape) {
  // The fullest description wins: a complete format, then its bare fields, and only then words
  // chosen by the problem. The cases below are thus reached only when neither of the first two is
  // there.
  if (shape.format) return FormatWords(*shape.format);
  if (shape.fields) return FieldsWords(*shape.fields);
  switch (shape.problem) {
    case ShapeProblem::kFormatTooShort:
    case ShapeProblem::kFormatTooLarge:
    case ShapeProblem::kFormatSizeWindow:
      return Format(Tr(N_("a format chunk of %s bytes")), {std::to_string(shape.size)});
    case ShapeProblem::kCommonTooShort:
      return Format(Tr(N_("a COMM chunk of %s bytes")), {std::to_string(shape.size)});
    case ShapeProblem::kNoFormatChunk:
      if (shape.container == Container::kAiff)
        return std::string(Tr(N_("an AIFF file without a COMM chunk")));
      if (shape.container == Container::kWave64)
        return std::string(Tr(N_("a Wave64 file without a format chunk")));
      return std::string(Tr(N_("a WAVE file without a format chunk")));
    case ShapeProblem::kDataBeforeFormat:
      if (shape.container == Container::kAiff)
        return std::string(Tr(N_("an SSND chunk before any COMM chunk")));
      return std::string(Tr(N_("a data chunk before any format chunk")));
    default:
      return ContainerWords(shape.container);
  }
}

// Why it is refused; empty where only the window's rules refuse it.
std::string ShapeWhy(const ShapeRefusal& shape) {
  // The numbers of a refusal change their meaning with the problem: `count` is the valid bits, the
  // block align or the entries of a table, and `expected` is what it should have been or the least
  // size. For 2 channels of 2 bytes, a block align of 6 reads "its block align 6 is not channels x
  // bytes per sample (4)".
  const auto number = [](uint64_t n) { return std::to_string(n); };
  switch (shape.problem) {
    case ShapeProblem::kFormatTooShort:
      return std::string(Tr(N_("it is shorter than 16 bytes")));
    case ShapeProblem::kFormatTooLarge:
      return std::string(Tr(N_("format chunks of more than 256 bytes are not read")));
    case ShapeProblem::kFormatSizeWindow:
      return std::string(Tr(N_("format chunks of 8 to 256 bytes are read")));
    case ShapeProblem::kExtensibleTooShort:
      return std::string(Tr(N_("its extensible part is shorter than 24 bytes")));
    case ShapeProblem::kSubformat:
      return std::string(Tr(N_("its subformat is not a PCM or IEEE float GUID")));
    case ShapeProblem::kTag:
      return std::string(Tr(N_("only PCM (1) and IEEE float (3) samples are taken")));
    case ShapeProblem::kFloatBits:
      return std::string(Tr(N_("float samples must be 32 or 64 bits")));
    case ShapeProblem::kIntegerBits:
      return std::string(Tr(N_("integer samples must be 8, 16, 24 or 32 bits")));
    case ShapeProblem::kValidBits:
      return Format(Tr(N_("its %s valid bits do not fit the container")), {number(shape.count)});
    case ShapeProblem::kChannels:
      return std::string(Tr(N_("1 to 64 channels are taken")));
    case ShapeProblem::kRateZero:
      return std::string(Tr(N_("its sample rate is 0")));
    case ShapeProblem::kBlockAlign:
      return Format(Tr(N_("its block align %s is not channels x bytes per sample (%s)")),
                    {number(shape.count), number(shape.expected)});
    case ShapeProblem::kNoFormatChunk:
      return std::string(Tr(N_("its chunks end before one is found")));
    case ShapeProblem::kDataBeforeFormat:
      return std::string(Tr(N_("its samples are unknown")));
    case ShapeProblem::kDs64Missing:
      return std::string(Tr(N_("it ends before its ds64 chunk")));
    case ShapeProblem::kDs64NotFirst:
      return std::string(Tr(N_("its first chunk is not ds64")));
    case ShapeProblem::kDs64TooLarge:
      return Format(Tr(N_("its ds64 chunk claims %s bytes")), {number(shape.size)});
    case ShapeProblem::kDs64Cut:
      return std::string(Tr(N_("it ends inside its ds64 chunk")));
    case ShapeProblem::kDs64TooShort:
      return Format(Tr(N_("its ds64 chunk holds %s bytes, fewer than %s")),
                    {number(shape.size), number(shape.expected)});
    case ShapeProblem::kDs64TableOverrun:
      return Format(Tr(N_("its ds64 table of %s entries runs past the chunk")),
                    {number(shape.count)});
    case ShapeProblem::kLoudnessRate:
      return std::string(Tr(N_("its loudness cannot be measured at this rate")));
    case ShapeProblem::kCommonTooShort:
      return Format(Tr(N_("it is shorter than %s bytes")), {number(shape.expected)});
    case ShapeProblem::kCompression:
      return std::string(Tr(N_("only NONE, twos, sowt, fl32 and fl64 samples are taken")));
    case ShapeProblem::kRateRange:
      return std::string(Tr(N_("its sample rate is not 1 to 4294967295 Hz")));
    case ShapeProblem::kWindowOnly:
    case ShapeProblem::kNone:
      break;
  }
  // RefusalWords gives refusals by the window's rules a sentence that needs no reason, so nothing
  // is lost here.
  return "";
}

}  // namespace

std::string RefusalWords(const Outcome& outcome, Doing doing) {
  // The kind comes first: for a file known to be FLAC, what is wrong with its shape as a WAVE file
  // would tell the user nothing.
  if (outcome.kind != FileKind::kNone)
    return Format(Tr(OnlyWave(doing)), {KindWords(outcome.kind)});
  const ShapeRefusal& shape = outcome.shape;
  // Empty means that there is no detail to give, and WhatHappened then uses its general sentence.
  if (shape.problem == ShapeProblem::kNone) return "";
  if (shape.WindowOnly()) return Format(Tr(WithoutWindowRules(doing)), {ShapeWhat(shape)});
  // A format chunk of 14 bytes gives "a format chunk of 14 bytes: it is shorter than 16 bytes".
  return Format(Tr(N_("%s: %s")), {ShapeWhat(shape), ShapeWhy(shape)});
}

std::string WhatHappened(const Outcome& outcome, Doing doing) {
  // Worked out for every outcome but used only by the three reasons that concern the file's form;
  // for the others the reason alone decides.
  const std::string refusal = RefusalWords(outcome, doing);
  switch (outcome.reason) {
    case Reason::kNotANumber:
      return std::string(Tr(N_("the amplification is not a number")));
    case Reason::kOutOfRange:
      return std::string(Tr(N_("the amplification ranges from 12.5 to 3200")));
    case Reason::kSourceOpen:
      return Failed(N_("cannot open the source"), outcome.error);
    case Reason::kDestinationOpen:
      // Refused without a failed call: the run holds it, or it is no file to replace.
      if (outcome.error == 0)
        return std::string(
            Tr(N_("cannot replace the destination: this run reads it, or it is "
                  "no regular file")));
      return Failed(N_("cannot open the destination"), outcome.error);
    case Reason::kRead:
      return Failed(N_("cannot read the source"), outcome.error);
    case Reason::kWrite:
      return Failed(N_("cannot write the destination"), outcome.error);
    case Reason::kNotRiff:
      if (!refusal.empty()) return refusal;
      return std::string(Tr(N_("not a WAVE file (no RIFF header)")));
    case Reason::kBadHeader:
      if (!refusal.empty()) return refusal;
      return std::string(Tr(N_("not a RIFF or RF64 WAVE file, or its RIFF size is 0")));
    case Reason::kShape:
      if (!refusal.empty()) return refusal;
      return std::string(Tr(N_("its format is not one that is taken")));
    case Reason::kNone:
      break;
  }
  // Also what an outcome without a reason gets, so the sentence is never empty.
  return std::string(Tr(N_("stopped")));
}

const char* WindowBoxText(Reason reason) {
  switch (reason) {
    case Reason::kNotANumber:
      return text::kNotANumber;
    case Reason::kOutOfRange:
      return text::kOutOfRange;
    case Reason::kSourceOpen:
      return text::kSourceOpenFailed;
    case Reason::kDestinationOpen:
      return text::kDestinationOpenFailed;
    case Reason::kRead:
      return text::kReadFailed;
    case Reason::kWrite:
      return text::kWriteFailed;
    case Reason::kNotRiff:
      return text::kRiffNotFound;
    case Reason::kBadHeader:
      return text::kBadFileSize;
    case Reason::kShape:
      return text::kNotStandardFormat;
    case Reason::kNone:
      break;
  }
  // Null, not an empty text, means that there is no box to show, so a caller must test for it.
  // WindowStepText returns an empty string in the like case.
  return nullptr;
}

const char* WindowStepText(RunStep step) {
  switch (step) {
    case RunStep::kHeaderFound:
      return text::kStatusRiffFound;
    case RunStep::kFormatFound:
      return text::kStatusFmtFound;
    case RunStep::kSkipping:
      return text::kStatusSkipping;
    case RunStep::kConverting:
      return text::kStatusConverting;
    case RunStep::kMeasuring:
      return text::kStatusMeasuring;
    case RunStep::kNone:
      break;
  }
  return "";
}

const char* WindowQuestionText(Question question) {
  switch (question) {
    case Question::kReplaceDestination:
      break;
  }
  // Outside the switch, so that the function returns a text whatever value it is given.
  return text::kOverwriteQuestion;
}

// These codes are for programs to compare and so never pass through Tr; changing one breaks
// whoever matches on it. Both refusals of an amplification share a code, and only the sentence of
// WhatHappened tells them apart. An outcome without a reason gives "failed".
const char* FailureCode(const Outcome& outcome) {
  switch (outcome.reason) {
    case Reason::kNotANumber:
    case Reason::kOutOfRange:
      return "amp_refused";
    case Reason::kSourceOpen:
      return "open_failed";
    case Reason::kDestinationOpen:
      return "destination_open_failed";
    case Reason::kRead:
      return "read_failed";
    case Reason::kWrite:
      return "write_failed";
    case Reason::kNotRiff:
      return "not_riff";
    case Reason::kBadHeader:
      return "bad_file_size";
    case Reason::kShape:
      return "unsupported_format";
    case Reason::kNone:
      break;
  }
  return "failed";
}

}  // namespace tarnwell::cli
