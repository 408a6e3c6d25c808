#include "cli/arguments.h"

#include <cmath>
#include <cstdlib>

namespace tarnwell::cli {

const char kUsage[] =
    "Usage:\n"
    "  tarnwell-cli convert SRC DST [--amp N] [--any-format] [--yes] [--quiet]\n"
    "  tarnwell-cli convert SRC... --out-dir DIR [--amp N] [--any-format] [--yes] [--quiet]\n"
    "  tarnwell-cli convert SRC... (DST | --out-dir DIR) --target-lufs L [--max-true-peak T] ...\n"
    "  tarnwell-cli measure SRC... [--amp N | --gain-db G] [--any-format] [--json] [--quiet]\n"
    "  tarnwell-cli curve [--amp N] [--png FILE]\n"
    "  tarnwell-cli levels SRC --png FILE [--amp N] [--any-format] [--quiet]\n"
    "  tarnwell-cli --help | --version\n"
    "\n"
    "Makes 16-bit stereo 44.1 kHz WAVE files louder without clipping: samples are\n"
    "scaled by N/100 up to half of full scale, then follow a logarithmic curve\n"
    "that meets full scale exactly.\n"
    "\n"
    "curve prints N and the curve's coefficients a, b and c; with --png it also\n"
    "draws the curve (201 x 201). levels draws the peak level of each channel\n"
    "after the curve, for every 10 ms of SRC's sample data (529 x 153). measure\n"
    "prints the loudness of each SRC and of its result at N, writing nothing.\n"
    "\n"
    "Options:\n"
    "  --amp N         amplification in percent, 12.5 to 3200 (default 100)\n"
    "  --gain-db G     amplification as a gain in dB: N = 100 * 10^(G/20)\n"
    "  --target-lufs L choose N for each file so that its result measures L LUFS\n"
    "  --max-true-peak T  with --target-lufs: keep the result at or below T dBTP\n"
    "  --json          measure: one JSON object per file, one per line\n"
    "  --out-dir DIR   write each SRC to DIR under its own file name\n"
    "  --yes           replace an existing destination without asking\n"
    "  --quiet         no progress bar\n"
    "  --any-format    take every PCM WAVE shape: 8 to 32-bit integer and 32 or\n"
    "                  64-bit float samples, 1 to 64 channels, any rate, RF64/BW64\n"
    "  --png FILE      write the picture to FILE as PNG\n"
    "\n"
    "Exit status: 0 when every file was converted, measured or scanned to its end, 1\n"
    "when a file was refused or stopped with a message, 2 for a usage error, 130 after\n"
    "Ctrl-C. After Ctrl-C, levels still writes what it has drawn.\n";

namespace {

// Decibel figures: a plain decimal number, as strtod reads it in the C locale.
bool ReadDecibels(const std::string& text, double& into) {
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  char* end = nullptr;
  into = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(into);
}

struct Parser {
  const std::vector<std::string>& args;
  size_t next = 0;
  std::string& error;
  Arguments result;

  bool TakeValue(const std::string& option, const std::string& arg, std::string& into) {
    const std::string prefix = option + "=";
    if (arg.rfind(prefix, 0) == 0) {
      into = arg.substr(prefix.size());
      return true;
    }
    if (next >= args.size()) {
      error = option + " needs a value";
      return false;
    }
    into = args[next++];
    return true;
  }

  bool TakeDecibels(const std::string& option, const std::string& arg,
                    std::optional<double>& into) {
    std::string text;
    if (!TakeValue(option, arg, text)) return false;
    double value = 0;
    if (!ReadDecibels(text, value)) {
      error = option + " needs a number, not '" + text + "'";
      return false;
    }
    into = value;
    return true;
  }

  bool Draws() const {
    return result.command == Command::kCurve || result.command == Command::kLevels;
  }
  bool Scans() const {
    return result.command == Command::kConvert || result.command == Command::kLevels ||
           result.command == Command::kMeasure;
  }
  bool Amplifies() const {
    return result.command == Command::kConvert || result.command == Command::kMeasure;
  }

