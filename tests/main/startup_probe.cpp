// Starts the window program as `tarnwell` does, prints what it made of its
// command line (Edit1's path, the layout direction) and of its locale (the
// edit menu's "Undo" in Qt's words) and ends.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "main/main_form.h"
#include "main/path_text.h"
#include "main/window_program.h"

int main(int argc, char** argv) {
  return tarnwell::ui::RunWindowProgram(argc, argv, [] {
    QTimer::singleShot(0, [] {
      std::printf("%s\n%s\n%s\n", tarnwell::ui::PathFromText(MainForm1->Edit1->text()).c_str(),
                  QApplication::isRightToLeft() ? "right-to-left" : "left-to-right",
                  QCoreApplication::translate("QLineEdit", "&Undo").toUtf8().constData());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  });
}
