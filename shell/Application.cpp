#include "shell/Application.h"

#include "foundation/ADOHelper.h"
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
    const int status = app.exec();
    // Abandoned statements are cancelled; their workers free the connections before the program ends.
    OdbcResultSet::waitForWorkers(5000);
    return status;
}
