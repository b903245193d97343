#pragma once

// Program start: the application object, the main window and the start-up form; returns when the
// main window has been closed.
int RunApplication(int argc, char *argv[]);
