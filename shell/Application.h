#pragma once

#include "shell/ufrmMain.h"

#include <memory>

class QWidget;

// The windows of a started program: the main window, its trim timer running, and the report form
// made at start-up, hidden and without a parent, which the main window docks on its leaf's first
// click. The start-up form is declared last so that it is destroyed first: it may sit on a page of
// the main window.
struct ApplicationWindows {
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<QWidget> frmHadLoan;
};

// Start-up after the application object: the main window, then the start-up form.
ApplicationWindows CreateApplicationWindows();

// Program start: the application object, the main window and the start-up form; returns when the
// main window has been closed.
int RunApplication(int argc, char *argv[]);
