// What the drawing module gives tarnwell-cli. The module holds Qt, so that
// only the commands that draw a picture load it and every other command
// starts without it. It is built with the program; the program carries its
// own C++ runtime, so only plain data crosses: no strings, no exceptions.
#pragma once

#include "core/law/gain_law.h"
#include "preview/level_curves.h"

namespace tarnwell::cli {

// The empty level chart, drawn by the module.
class LevelPicture;

struct PictureModule {
  // The version of the program the module was built with.
  const char* version;
  // The transfer curve of `law` as a PNG; false after saying why on stderr.
  bool (*writeCurve)(const GainLaw& law, const char* path);
  // Starts the drawing machinery and draws the empty level chart.
  LevelPicture* (*startLevels)();
  // Lays `curves` over the chart and writes it as a PNG; false after saying
  // why on stderr. Frees the picture.
  bool (*finishLevels)(LevelPicture* picture, const LevelCurves& curves, const char* path);
  // Frees the picture unwritten.
  void (*dropLevels)(LevelPicture* picture);
};

inline constexpr char kPictureModuleFile[] = "tarnwell-pictures.so";
inline constexpr char kPictureModuleEntry[] = "TarnwellPictureModule";
using PictureModuleEntry = const PictureModule* (*)();

}  // namespace tarnwell::cli