  bool Option(const std::string& arg) {
    auto is = [&arg](const std::string& name) {
      return arg == name || arg.rfind(name + "=", 0) == 0;
    };
    if (is("--amp")) return result.ampGiven = TakeValue("--amp", arg, result.amp);
    if (is("--gain-db") && Amplifies()) return TakeDecibels("--gain-db", arg, result.gainDb);
    if (is("--target-lufs") && result.command == Command::kConvert) {
      return TakeDecibels("--target-lufs", arg, result.targetLufs);
    }
    if (is("--max-true-peak") && result.command == Command::kConvert) {
      return TakeDecibels("--max-true-peak", arg, result.maxTruePeak);
    }
    if (arg == "--json" && result.command == Command::kMeasure) return result.json = true;
    if (is("--out-dir") && result.command == Command::kConvert) {
      std::string dir;
      if (!TakeValue("--out-dir", arg, dir)) return false;
      result.outDir = dir;
      return true;
    }
    if (is("--png") && Draws()) {
      std::string file;
      if (!TakeValue("--png", arg, file)) return false;
      result.png = file;
      return true;
    }
    if (arg == "--yes" && result.command == Command::kConvert) return result.yes = true;
    if (arg == "--quiet" && Scans()) return result.quiet = true;
    if (arg == "--any-format" && Scans()) return result.anyFormat = true;
    error = "unknown option " + arg;
    return false;
  }

  bool Rest() {
    bool optionsEnded = false;
    while (next < args.size()) {
      const std::string& arg = args[next++];
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
        if (!Option(arg)) return false;
      } else {
        result.files.push_back(arg);
      }
    }
    return true;
  }

  // One way of giving N at a time; a ceiling only with a target.
  bool CheckAmplification() {
    const int ways = result.ampGiven + result.gainDb.has_value() + result.targetLufs.has_value();
    if (ways > 1) {
      error = "give only one of --amp, --gain-db and --target-lufs";
      return false;
    }
    if (result.maxTruePeak && !result.targetLufs) {
      error = "--max-true-peak goes with --target-lufs";
      return false;
    }
    return true;
  }

  bool CheckFiles() {
    if (result.command == Command::kCurve && !result.files.empty()) {
      error = "curve takes no file";
      return false;
    }
    if (result.command == Command::kLevels) {
      if (result.files.size() != 1) {
        error = "levels needs one SRC";
        return false;
      }
      if (!result.png) {
        error = "levels needs --png FILE";
        return false;
      }
      return true;
    }
    if (result.command == Command::kMeasure && result.files.empty()) {
      error = "measure needs at least one SRC";
      return false;
    }
    if (result.command != Command::kConvert) return true;
    if (result.outDir ? result.files.empty() : result.files.size() != 2) {
      error = result.outDir ? "convert needs at least one SRC" : "convert needs SRC and DST";
      return false;
    }
    return true;
  }
};

}  // namespace

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, std::string& error) {
  Parser parser{args, 0, error, {}};
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& first = args[parser.next++];
  if (first == "--help" || first == "-h" || first == "help") {
    parser.result.command = Command::kHelp;
  } else if (first == "--version") {
    parser.result.command = Command::kVersion;
  } else if (first == "convert") {
    parser.result.command = Command::kConvert;
  } else if (first == "curve") {
    parser.result.command = Command::kCurve;
  } else if (first == "levels") {
    parser.result.command = Command::kLevels;
  } else if (first == "measure") {
    parser.result.command = Command::kMeasure;
  } else {
    error = "unknown command " + first;
    return std::nullopt;
  }
  if (parser.result.command == Command::kHelp || parser.result.command == Command::kVersion) {
    if (args.size() == 1) return parser.result;
    error = "unexpected argument " + args[1];
    return std::nullopt;
  }
  if (!parser.Rest() || !parser.CheckAmplification() || !parser.CheckFiles()) return std::nullopt;
  return parser.result;
}

}  // namespace tarnwell::cli
