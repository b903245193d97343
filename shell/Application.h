#pragma once

#include "shell/ufrmMain.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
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

// Turns SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C) into a call of `quit` on the event loop,
// for as long as it lives. The handler only writes the signal's number into a socket pair, which a
// socket notifier reads: nothing else is safe inside a signal handler.
class QuitOnSignals : public QObject
{
public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals() override;
    // The first signal received; 0 while none has come.
    int received() const { return m_received; }

private:
    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
    int m_received = 0;
};

// Program start: the application object, the main window and the start-up form; returns when the
// main window has been closed, or a signal to end has come (then 128 plus its number).
int RunApplication(int argc, char *argv[]);
