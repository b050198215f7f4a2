// Program start: prepares the process-wide values and opens the sign-in
// window of the edition.
#pragma once

class QWidget;

// Runs the start-up sequence for the given edition (0 personal,
// 1 department, 2 hospital). Every step runs with failures ignored. Returns
// the window it opened, or nullptr when none was opened.
QWidget *StartUp(int edition);

// The whole program: application object, start-up, event loop. The program
// lives as long as one of its windows is open.
int RunMedifolio(int argc, char **argv, int edition);
