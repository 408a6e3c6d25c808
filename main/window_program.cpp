#include "main/window_program.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/main_form.h"
#include "preview/preview_form.h"
#include "progress/calc_form.h"
#include "progress/message_boxes.h"
#include "progress/window_look.h"

namespace tarnwell::ui {

namespace {

// The words of the dialogs' type column ("Folder", and "Drive" at the root),
// which Qt 6 asks for under a context that Qt's Japanese catalogue lacks.
class TypeColumnWords : public QTranslator {
 public:
  using QTranslator::QTranslator;

  bool isEmpty() const override { return false; }

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    static const std::map<std::string_view, const char*> kJapanese = {
        {"Drive", "ドライブ"},      {"Folder", "フォルダ"},         {"File", "ファイル"},
        {"%1 File", "%1 ファイル"}, {"Shortcut", "ショートカット"}, {"Alias", "エイリアス"},
        {"Unknown", "不明"}};
    const auto found = kJapanese.find(sourceText);
    return found != kJapanese.end() ? QString::fromUtf8(found->second) : QString();
  }
};

}  // namespace

QTranslator* InstallToolkitTranslations(const QLocale& locale) {
  // Installed first, so that Qt's own catalogue answers where it can.
  TypeColumnWords* words = nullptr;
  if (locale.language() == QLocale::Japanese) {
    words = new TypeColumnWords(QCoreApplication::instance());
    QCoreApplication::installTranslator(words);
  }
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  // They go together: deleting the translator removes both.
  if (words != nullptr) words->setParent(translator);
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
