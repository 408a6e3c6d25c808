/*
 * Turns the words of a command line into an Arguments value, or into one translated message saying
 * why they are refused, and builds the usage and help texts from the same tables. One table
 * describes the options and how each stores its value; another gives each command's help page,
 * whose rows also decide which options that command accepts. Parsing takes the command first, then
 * walks the remaining words, letting each option's table entry write into the result, and only
 * then checks how the options and files fit together. That order matters, since the checks must
 * see everything typed wherever it stood, and a request for help ends the walk before them.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/batch.h"
#include "cli/language.h"
#include "platform/quoting.h"

namespace tarnwell::cli {

namespace {

// The program's usage lines; an option named in one is shown with its value
// as the table names it ("-a" reads "-a N").
const char* const kUsageLines[] = {
    "convert SRC DST [-a] [--window-rules] [-y | -n] [-q]",
    "convert SRC... -o [-a] [--window-rules] [-j] [-y | -n] [-q]",
    "convert SRC... --in-place [-a] [-j] [-q]",
    "convert SRC... (DST | -o) --target-lufs [--max-true-peak] ...",
    "convert SRC... (-o | --in-place) --target-lufs --album ...",
    "convert ... [--dry-run] [--json] [--report]",
    "measure SRC... [-a | --gain-db] [--album] [--brief | --json] [-j] [-q]",
    "curve [-a] [--png [-y | -n]]",
    "levels SRC --png [-a] [--window-rules] [-y | -n] [-q]",
    "COMMAND --help",
    "help [COMMAND]",
    "--help | --version",
};

// The words of each help around its options, which the page's rows fill in.
const char kUsageTitle[] = N_("Usage:\n");
// The text ends with the line that introduces the options, because HelpOf puts the option rows
// directly after it. The commands' heads below end the same way.
const char kProgramHead[] =
    N_("Makes PCM WAVE files louder without clipping: samples are scaled by N/100 up\n"
       "to half of full scale, then follow a logarithmic curve that meets full scale\n"
       "exactly. Every PCM WAVE shape is taken: 8 to 32-bit integer and 32 or 64-bit\n"
       "float samples, 1 to 64 channels, any rate, RIFF and RF64/BW64; AIFF,\n"
       "AIFF-C and Wave64 files too, each result in its source's container. With\n"
       "--window-rules only 16-bit stereo 44.1 kHz files are taken, as the window\n"
       "program takes them.\n"
       "\n"
       "curve prints N and the curve's coefficients a, b and c; with --png it also\n"
       "draws the curve (201 x 201). levels draws the peak level of each channel\n"
       "after the curve, for every 10 ms of SRC's sample data (529 x 153). measure\n"
       "prints the loudness of each SRC and of its result at N, writing nothing.\n"
       "A SRC of - reads standard input, a DST of - writes standard output:\n"
       "  cat take.wav | tarnwell-cli convert - - -a 200 > loud.wav\n"
       "\n"
       "Options, anywhere after the command (-- ends them):\n");
// HelpOf puts the blank line before a foot, so none of these texts starts with one.
const char kProgramFoot[] =
    N_("Exit status: 0 when every file was converted, measured or scanned to its end, 1\n"
       "when a file was refused or stopped with a message, 2 for a usage error, 130 after\n"
       "Ctrl-C, 143 after SIGTERM, 129 after SIGHUP. A destination is replaced only by a\n"
       "whole result, and a picture or a report only by the whole file.\n");
// Unlike the program's page, a command's page spells out its usage here instead of taking it from
// kUsageLines, so a change to a command's forms has to be made in both places.
const char kConvertHead[] =
    N_("Usage:\n"
       "  tarnwell-cli convert [OPTION...] SRC DST\n"
       "  tarnwell-cli convert [OPTION...] -o DIR SRC...\n"
       "  tarnwell-cli convert [OPTION...] --in-place SRC...\n"
       "\n"
       "Converts SRC into DST, each SRC into DIR under its own file name, or each\n"
       "SRC into itself. A SRC of - reads standard input, a DST of - writes\n"
       "standard output. Every PCM WAVE shape is taken unless --window-rules is\n"
       "given.\n"
       "\n"
       "Options:\n");
const char kConvertFoot[] =
    N_("A destination changes only when its file is converted to the end: the result\n"
       "is written beside it and takes its name then. After a refusal, a failure,\n"
       "Ctrl-C or a signal, an existing destination is as it was and a new one is\n"
       "absent; --in-place replaces each SRC so.\n");
const char kMeasureHead[] =
    N_("Usage:\n"
       "  tarnwell-cli measure [OPTION...] SRC...\n"
       "\n"
       "Prints the loudness of each SRC and of its result at N, writing nothing.\n"
       "Every PCM WAVE shape is taken unless --window-rules is given.\n"
       "\n"
       "Options:\n");
const char kCurveHead[] =
    N_("Usage:\n"
       "  tarnwell-cli curve [OPTION...]\n"
       "\n"
       "Prints N and the curve's coefficients a, b and c as the preview window\n"
       "shows them; with --png it also draws the curve (201 x 201).\n"
       "\n"
       "Options:\n");
const char kCurveFoot[] =
    N_("FILE changes only when the whole picture takes its name; an existing PNG\n"
       "is replaced, any other file only with --yes or your answer.\n");
const char kLevelsHead[] =
    N_("Usage:\n"
       "  tarnwell-cli levels [OPTION...] --png FILE SRC\n"
       "\n"
       "Draws the peak level of each channel after the curve, for every 10 ms of\n"
       "SRC's sample data (529 x 153). A SRC of - reads standard input. Every PCM\n"
       "WAVE shape is taken unless --window-rules is given.\n"
       "\n"
       "Options:\n");
const char kLevelsFoot[] =
    N_("FILE changes only when the whole picture takes its name: after a refusal,\n"
       "a failure, Ctrl-C or a signal it is as it was. An existing PNG is\n"
       "replaced, any other file only with --yes or your answer. FILE may not be\n"
       "SRC, however it is spelled.\n");

// A value as typed, between quotes; one that holds control characters is
// quoted as file names are, so that it never reaches the terminal raw.
std::string Quoted(std::string_view text) {
  // An unchanged result means QuotedName added no quotes of its own, so plain ones go round it:
  // 200 is shown as '200'. A changed one is already quoted and is not wrapped twice.
  const std::string quoted = platform::QuotedName(text);
  return quoted == text ? "'" + quoted + "'" : quoted;
}

// False, with the reason in `error`, for a value the option cannot take.
using Apply = bool (*)(Arguments& into, const std::string& value, std::string& error);

// What the completion offers after an option.
enum class ValueKind { kNone, kNumber, kFile, kFolder };

// One option: how it is typed, shown and stored. The parser, the help pages, the usage lines and
// the completion table all read these entries, so a new option is added here and then listed on
// the page of each command that takes it.
struct OptionSpec {
  // Holds the dashes too, since it is compared with the argument as typed.
  std::string_view name;  // the long form
  char letter;            // the short form, or 0
  const char* value;      // what the helps call its value ("N", "DIR"); null: it takes none
  ValueKind completes;
  const char* words;  // what it does, as the commands' helps say unless a page says otherwise
  // Called with an empty value for an option that takes none. It returns true when the value was
  // stored; on false it must have filled `error`, which is then shown as it is.
  Apply apply;

  bool TakesValue() const { return value != nullptr; }
};

// Takes digits only, so a sign, a blank or a decimal point is refused. Leading zeros are fine:
// 0012 gives 12. The jobs already in `into` stay as they were when the value is refused.
bool ReadJobs(Arguments& into, const std::string& value, std::string& error) {
  int jobs = 0;
  for (const char c : value) {
    // Testing the size before the next digit is added keeps the number from overflowing an int,
    // however long the value: it is at most 9999 when multiplied, so at most 99999 afterwards.
    // With 123456 the sum is 12345 when the 6 is reached, and the loop gives up.
    if (c < '0' || c > '9' || jobs > 9999) {
      // Zero lies outside the range, so the test after the loop refuses a bad character just as it
      // refuses an empty value, which leaves the sum at 0.
      jobs = 0;
      break;
    }
    jobs = jobs * 10 + (c - '0');
  }
  if (jobs < 1 || jobs > 9999) {
    error = Format(Tr(N_("--jobs needs a whole number from 1 to 9999, not %s")), {Quoted(value)});
    return false;
  }
  into.jobs = jobs;
  return true;
}

// Decibel figures: a plain decimal number, as strtod reads it in the C locale.
bool ReadDecibels(const std::string& name, const std::string& text, std::optional<double>& into,
                  std::string& error) {
  // strtod stops at the first character it cannot use and reports the place in `end`; comparing
  // that with the end of the text refuses 3dB, which would otherwise be read as 3.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Each test closes a gap strtod leaves: an empty text ends where it starts and would pass as 0,
  // leading blanks are skipped in silence, and inf, nan or an overflowing 1e999 come back as
  // values that are not finite.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos ||
      end != text.c_str() + text.size() || !std::isfinite(value)) {
    error = Format(Tr(N_("%s needs a number in decibels, not %s")), {name, Quoted(text)});
    return false;
  }
  into = value;
  return true;
}

// Names and letters must be unique, as the lookups return the first match. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer. An option given twice
// keeps the later value, since each entry simply assigns.
constexpr OptionSpec kOptions[] = {
    {"--amp", 'a', "N", ValueKind::kNumber,
     N_("amplification in percent, 12.5 to 3200 (default 100)"),
     [](Arguments& into, const std::string& value, std::string&) {
       // The text is kept as typed and not checked here, so a successful parse does not mean that
       // N is a number or in range.
       into.amp = value;
       // The assignment yields true, so one expression sets the flag and reports success; the
       // other flags do the same.
       return into.ampGiven = true;
     }},
    {"--gain-db", 0, "G", ValueKind::kNumber,
     N_("amplification as a gain in dB: N = 100 * 10^(G/20)"),
     [](Arguments& into, const std::string& value, std::string& error) {
       return ReadDecibels("--gain-db", value, into.gainDb, error);
     }},
    {"--target-lufs", 0, "L", ValueKind::kNumber,
     N_("choose N for each file so that its result measures L LUFS"),
     [](Arguments& into, const std::string& value, std::string& error) {
       return ReadDecibels("--target-lufs", value, into.targetLufs, error);
     }},
    {"--max-true-peak", 0, "T", ValueKind::kNumber,
     N_("with --target-lufs: keep the result at or below T dBTP\n"
        "(at most 0; default -1; none for no ceiling)"),
     [](Arguments& into, const std::string& value, std::string& error) {
       // Kept apart from the number so that CheckAmplification can tell "none" from no option at
       // all, and can refuse the two given together.
       if (value == "none") return into.noCeiling = true;
       if (!ReadDecibels("--max-true-peak", value, into.maxTruePeak, error)) return false;
       // A figure above 0, such as 0.5, has already been stored when it is refused here. That does
       // no harm, because a false return ends the parse and the result is dropped.
       if (*into.maxTruePeak <= 0) return true;
       error = Format(Tr(N_("--max-true-peak needs a ceiling of at most 0 dBTP, or none, not %s")),
                      {Quoted(value)});
       return false;
     }},
    {"--dual-mono", 0, nullptr, ValueKind::kNone,
     N_("a mono file measured as heard from two loudspeakers"),
     [](Arguments& into, const std::string&, std::string&) { return into.dualMono = true; }},
    {"--json", 0, nullptr, ValueKind::kNone,
     N_("one JSON object per file, one per line, on stdout"),
     [](Arguments& into, const std::string&, std::string&) { return into.json = true; }},
    // Every shape is taken by default; the flag of old stays accepted.
    {"--any-format", 0, nullptr, ValueKind::kNone,
     N_("accepted, and changes nothing: every shape is the default"),
     [](Arguments&, const std::string&, std::string&) { return true; }},
    {"--window-rules", 0, nullptr, ValueKind::kNone,
     N_("only 16-bit stereo 44.1 kHz, as the window takes them"),
     [](Arguments& into, const std::string&, std::string&) { return into.windowRules = true; }},
    {"--out-dir", 'o', "DIR", ValueKind::kFolder,
     N_("write each SRC to DIR under its own file name"),
     [](Arguments& into, const std::string& value, std::string&) {
       into.outDir = value;
       return true;
     }},
    {"--report", 0, "FILE", ValueKind::kFile,
     N_("the JSON lines go to FILE (needed with a DST of -)"),
     [](Arguments& into, const std::string& value, std::string&) {
       into.report = value;
       // A report is made of the JSON lines, so naming its file switches them on; --json need not
       // be given as well.
       return into.json = true;
     }},
    {"--in-place", 0, nullptr, ValueKind::kNone,
     N_("replace each SRC by its result (no DST, no --out-dir)"),
     [](Arguments& into, const std::string&, std::string&) { return into.inPlace = true; }},
    {"--no-clobber", 'n', nullptr, ValueKind::kNone, N_("leave an existing FILE alone, and say so"),
     [](Arguments& into, const std::string&, std::string&) { return into.noClobber = true; }},
    {"--update-stored-figures", 0, nullptr, ValueKind::kNone,
     N_("write the result's own loudness and peaks into\n"
        "its bext, PEAK and levl chunks, in place"),
     [](Arguments& into, const std::string&, std::string&) {
       return into.updateStoredFigures = true;
     }},
    {"--dry-run", 0, nullptr, ValueKind::kNone,
     N_("check each SRC and print where its result would go and\n"
        "with which N; write nothing, ask nothing"),
     [](Arguments& into, const std::string&, std::string&) { return into.dryRun = true; }},
    {"--jobs", 'j', "N", ValueKind::kNumber, N_("convert N files at once (default 1)"), ReadJobs},
    {"--album", 0, nullptr, ValueKind::kNone,
     N_("with --target-lufs: one N for every SRC, so that the\n"
        "results as one programme measure L (or, where the\n"
        "ceiling binds, every result stays under it)"),
     [](Arguments& into, const std::string&, std::string&) { return into.album = true; }},
    {"--brief", 0, nullptr, ValueKind::kNone,
     N_("one line per file: integrated, range, true and sample\n"
        "peak, max momentary and short-term (and at N if given)"),
     [](Arguments& into, const std::string&, std::string&) { return into.brief = true; }},
    {"--yes", 'y', nullptr, ValueKind::kNone,
     N_("replace an existing FILE that is no PNG without asking"),
     [](Arguments& into, const std::string&, std::string&) { return into.yes = true; }},
    {"--keep-partial", 0, nullptr, ValueKind::kNone,
     N_("after Ctrl-C, keep the part written as the destination"),
     [](Arguments& into, const std::string&, std::string&) { return into.keepPartial = true; }},
    {"--sync", 0, nullptr, ValueKind::kNone,
     N_("sync new destinations to disk before reporting success"),
     [](Arguments& into, const std::string&, std::string&) { return into.sync = true; }},
    {"--quiet", 'q', nullptr, ValueKind::kNone, N_("no progress bar"),
     [](Arguments& into, const std::string&, std::string&) { return into.quiet = true; }},
    {"--png", 0, "FILE", ValueKind::kFile, N_("write the picture to FILE as PNG"),
     [](Arguments& into, const std::string& value, std::string&) {
       into.png = value;
       return true;
     }},
    {"--help", 'h', nullptr, ValueKind::kNone, N_("print this help"),
     [](Arguments& into, const std::string&, std::string&) { return into.help = true; }},
};

// Words the program's page and convert's share: convert writes files the
// user named, curve and levels pictures.
const char kReplacesDestination[] = N_("replace an existing destination without asking");
const char kKeepsDestination[] = N_("leave an existing destination alone, and say so");
const char kQuietBatch[] = N_("no progress bar and no batch summary");

// The program's --version, shown in its help beside the options.
constexpr OptionSpec kVersionWord{
    "--version", 'V', nullptr, ValueKind::kNone, N_("print the version"), nullptr};

// One option on a help page: the option's own words unless the page has its
// own for it.
struct HelpRow {
  // Must be the long name of an entry in kOptions, or --version; OptionNamed turns anything else
  // into --version.
  std::string_view option;
  // Null takes the option's own words from kOptions, so a row gives words only where this page has
  // to say something different.
  const char* words = nullptr;
};

// A command's help, and what it takes: the options it lists are the ones the
// parser lets it take, in the order its help shows them.
struct CommandPage {
  Command command;
  const char* name;  // as typed
  const char* head;  // the help above its options
  // Counted from the start of the line. An option too long for it pushes its first line of words
  // further right, but the continuation lines still start here.
  size_t column;     // where the options' words start
  std::vector<HelpRow> rows;
  // An empty string when there is nothing to say, not null: HelpOf looks at its first character.
  const char* foot;  // the help below them, or nothing
};

// The program's page has to stay first, because PageOf falls back to the first entry. Leaving a
// row out of a command's page does more than shorten its help: the parser then refuses the option.
// The curve page has no --gain-db row, so "curve --gain-db 6" fails with "curve takes no option
// '--gain-db'".
const CommandPage kPages[] = {
    {Command::kHelp,
     "tarnwell-cli",
     kProgramHead,
     21,
     {
         {"--amp"},
         {"--gain-db"},
         {"--target-lufs"},
         {"--max-true-peak"},
         {"--dual-mono", N_("measure, convert: a mono file as heard from two loudspeakers")},
         {"--update-stored-figures", N_("convert: write the result's own loudness and peaks\n"
                                        "into its bext, PEAK and levl chunks")},
         {"--json", N_("measure, convert: one JSON object per file, one per line")},
         {"--report", N_("convert: the JSON lines go to FILE (needed with a DST of -)")},
         {"--out-dir"},
         {"--in-place"},
         {"--jobs", N_("convert or measure N files at once (default 1)")},
         {"--album", N_("measure: the files' figures as one programme too; convert\n"
                        "with --target-lufs: one N for all, the album on target")},
         {"--brief", N_("measure: one line per file")},
         {"--yes", kReplacesDestination},
         {"--no-clobber", kKeepsDestination},
         {"--dry-run"},
         {"--keep-partial"},
         {"--sync"},
         {"--quiet", kQuietBatch},
         {"--window-rules", N_("the window program's rules: only 16-bit stereo 44.1 kHz\n"
                               "RIFF files, refused with its texts (every PCM WAVE shape\n"
                               "is taken by default; --any-format is still accepted)")},
         {"--png"},
         {"--help", N_("print this help, or after a command that command's")},
         {"--version"},
     },
     kProgramFoot},
    {Command::kConvert,
     "convert",
     kConvertHead,
     21,
     {
         {"--amp"},
         {"--gain-db"},
         {"--target-lufs"},
         {"--max-true-peak"},
         {"--dual-mono"},
         {"--update-stored-figures"},
         {"--album"},
         {"--out-dir"},
         {"--in-place"},
         {"--jobs"},
         {"--yes", kReplacesDestination},
         {"--no-clobber", kKeepsDestination},
         {"--dry-run"},
         {"--json"},
         {"--report"},
         {"--keep-partial"},
         {"--sync"},
         {"--quiet", kQuietBatch},
         {"--window-rules"},
         {"--any-format"},
         {"--help"},
     },
     kConvertFoot},
    {Command::kCurve,
     "curve",
     kCurveHead,
     18,
     {
         {"--amp"},
         {"--png"},
         {"--yes"},
         {"--no-clobber"},
         {"--help"},
     },
     kCurveFoot},
    {Command::kLevels,
     "levels",
     kLevelsHead,
     18,
     {
         {"--amp"},
         {"--png"},
         {"--yes"},
         {"--no-clobber"},
         {"--quiet"},
         {"--window-rules"},
         {"--any-format"},
         {"--help"},
     },
     kLevelsFoot},
    {Command::kMeasure,
     "measure",
     kMeasureHead,
     21,
     {
         {"--amp"},
         {"--gain-db"},
         {"--json", N_("one JSON object per file, one per line")},
         {"--brief"},
         {"--album", N_("then the figures of all files as one programme (their\n"
                        "100 ms steps joined, as the files joined measure)")},
         {"--jobs", N_("measure N files at once; lines stay in the order named")},
         {"--dual-mono"},
         {"--quiet"},
         {"--window-rules"},
         {"--any-format"},
         {"--help"},
     },
     ""},
};

const CommandPage& PageOf(Command command) {
  for (const CommandPage& page : kPages)
    if (page.command == command) return page;
  // Reached for a command without a page of its own, such as kVersion, which therefore gets the
  // program's page and name.
  return kPages[0];
}

// The program's own page lists --version, which no command takes.
bool Takes(Command command, const OptionSpec& option) {
  // The program's page lists options to describe them, not to accept them. Without this line
  // OptionTable would count kHelp among the commands that take each one.
  if (command == Command::kHelp) return false;
  for (const HelpRow& row : PageOf(command).rows)
    if (row.option == option.name) return true;
  return false;
}

// The whole name must match: a shortened one such as --targ is unknown. The pointer leads into the
// static table, so it stays valid; null means no such option.
const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

// Options without a short form hold 0 as their letter, which no typed letter equals.
const OptionSpec* FindShort(char letter) {
  for (const OptionSpec& option : kOptions)
    if (option.letter == letter) return &option;
  return nullptr;
}

// The state of one parse. It refers to the caller's arguments and error text instead of owning
// them, so it must not outlive either. Its steps return false once `error` holds the message, and
// the parse stops at the first of them.
struct Parser {
  const std::vector<std::string>& args;
  // Index of the first argument not yet read. Both Rest and Take move it on, which is how an
  // option's separate value is kept from being read again as a file or an option.
  size_t next = 0;
  std::string& error;
  Arguments result;

  // Returns false always, so that a check can set the message and leave in one statement, or stand
  // behind "||" as the failing half of a condition.
  bool Fail(std::string_view reason) {
    error = std::string(reason);
    return false;
  }

  // `spelled` is the option as typed, for the messages; `attached` its value
  // when it came in the same argument (--amp=200, -a200).
  bool Take(const OptionSpec* option, const std::string& spelled,
            const std::optional<std::string>& attached) {
    // The lookups hand over null for an unknown name, so both spellings of an option get their
    // message from this one place.
    if (!option) return Fail(Format(Tr(N_("unknown option %s")), {Quoted(spelled)}));
    // Tested before the value is looked for, so "curve --jobs" is told that curve takes no such
    // option, not that a value is missing.
    if (!Takes(result.command, *option))
      return Fail(
          Format(Tr(N_("%s takes no option %s")), {PageOf(result.command).name, Quoted(spelled)}));
    if (!option->TakesValue()) {
      // An empty value counts as one: "--quiet=" is refused just as "--quiet=1" is.
      if (attached) return Fail(Format(Tr(N_("option %s takes no value")), {Quoted(spelled)}));
      return option->apply(result, "", error);
    }
    std::string value;
    if (attached) {
      // Used even when empty, so "--amp=" passes on an empty text and leaves the next argument
      // alone.
      value = *attached;
    } else if (next < args.size()) {
      value = args[next++];  // whatever it looks like: "-a -5" is refused as N, not as an option
    } else {
      return Fail(Format(Tr(N_("option %s needs a value")), {Quoted(spelled)}));
    }
    return option->apply(result, value, error);
  }

  bool LongOption(const std::string& arg) {
    // Only the first equals sign divides name and value, so "--report=a=b.json" names the file
    // a=b.json. Without one, substr runs to the end and the whole argument is the name.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> attached;
    // Left unset when there is no equals sign, which tells Take to look at the next argument; set
    // but empty when nothing follows the sign.
    if (equals != std::string::npos) attached = arg.substr(equals + 1);
    return Take(FindLong(name), name, attached);
  }

  // -yq is -y -q; a letter that takes a value takes the rest (-a200) or the
  // next argument.
  bool ShortOptions(const std::string& arg) {
    // For "-qa200" the first round sets quiet; the second finds that "a" takes a value, hands it
    // 200 and returns, so that the digits are not tried as letters.
    for (size_t i = 1; i < arg.size(); ++i) {
      const OptionSpec* option = FindShort(arg[i]);
      const std::string spelled = std::string("-") + arg[i];
      std::optional<std::string> attached;
      // When the letter is the last one nothing is attached, and Take reads the next argument:
      // "-qa 200" means the same as "-qa200". An unknown letter gets no value either, and Take
      // refuses it.
      if (option && option->TakesValue() && i + 1 < arg.size()) attached = arg.substr(i + 1);
      if (!Take(option, spelled, attached)) return false;
      // After -h the remaining letters are not looked at, as help stops the parse in Rest as well.
      if (attached || result.help) return true;
    }
    return true;
  }

  // Reads everything after the command, with options and files in any order. Files keep the order
  // they were typed in, which CheckPair relies on to tell SRC from DST.
  bool Rest() {
    bool optionsEnded = false;
    // Help ends the reading at once: "convert --help --nonsense" shows the help, while "convert
    // --nonsense --help" fails at the unknown option before help is seen.
    while (next < args.size() && !result.help) {
      const std::string& arg = args[next++];
      // A lone "-" is a file, the standard stream, and so needs the length test; an empty argument
      // is a file too, and the same test keeps arg[0] and arg[1] from being read past its text.
      const bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
      if (!option) {
        result.files.push_back(arg);
      } else if (arg == "--") {
        // Only the first "--" is dropped. From here on everything is a file, a second "--" and
        // names that start with a dash included.
        optionsEnded = true;
      } else if (!(arg[1] == '-' ? LongOption(arg) : ShortOptions(arg))) {
        return false;
      }
    }
    return true;
  }

  // One way of giving N at a time; a ceiling only with a target.
  bool CheckAmplification() {
    // Each term is 0 or 1, so the sum is the number of ways typed. N itself is no sign of that,
    // hence the separate ampGiven.
    const int ways = result.ampGiven + result.gainDb.has_value() + result.targetLufs.has_value();
    if (ways > 1) return Fail(Tr(N_("give only one of --amp, --gain-db and --target-lufs")));
    if (result.brief && result.json) return Fail(Tr(N_("give either --brief or --json")));
    // Applies to convert alone: measure also takes --album, and there it needs no target.
    if (result.command == Command::kConvert && result.album) {
      if (!result.targetLufs) return Fail(Tr(N_("convert --album goes with --target-lufs")));
      // An album is several files, and the plain SRC DST form has room for just one result.
      if (!result.outDir && !result.inPlace)
        return Fail(Tr(N_("convert --album needs -o DIR or --in-place")));
    }
    // Refuses a ceiling that would have no effect, as it limits the choice of N and that choice is
    // made only for a target.
    if ((result.maxTruePeak || result.noCeiling) && !result.targetLufs)
      return Fail(Tr(N_("--max-true-peak goes with --target-lufs")));
    if (result.maxTruePeak && result.noCeiling)
      return Fail(Tr(N_("give either --max-true-peak T or --max-true-peak none")));
    // Fills in the default once everything is read. After a successful parse a target therefore
    // comes with either a ceiling or noCeiling, never both or neither, and without a target
    // neither is set.
    if (result.targetLufs && !result.maxTruePeak && !result.noCeiling)
      result.maxTruePeak = kDefaultMaxTruePeak;
    return true;
  }

  bool CheckFiles() {
    // Each command has its own rule for how many files it needs. In "condition || Fail(...)" the
    // message is written only when the condition does not hold.
    switch (result.command) {
      case Command::kMeasure:
        return !result.files.empty() || Fail(Tr(N_("measure needs at least one SRC")));
      case Command::kCurve:
        return result.files.empty() || Fail(Tr(N_("curve takes no file")));
      case Command::kLevels:
        if (result.files.size() != 1) return Fail(Tr(N_("levels needs one SRC")));
        if (!result.png) return Fail(Tr(N_("levels needs --png FILE")));
        return CheckPng();
      case Command::kConvert:
        // Rules that hold for every form of convert come first; then exactly one of the three
        // forms is checked.
        if (!CheckConvertOptions()) return false;
        // Asked before outDir, so that --in-place given with -o reaches the check that refuses the
        // pair instead of passing as an ordinary batch.
        if (result.inPlace) return CheckInPlace();
        return result.outDir ? CheckBatch() : CheckPair();
      default:
        return true;
    }
  }

  bool CheckPng() {
    if (result.yes && result.noClobber)
      return Fail(Tr(N_("give only one of --yes and --no-clobber")));
    // The standard stream's name is refused because the picture has to go to a file that can be
    // named.
    return !result.png || *result.png != kStandardStream ||
           Fail(Tr(N_("--png writes to a file; '-' names none")));
  }

  // The SRC DST form. The count is settled first because the test after it reads files[1]. A dry
  // run may combine --json with a DST of -, as it writes no result that the JSON lines could mix
  // with.
  bool CheckPair() {
    if (result.files.size() != 2)
      return Fail(result.files.size() < 2 ? Tr(N_("convert needs SRC and DST"))
                                          : Tr(N_("convert takes one SRC and one DST, or -o DIR")));
    // Standard output carries the result then; the report needs a file.
    if (result.json && !result.report && !result.dryRun && result.files[1] == kStandardStream)
      return Fail(Tr(N_("the result goes to standard output; --json needs --report FILE then")));
    return true;
  }

  bool CheckConvertOptions() {
    if (result.yes && result.noClobber)
      return Fail(Tr(N_("give only one of --yes and --no-clobber")));
    // --report is for a file; the lines go to standard output when --json stands without it.
    if (result.report && *result.report == kStandardStream)
      return Fail(
          Tr(N_("--report writes to a file; '-' names none (--json alone prints to stdout)")));
    return true;
  }

  // Every file is a SRC that takes its own result: there is no DST to name.
  bool CheckInPlace() {
    if (result.outDir) return Fail(Tr(N_("--in-place replaces each SRC; it takes no --out-dir")));
    // This and the next two refusals cover options that make no sense when the destination is the
    // source: keeping the existing file would leave nothing to do, and a part would overwrite the
    // only whole copy.
    if (result.noClobber)
      return Fail(Tr(N_("--in-place replaces each SRC; --no-clobber would keep it")));
    if (result.keepPartial)
      return Fail(Tr(N_("--in-place takes no --keep-partial: a part would take the place of SRC")));
    if (result.files.empty()) return Fail(Tr(N_("convert --in-place needs at least one SRC")));
    for (const std::string& file : result.files)
      if (file == kStandardStream)
        return Fail(Tr(N_("--in-place replaces files; standard input is none")));
    return true;
  }

  bool CheckBatch() {
    // Rest accepts a command line without files, so the empty batch has to be caught here.
    if (result.files.empty()) return Fail(Tr(N_("convert needs at least one SRC")));
    for (const std::string& file : result.files)
      if (file == kStandardStream)
        return Fail(Tr(N_("standard input has no file name for --out-dir")));
    // The text NameClash returns is the message itself and is shown as it is; nothing returned
    // means the names can share one folder.
    if (const std::optional<std::string> clash = NameClash(result.files)) return Fail(*clash);
    return true;
  }
};

// Sets only the command, and only when the word is one; on false `result` is untouched. ReadHelp
// uses it too, for the word after "help".
bool ReadCommand(const std::string& word, Arguments& result) {
  if (word == "--help" || word == "-h" || word == "help") {
    result.command = Command::kHelp;
    return true;
  }
  // Builds "-V" from the table's letter, so the spelling accepted here and the one shown in the
  // help cannot drift apart.
  if (word == kVersionWord.name || word == std::string("-") + kVersionWord.letter) {
    result.command = Command::kVersion;
    return true;
  }
  for (const CommandPage& page : kPages) {
    // The program's page carries the program's own name, which must not pass as a command:
    // "tarnwell-cli tarnwell-cli" is an unknown command.
    if (page.command == Command::kHelp || word != page.name) continue;
    result.command = page.command;
    return true;
  }
  return false;
}

// "help" and "--help" alone, or "help COMMAND" for that command's help.
std::optional<Arguments> ReadHelp(const std::vector<std::string>& args, std::string& error) {
  Arguments result;
  // Sets nothing, so this case rests on the command that a fresh Arguments starts with.
  if (args.size() == 1) return result;
  // "help curve" gives the command kCurve with help set, just what "curve --help" gives, so the
  // caller need not tell them apart. "help help" and "help --version" are turned away here and
  // reported as unknown commands.
  if (args.size() == 2 && args[0] == "help" && ReadCommand(args[1], result) &&
      result.command != Command::kHelp && result.command != Command::kVersion) {
    result.help = true;
    return result;
  }
  // Only the word "help" can be followed by a command. "help foo" is told that foo is no command,
  // but "--help convert" that 'convert' is unexpected.
  const bool asksForCommand = args.size() == 2 && args[0] == "help";
  error = asksForCommand ? Format(Tr(N_("unknown command %s (the commands: convert, measure, "
                                        "curve, levels)")),
                                  {Quoted(args[1])})
                         : Format(Tr(N_("unexpected argument %s")), {Quoted(args[1])});
  return std::nullopt;
}

// An option the commands know, typed before the command: "-a200", "--amp=200".
bool IsKnownOption(const std::string& word) {
  // Cuts off a value, so "--amp=200" is looked up as --amp; without an equals sign the whole word
  // is.
  if (word.starts_with("--")) return FindLong(word.substr(0, word.find('='))) != nullptr;
  // The first letter decides, so "-a200" and "-yq" are both known whatever follows it.
  return word.size() > 1 && word[0] == '-' && FindShort(word[1]) != nullptr;
}

// The words the completion table uses for each kind of value; "-" stands for an option with
// nothing to offer.
const char* CompletionOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNumber:
      return "number";
    case ValueKind::kFile:
      return "file";
    case ValueKind::kFolder:
      return "dir";
    default:
      return "-";
  }
}

// The words of `text` between single spaces.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at <= text.size();) {
    // At the last word find returns npos; without the limit, the step past it would wrap round to
    // 0 and the loop would start over without end. For "a b" the spaces found are at 1 and 3, and
    // `at` ends as 4.
    const size_t space = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

// The option a usage line names, long ("--png") or short ("-a").
const OptionSpec* Named(std::string_view word) {
  if (word.starts_with("--")) return FindLong(word);
  // Exactly one letter is allowed, so the "..." and "|" of a usage line are left as plain words.
  return word.size() == 2 && word[0] == '-' ? FindShort(word[1]) : nullptr;
}

const OptionSpec& OptionNamed(std::string_view name) {
  const OptionSpec* option = FindLong(name);
  // --version is not in kOptions, since the parser reads it as a command; this is how its row
  // still gets a line on the program's page.
  return option ? *option : kVersionWord;
}

// "  -a, --amp N" or "      --dry-run", then its words from `column` on (two
// spaces after a longer one), each further line of them indented as far.
std::string HelpLine(const OptionSpec& option, const char* words, size_t column) {
  // Both beginnings are six characters long, so the long names line up whether or not there is a
  // letter.
  std::string line = option.letter ? std::string("  -") + option.letter + ", " : "      ";
  line += option.name;
  if (option.value) line += std::string(" ") + option.value;
  // "  -a, --amp N" has 13 characters and gets 8 spaces to reach column 21. "      --target-lufs
  // L" already has 21 and gets two, so its words start at 23.
  line += line.size() < column ? std::string(column - line.size(), ' ') : "  ";
  // The words must not end in a newline, as the indent added after it would leave a line of
  // nothing but spaces.
  for (const char c : Tr(words ? words : option.words)) {
    line += c;
    if (c == '\n') line += std::string(column, ' ');
  }
  return line + "\n";
}

}  // namespace

std::vector<std::string> UsageLines() {
  std::vector<std::string> lines;
  for (const char* pattern : kUsageLines) {
    std::string line;
    for (const std::string_view word : Words(pattern)) {
      // Brackets are set aside so that the bare option can be looked up: in "[-a]" the start is 1
      // and the end 3, leaving "-a".
      const size_t start = word.find_first_not_of("([");
      // For a word with nothing but brackets, or an empty one, npos + 1 wraps to 0; the start is
      // then not below the end, and no lookup is made.
      const size_t end = word.find_last_not_of(")]") + 1;
      const OptionSpec* option = start < end ? Named(word.substr(start, end - start)) : nullptr;
      line += line.empty() ? "" : " ";
      if (!option || !option->TakesValue()) {
        line += word;
      } else {
        // The value goes inside the closing bracket: "[-a]" becomes "[-a N]" and "-o)" becomes "-o
        // DIR)".
        line +=
            std::string(word.substr(0, end)) + " " + option->value + std::string(word.substr(end));
      }
    }
    lines.push_back("tarnwell-cli " + line);
  }
  return lines;
}

std::string HelpOf(Command command) {
  const CommandPage& page = PageOf(command);
  std::string help;
  // Only the program's page needs the collected usage lines; the commands' heads bring their own.
  if (command == Command::kHelp) {
    help = Tr(kUsageTitle);
    for (const std::string& line : UsageLines()) help += "  " + line + "\n";
    help += "\n";
  }
  help += Tr(page.head);
  for (const HelpRow& row : page.rows)
    help += HelpLine(OptionNamed(row.option), row.words, page.column);
  if (*page.foot) help += "\n" + std::string(Tr(page.foot));
  return help;
}

// What the messages about N name: N, or the gain it came from.
std::string SubjectOf(const Arguments& args, const std::string& amp) {
  // N is passed in beside the arguments because with --gain-db it is not what was typed. Without a
  // gain it may be raw text, so it is quoted.
  if (!args.gainDb) return "N = " + platform::QuotedName(amp);
  char gain[32];
  // The sign is always shown and trailing zeros are dropped: 6 reads "+6" and -3.5 reads "-3.5".
  // With at most six significant digits, %g fits the 32 characters even for the largest and
  // smallest doubles.
  std::snprintf(gain, sizeof gain, "%+g", *args.gainDb);
  return "--gain-db " + std::string(gain) + " (N = " + amp + ")";
}

// Describes the options for completion, in table order, each with the commands whose pages list
// it. As it asks Takes, what is offered after a command is what the parser accepts there;
// --version is absent.
std::vector<OptionEntry> OptionTable() {
  std::vector<OptionEntry> table;
  for (const OptionSpec& option : kOptions) {
    OptionEntry entry{std::string(option.name),
                      option.letter,
                      option.TakesValue(),
                      CompletionOf(option.completes),
                      {}};
    for (const CommandPage& page : kPages)
      if (Takes(page.command, option)) entry.commands.push_back(page.command);
    table.push_back(entry);
  }
  return table;
}

const char* CommandName(Command command) {
  return PageOf(command).name;
}

// Returns nothing exactly when `error` has been set; on success `error` is left as the caller
// passed it.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error) {
  if (args.empty()) {
    error = Tr(N_("no command given (the commands: convert, measure, curve, levels)"));
    return std::nullopt;
  }
  // Reading starts at 1, since args[0] is the command and is dealt with on its own.
  Parser parser{args, 1, error, {}};
  if (!ReadCommand(args[0], parser.result)) {
    const bool option = args[0].size() > 1 && args[0][0] == '-';
    // Tells a misplaced option from a mistyped one: "-a200 convert" is told that options follow
    // the command, "--nonsense" that it is unknown.
    if (IsKnownOption(args[0])) {
      error = Format(Tr(N_("%s comes before the command; options follow it: tarnwell-cli "
                           "COMMAND [OPTION...]")),
                     {Quoted(args[0])});
    } else {
      error = Format(option ? Tr(N_("unknown option %s")) : Tr(N_("unknown command %s")),
                     {Quoted(args[0])});
    }
    return std::nullopt;
  }
  // ReadHelp starts from the whole argument list with a result of its own, as the word after
  // "help" is a command and not a file.
  if (parser.result.command == Command::kHelp) return ReadHelp(args, error);
  if (parser.result.command == Command::kVersion) {
    if (args.size() == 1) return parser.result;
    error = Format(Tr(N_("unexpected argument %s")), {Quoted(args[1])});
    return std::nullopt;
  }
  if (!parser.Rest()) return std::nullopt;
  // Leaves before the checks, so "convert --help" works without the files that convert otherwise
  // needs.
  if (parser.result.help) return parser.result;
  // The amplification goes first: when both checks would fail, its message is the one shown, and
  // it also fills in the default ceiling of the result returned below.
  if (!parser.CheckAmplification() || !parser.CheckFiles()) return std::nullopt;
  return parser.result;
}

}  // namespace tarnwell::cli
