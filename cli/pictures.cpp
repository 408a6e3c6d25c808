// The pictures through the drawing module, which is loaded only here: the
// other commands start without Qt.
#include "cli/pictures.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/language.h"
#include "cli/picture_module.h"
#include "cli/terminal_host.h"
#include "core/jobs/levels.h"
#include "platform/executor.h"
#include "platform/quoting.h"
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
    error =
        Format(Tr(N_("%s is not the drawing module of tarnwell-cli %s")), {path, TARNWELL_VERSION});
    return nullptr;
  }
  return module;
}

void SayUnloadable(const std::string& error) {
  const std::string line = Line("", Format(Tr(N_("pictures cannot be drawn: %s")), {error}));
  std::fputs(line.c_str(), stderr);
}

// What the module hands a picture to, and whether the writer turned it down
// (and said why) or it never came (it could not be encoded).
struct Handing {
  const PngWriter* write;
  bool handed = false;
};

bool TakeBytes(void* context, const unsigned char* bytes, long count) {
  auto& handing = *static_cast<Handing*>(context);
  handing.handed = true;
  return (*handing.write)(bytes, count);
}

PngSink SinkOf(Handing& handing) {
  return {&TakeBytes, &handing};
}

bool SayUnencoded(const Handing& handing) {
  if (handing.handed) return false;
  const std::string line = Line("", Tr(N_("the picture could not be encoded as PNG")));
  std::fputs(line.c_str(), stderr);
  return false;
}

}  // namespace

bool WriteCurvePicture(const GainLaw& law, const PngWriter& write) {
  std::string error;
  const PictureModule* module = LoadPictureModule(error);
  if (!module) {
    SayUnloadable(error);
    return false;
  }
  Handing handing{&write};
  return module->writeCurve(law, SinkOf(handing)) || SayUnencoded(handing);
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
  platform::Executor::Pending scanner = platform::Executor::Shared().Beside(scan);
  std::string error;
  const PictureModule* module = LoadPictureModule(error);
  LevelPicture* picture = module ? module->startLevels() : nullptr;
  scanner.Wait();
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
  Handing handing{&write};
  if (module->finishLevels(picture, curves, SinkOf(handing))) return outcome;
  SayUnencoded(handing);
  return RunOutcome::kFailed;
}

}  // namespace tarnwell::cli
