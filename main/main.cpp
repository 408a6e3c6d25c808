// tarnwell: the window program.
#include <QByteArray>
#include <QFile>
#include <csignal>

#include "main/screenshots.h"
#include "main/window_program.h"

int main(int argc, char** argv) {
  // A write past a file-size limit then fails like a full disk and is
  // reported, instead of ending the process with a half-written destination.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarnwell::ui::RunWindowProgram(argc, argv, [] {
    const QByteArray screenshotDir = qgetenv("TARNWELL_SCREENSHOT_DIR");
    if (!screenshotDir.isEmpty())
      tarnwell::ui::ScheduleScreenshots(QFile::decodeName(screenshotDir));
  });
}
