// convert --album --target-lufs: one N for every file of a batch, so that
// the results measured as one programme meet the target, or, where the
// ceiling binds on any file, the largest N whose every result keeps to it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "cli/arguments.h"
#include "cli/convert_report.h"

namespace tarnwell::cli {

// The arguments the batch is converted with: those given, with the album's
// N as --amp. Nothing, with the lines saying why and every file's object in
// `report`, when a file could not be measured or no N meets the target:
// then nothing is written.
std::optional<Arguments> ChooseAlbumAmplification(const Arguments& args, ConvertReport& report);

}  // namespace tarnwell::cli
