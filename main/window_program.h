// Start-up of the window program: the application object, the three windows
// and the message loop.
#pragma once

#include <functional>

#include <QLocale>

class QTranslator;

namespace tarnwell::ui {

// Qt's own texts (the file dialogs' labels and buttons, an edit box's menu)
// in the language of `locale`, from Qt's installed translations, as the
// system's own dialogs would speak; nullptr where none are installed. The
// translator belongs to the application object. In Japanese the program
// supplies the file dialogs' type words Qt's catalogue lacks; deleting the
// translator removes them too.
QTranslator* InstallToolkitTranslations(const QLocale& locale = QLocale());

// Runs the program for its command line until the main window closes;
// `started` runs once the windows stand, before the message loop. The first
// argument is the source, whatever it looks like: the toolkit is given no
// options from the command line (only from its environment variables).
int RunWindowProgram(int argc, char** argv, const std::function<void()>& started = {});

}  // namespace tarnwell::ui
