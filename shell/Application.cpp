#include "shell/Application.h"

#include "foundation/ADOHelper.h"
#include "shell/FormFactory.h"

#include <QApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};
int g_signalSocket[2] = {-1, -1};
struct sigaction g_oldActions[kQuitSignals.size()];

extern "C" void writeSignalNumber(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSocket[0], &number, 1);
    errno = savedErrno;
}

} // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : m_quit(std::move(quit))
{
    // Close-on-exec: the spreadsheet program and other children must not hold the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0)
        return;
    ::fcntl(g_signalSocket[0], F_SETFL, ::fcntl(g_signalSocket[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (::read(g_signalSocket[1], &number, 1) != 1)
            return;
        if (m_received == 0) {
            m_received = number;
            if (m_quit)
                m_quit();
        }
    });
    struct sigaction action {
    };
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &action, &g_oldActions[i]);
}

QuitOnSignals::~QuitOnSignals()
{
    if (!m_notifier)
        return;
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &g_oldActions[i], nullptr);
    delete m_notifier;
    ::close(g_signalSocket[0]);
    ::close(g_signalSocket[1]);
    g_signalSocket[0] = g_signalSocket[1] = -1;
}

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
    int received = 0;
    int status = 0;
    {
        QApplication app(argc, argv);
        ApplicationWindows windows = CreateApplicationWindows();
        // A signal to end does what closing the main window does (its runs abandoned), and also
        // ends every event loop, a modal box's or a conversion's among them: the code that waits in
        // them then ends the spreadsheet program's group and removes its temporary folders.
        QuitOnSignals quitOnSignals([&windows] {
            windows.frmMain->close();
            QCoreApplication::exit(0);
        });
        windows.frmMain->showMaximized();
        // A signal taken during start-up: the event loop would forget the request to end.
        if (quitOnSignals.received() == 0)
            status = app.exec();
        // Abandoned statements are cancelled; their workers free the connections before the program ends.
        OdbcResultSet::waitForWorkers(5000);
        received = quitOnSignals.received();
    }
    // The application object is gone, and with it the clipboard's temporary file.
    return received != 0 ? 128 + received : status;
}
