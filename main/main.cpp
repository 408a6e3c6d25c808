// tarnwell: the window program.
#include <QByteArray>
#include <QFile>

#include "main/screenshots.h"
#include "main/window_program.h"

int main(int argc, char** argv) {
  return tarnwell::ui::RunWindowProgram(argc, argv, [] {
    const QByteArray screenshotDir = qgetenv("TARNWELL_SCREENSHOT_DIR");
    if (!screenshotDir.isEmpty())
      tarnwell::ui::ScheduleScreenshots(QFile::decodeName(screenshotDir));
  });
}
