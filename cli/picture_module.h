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

// Where the module hands a picture's PNG bytes: the program writes them.
struct PngSink {
  // False when they could not be kept; the program says why.
  bool (*take)(void* context, const unsigned char* bytes, long count);
  void* context;
};

struct PictureModule {
  // The version of the program the module was built with.
  const char* version;
  // The transfer curve of `law` as a PNG, handed to `sink`; false when it
  // could not be encoded (the sink then never sees it) or the sink refused it.
  bool (*writeCurve)(const GainLaw& law, PngSink sink);
  // Starts the drawing machinery and draws the empty level chart.
  LevelPicture* (*startLevels)();
  // Lays `curves` over the chart and hands it to `sink` as a PNG, false as
  // writeCurve. Frees the picture.
  bool (*finishLevels)(LevelPicture* picture, const LevelCurves& curves, PngSink sink);
  // Frees the picture unwritten.
  void (*dropLevels)(LevelPicture* picture);
};

inline constexpr char kPictureModuleFile[] = "tarnwell-pictures.so";
inline constexpr char kPictureModuleEntry[] = "TarnwellPictureModule";
using PictureModuleEntry = const PictureModule* (*)();

}  // namespace tarnwell::cli
