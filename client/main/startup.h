// Program start: prepares the process-wide values and opens the sign-in
// window of the edition.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// Loads Qt's own Simplified Chinese texts (qtbase_zh_CN.qm from Qt's
// translations folder, else from "translations" beside the executable) so
// that standard buttons and dialogs read 确定/取消/是/否/打开, and makes
// Chinese (China) the default locale. True when the texts are installed;
// calling it again does nothing more.
bool LoadChineseTranslations();

// The edition's window icon (0 personal, 1 department, 2 hospital); its
// name is EditionDisplayName (appglobals.h).
QIcon EditionIcon(int edition);

// What the application object needs before any window opens: names, the
// edition's icon and desktop name, the interface font and the Chinese texts
// of Qt's standard dialogs.
void PrepareApplication(int edition);

// Runs the start-up sequence for the given edition (0 personal,
// 1 department, 2 hospital). Every step runs with failures ignored. Returns
// the window it opened, or nullptr when none was opened.
QWidget *StartUp(int edition);

// The text --help or --version asks for ("-h", "-v" too), anywhere among the
// arguments (the program's name first); nothing for other arguments, which
// are left to the toolkit.
std::optional<QString> InformationText(const QStringList &arguments, int edition);

// The whole program: --help and --version (printed without a display), else
// application object, start-up, event loop. The program
// lives as long as one of its windows is open.
int RunMedifolio(int argc, char **argv, int edition);
