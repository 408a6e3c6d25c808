// Pictures of the three windows for the documentation, taken by the running
// program itself when TARNWELL_SCREENSHOT_DIR names a folder.
#pragma once

#include <QString>

namespace tarnwell::ui {

// Once the message loop runs: saves main-window.png, progress-dialog.png and
// preview-window.png into `dir`, then ends the program.
void ScheduleScreenshots(const QString& dir);

}  // namespace tarnwell::ui
