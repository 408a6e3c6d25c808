// Writes tarnwell-cli's bash completion: its template with the program's own
// table of options in place of the line @OPTIONS@, so that the completion
// offers what the parser takes and nothing else.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/arguments.h"

namespace {

using tarnwell::cli::OptionEntry;

std::string Padded(std::string text, size_t width) {
  text += ' ';
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "--amp           -a  convert,curve,levels,measure  number"
std::string Row(const OptionEntry& option) {
  std::string commands;
  for (const tarnwell::cli::Command command : option.commands)
    commands += (commands.empty() ? "" : ",") + std::string(tarnwell::cli::CommandName(command));
  const std::string letter = option.letter ? std::string("-") + option.letter : "-";
  return "    \"" + Padded(option.name, 16) + Padded(letter, 4) + Padded(commands, 30) +
         option.completes + "\"";
}

std::string Rows() {
  std::string rows;
  for (const OptionEntry& option : tarnwell::cli::OptionTable())
    rows += (rows.empty() ? "" : "\n") + Row(option);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: completion_rows TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  std::string completion = text.str();
  const size_t at = completion.find("@OPTIONS@");
  if (!in || at == std::string::npos) {
    std::cerr << argv[1] << ": no @OPTIONS@ line to fill in\n";
    return 1;
  }
  completion.replace(at, 9, Rows());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << completion;
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": could not be written\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
