/*
 * Runs shell commands for tests through system and popen and reduces them to a yes or no, an exit
 * status or captured text; the soxi summary is built on the text capture.
 */
#include "external_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwell::testing_support {

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

const char* MissingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (!HaveTool(tool)) return tool;
  }
  return nullptr;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A shell ended by a signal, or a system call that itself failed with -1, has no exit code to
  // extract.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string SoxiFormat(const std::string& path) {
  std::string view;
  // Each field takes its own soxi run, and 2>&1 keeps error text in the result.
  for (const char* field : {"-c", "-r", "-b", "-e", "-s"})
    view += Output(std::string("soxi ") + field + " " + Quoted(path) + " 2>&1");
  return view;
}

}  // namespace tarnwell::testing_support
