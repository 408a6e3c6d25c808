// Running the field's own tools (sox, soxi, ffmpeg) from tests: whether they
// are installed, their exit status and what they print.
#pragma once

#include <initializer_list>
#include <string>

namespace tarnwell::testing_support {

bool HaveTool(const std::string& name);
// The first of `tools` that is not installed; null when all are.
const char* MissingTool(std::initializer_list<const char*> tools);
// The command's exit status through the shell; -1 when it did not exit.
int Shell(const std::string& command);
// What the command writes to its standard output.
std::string Output(const std::string& command);
// `path` in single quotes for the shell; the tests' paths hold none.
std::string Quoted(const std::string& path);
// soxi's view of a file: channels, rate, bits, encoding and sample count.
std::string SoxiFormat(const std::string& path);

}  // namespace tarnwell::testing_support
