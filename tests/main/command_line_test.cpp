// The window program's command line, through the real start-up.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wave_fixture.h"

namespace tarnwell::testing_support {
namespace {

// Runs the probe under the locale `lang` alone (LANG set, the variables that
// would override it unset).
void UseLocale(QProcess& probe, const QString& lang) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
    environment.remove(QString::fromLatin1(variable));
  environment.insert(QStringLiteral("LANG"), lang);
  probe.setProcessEnvironment(environment);
}

// The probe's output: Edit1's path, the layout direction and Qt's "Undo".
std::string RunProbe(const ScratchDir& workingDir, const std::vector<std::string>& arguments,
                     const QString& lang = QStringLiteral("C.UTF-8")) {
  QProcess probe;
  UseLocale(probe, lang);
  probe.setWorkingDirectory(QString::fromStdString(workingDir.path()));
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromLocal8Bit(argument);
  probe.start(QStringLiteral(TARNWELL_STARTUP_PROBE), list);
  if (!probe.waitForFinished(30000)) return "(no end)";
  return probe.readAllStandardOutput().toStdString();
}

TEST(CommandLine, FirstArgumentIsTheSourceWhateverItLooksLike) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-reverse"}, {"-style", "X"}, {"-platform", "X"}, {"-qwindowgeometry", "1x1"}, {"--"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    ScratchDir dir;
    WriteFileBytes(dir.Path(arguments[0]), "x");
    EXPECT_EQ(RunProbe(dir, arguments), dir.Path(arguments[0]) + "\nleft-to-right\n&Undo\n")
        << arguments[0];
  }
}

// QProcess takes its arguments as text, which cannot hold bytes that are not
// UTF-8; a shell writes them.
TEST(CommandLine, NameThatIsNotUtf8ReachesTheFieldByteForByte) {
  ScratchDir dir;
  const std::string name = "\x83\x65\x83\x43\x83\x76.wav";
  WriteFileBytes(dir.Path(name), "x");
  QProcess probe;
  UseLocale(probe, QStringLiteral("C.UTF-8"));
  probe.setWorkingDirectory(QString::fromStdString(dir.path()));
  probe.start(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '\\203e\\203C\\203v.wav')\""),
       QStringLiteral(TARNWELL_STARTUP_PROBE)});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.readAllStandardOutput().toStdString(),
            dir.Path(name) + "\nleft-to-right\n&Undo\n");
}

// Qt's own texts (the file dialogs, an edit box's menu) speak the user's
// language, as the system's dialogs would.
TEST(CommandLine, QtsOwnTextsSpeakTheUsersLanguage) {
  ScratchDir dir;
  struct Row {
    const char* lang;
    const char* undo;
  };
  const Row rows[] = {{"ja_JP.UTF-8", "元に戻す(&U)"}, {"C.UTF-8", "&Undo"}};
  for (const Row& row : rows) {
    EXPECT_EQ(RunProbe(dir, {}, QString::fromLatin1(row.lang)),
              "/\nleft-to-right\n" + std::string(row.undo) + "\n")
        << row.lang;
  }
}

}  // namespace
}  // namespace tarnwell::testing_support
