// The pictures through the drawing module, which is loaded only here: the
// other commands start without Qt.
#include "cli/pictures.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "cli/picture_module.h"
#include "core/jobs/levels.h"
#include "preview/level_curves.h"

namespace tarnwell::cli {
namespace {

// The folder of the running program, whatever name it was started by.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// The module lies at TARNWELL_PICTURES_DIR from the program's folder, in the
// build tree as where it is installed. Nothing, with `error` set, when it
// cannot be loaded.
const PictureModule* LoadPictureModule(std::string& error) {
  const std::string path = ProgramFolder() + "/" + TARNWELL_PICTURES_DIR + "/" + kPictureModuleFile;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return nullptr;
  }
  const auto entry = reinterpret_cast<PictureModuleEntry>(dlsym(handle, kPictureModuleEntry));
  const PictureModule* module = entry ? entry() : nullptr;
  if (!module || std::strcmp(module->version, TARNWELL_VERSION) != 0) {
    error = path + " is not the drawing module of tarnwell-cli " TARNWELL_VERSION;
    return nullptr;
  }
  return module;
}

void SayUnloadable(const std::string& error) {
  std::fprintf(stderr, "tarnwell-cli: pictures cannot be drawn: %s\n", error.c_str());
}

bool TakeBytes(void* context, const unsigned char* bytes, long count) {
  return (*static_cast<const PngWriter*>(context))(bytes, count);
}

PngSink SinkOf(const PngWriter& write) {
  return {&TakeBytes, const_cast<PngWriter*>(&write)};
}

}  // namespace

bool WriteCurvePicture(const GainLaw& law, const PngWriter& write) {
  std::string error;
  const PictureModule* module = LoadPictureModule(error);
  if (!module) {
    SayUnloadable(error);
    return false;
  }
  return module->writeCurve(law, SinkOf(write));
}

// The file is scanned on a second thread while this one loads the module,
// starts Qt and draws the empty chart, so that on two cores the start-up
// hides behind the scan; the curves are laid over the chart at the end.
RunOutcome WriteLevelPicture(const std::string& source, const GainLaw& law, RunHost& host,
                             const PngWriter& write, bool everyShape) {
  LevelCurves curves;
  RunOutcome outcome = RunOutcome::kFailed;
  const auto scan = [&] {
    outcome = ScanLevels(source, law, host, curves,
                         everyShape ? LevelRules::kEveryShape : LevelRules::kWindow);
  };
  std::thread scanner;
  try {
    scanner = std::thread(scan);
  } catch (const std::system_error&) {
    scan();
  }
  std::string error;
  const PictureModule* module = LoadPictureModule(error);
  LevelPicture* picture = module ? module->startLevels() : nullptr;
  if (scanner.joinable()) scanner.join();
  // Only a scan to the end of the source gives a picture: a part drawn
  // before Ctrl-C would stand for the whole file.
  if (outcome != RunOutcome::kCompleted) {
    if (module) module->dropLevels(picture);
    return outcome;
  }
  if (!module) {
    SayUnloadable(error);
    return RunOutcome::kFailed;
  }
  return module->finishLevels(picture, curves, SinkOf(write)) ? outcome : RunOutcome::kFailed;
}

}  // namespace tarnwell::cli
