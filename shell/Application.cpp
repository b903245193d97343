#include "shell/Application.h"

#include "shell/FormFactory.h"

#include <QApplication>

ApplicationWindows CreateApplicationWindows()
{
    ApplicationWindows windows;
    windows.frmMain = std::make_unique<TfrmMain>();
    const FormEntry *startup = FindForm(StartupFormText());
    if (startup && startup->create) {
        windows.frmHadLoan = startup->create();
        if (windows.frmHadLoan) {
            windows.frmHadLoan->hide();
            windows.frmMain->KeepInstance(startup->text, windows.frmHadLoan.get());
        }
    }
    return windows;
}

int RunApplication(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ApplicationWindows windows = CreateApplicationWindows();
    windows.frmMain->showMaximized();
    return app.exec();
}
