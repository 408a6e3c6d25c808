// tarnwell: the window program.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <csignal>
#include <optional>
#include <string>

#include "main/main_form.h"
#include "main/screenshots.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"
#include "progress/message_boxes.h"
#include "progress/window_look.h"

int main(int argc, char** argv) {
  // A write past a file-size limit then fails like a full disk and is
  // reported, instead of ending the process with a half-written destination.
  std::signal(SIGXFSZ, SIG_IGN);
  // Takes out the toolkit's own options, so argv[1] is the program's first argument.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(tarnwell::ui::kApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("tarnwell"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tarnwell")));
  QApplication::setFont(tarnwell::ui::FormFont());

  std::optional<std::string> firstArgument;
  if (argc > 1) firstArgument = argv[1];
  TMainForm1 mainForm(firstArgument);
  MainForm1 = &mainForm;
  TPreviewForm previewForm;
  PreviewForm = &previewForm;
  TCalcForm calcForm;
  CalcForm = &calcForm;

  mainForm.show();
  const QByteArray screenshotDir = qgetenv("TARNWELL_SCREENSHOT_DIR");
  if (!screenshotDir.isEmpty()) tarnwell::ui::ScheduleScreenshots(QFile::decodeName(screenshotDir));
  QApplication::exec();

  CalcForm = nullptr;
  PreviewForm = nullptr;
  MainForm1 = nullptr;
  return 0;
}
