/*
 * Sets up the application object with its name, icon, font and translations, then builds the three
 * forms as locals and publishes each through a global pointer for the others to use. The
 * application must come before any widget, and the pointers must be set before the event loop
 * runs.
 */
#include "main/window_program.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <optional>
#include <string>

#include "main/main_form.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"
#include "progress/message_boxes.h"
#include "progress/window_look.h"

namespace tarnwell::ui {

QTranslator* InstallToolkitTranslations(const QLocale& locale) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Looks for names such as qtbase_de, falling back to less specific ones.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

int RunWindowProgram(int argc, char** argv, const std::function<void()>& started) {
  // The program's name alone: QApplication would take "-reverse", "-style X"
  // and the like out of the real command line, first argument included.
  int toolkitArgc = 1;
  // QApplication keeps references to these, so they must outlive it; declared earlier, they are
  // destroyed later.
  char* toolkitArgv[] = {argv[0], nullptr};
  QApplication app(toolkitArgc, toolkitArgv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("tarnwell"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tarnwell")));
  QApplication::setFont(FormFont());
  InstallToolkitTranslations();

  // Stays empty without an argument, which differs from an argument that is an empty string.
  std::optional<std::string> firstArgument;
  if (argc > 1) firstArgument = argv[1];
  TMainForm1 mainForm(firstArgument);
  MainForm1 = &mainForm;
  TPreviewForm previewForm;
  PreviewForm = &previewForm;
  TCalcForm calcForm;
  CalcForm = &calcForm;

  mainForm.show();
  // Zero timers set here fire only once exec runs.
  if (started) started();
  const int status = QApplication::exec();

  // Cleared while the forms still stand, so nothing that runs during their destruction finds a
  // dangling pointer.
  CalcForm = nullptr;
  PreviewForm = nullptr;
  MainForm1 = nullptr;
  return status;
}

}  // namespace tarnwell::ui
