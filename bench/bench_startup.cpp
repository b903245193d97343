// The program's start to a shown main window against a minimal Qt window, both as whole process
// launches: process start, libraries, the application object and font loading are most of the cost,
// so timing window creation inside one running process alone would hide them. This executable is
// its own pair of children: with --minimal it shows a plain QWidget, with --program it starts the
// way the program's main does (the application windows, the main window shown maximized); each
// reports the time from the parent's launch to its window's first paint. Both children are the same
// executable, so both load the same libraries. The window creation in-process is timed as well,
// for information.

#include "shell/Application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace
{

constexpr int kLaunches = 21;
constexpr int kInProcessRounds = 15;
// See the report of the benchmark: a start three times the cost of an empty window still keeps the
// program's window up well inside the time a user reads as immediate.
constexpr double kTarget = 3.0;

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs the event loop until the window's first paint has been handled.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *window) { window->installEventFilter(this); }
    bool painted() const { return m_painted; }

    bool wait(int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_painted && clock.elapsed() < timeoutMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The paint event reaches the filter before the window handles it: one more pass lets the
        // window and its children finish painting and the backing store flush.
        QApplication::processEvents();
        return m_painted;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_painted = false;
};

// The main window's show handler expands the navigation tree's top nodes.
bool showHandlerRan(QWidget *frmMain)
{
    auto *tree = frmMain->findChild<QTreeWidget *>(QStringLiteral("sTreeView1"));
    return tree && tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->isExpanded();
}

// Child: shows its window, waits for the first paint and prints the nanoseconds since launchedAt.
int runChild(int argc, char **argv, bool program, qint64 launchedAt)
{
    QApplication app(argc, argv);
    if (program) {
        ApplicationWindows windows = CreateApplicationWindows();
        FirstPaint paint(windows.frmMain.get());
        windows.frmMain->showMaximized();
        if (!paint.wait() || !showHandlerRan(windows.frmMain.get())) {
            std::fprintf(stderr, "startup: the main window was not shown and painted\n");
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(monotonicNanoseconds() - launchedAt));
    } else {
        QWidget window;
        window.resize(800, 600);
        FirstPaint paint(&window);
        window.show();
        if (!paint.wait()) {
            std::fprintf(stderr, "startup: the minimal window was not painted\n");
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(monotonicNanoseconds() - launchedAt));
    }
    std::fflush(stdout);
    return 0;
}

// Seconds from launch to the child's first paint, or a negative number when the child failed.
double launch(const QString &mode)
{
    QProcess child;
    const qint64 launchedAt = monotonicNanoseconds();
    child.start(QCoreApplication::applicationFilePath(), {mode, QString::number(launchedAt)});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        // The platform's warnings of a child that worked are noise; those of one that failed are not.
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
        return -1;
    }
    bool ok = false;
    const qint64 elapsed = child.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? double(elapsed) / 1e9 : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && (std::strcmp(argv[1], "--program") == 0 || std::strcmp(argv[1], "--minimal") == 0)) {
        int childArgc = 1;
        return runChild(childArgc, argv, std::strcmp(argv[1], "--program") == 0, std::atoll(argv[2]));
    }

    // The offscreen platform warns on every top-level window shown; the figures are what matters here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && !message.contains(QLatin1String("propagateSizeHints")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    // Warm the file cache for both children, then alternate them so that a busy machine weighs on both.
    if (launch(QStringLiteral("--minimal")) < 0 || launch(QStringLiteral("--program")) < 0) {
        std::printf("startup: a child failed to start\n");
        return 1;
    }
    std::vector<double> minimal, program;
    for (int i = 0; i < kLaunches; ++i) {
        const double m = launch(QStringLiteral("--minimal"));
        const double p = launch(QStringLiteral("--program"));
        if (m < 0 || p < 0) {
            std::printf("startup: a child failed to start\n");
            return 1;
        }
        minimal.push_back(m);
        program.push_back(p);
    }

    // In this process (application object and fonts already there): the windows alone.
    std::vector<double> windowsOnly, emptyOnly;
    for (int i = 0; i < kInProcessRounds; ++i) {
        emptyOnly.push_back(seconds([] {
            QWidget window;
            window.resize(800, 600);
            FirstPaint paint(&window);
            window.show();
            paint.wait();
        }));
        bool shown = false;
        windowsOnly.push_back(seconds([&] {
            ApplicationWindows windows = CreateApplicationWindows();
            FirstPaint paint(windows.frmMain.get());
            windows.frmMain->showMaximized();
            shown = paint.wait() && showHandlerRan(windows.frmMain.get());
        }));
        if (!shown) {
            std::printf("startup: the main window was not shown and painted in-process\n");
            return 1;
        }
    }

    const double m = median(minimal), p = median(program);
    std::printf(
        "launch to first paint, median of %d: minimal Qt window=%.3fs program=%.3fs (min %.3fs / %.3fs)\n",
        kLaunches, m, p, *std::min_element(minimal.begin(), minimal.end()),
        *std::min_element(program.begin(), program.end()));
    std::printf("in-process window creation to first paint, median of %d: minimal=%.4fs program=%.4fs "
                "ratio=%.1f (information only)\n",
                kInProcessRounds, median(emptyOnly), median(windowsOnly),
                median(windowsOnly) / median(emptyOnly));
    std::printf("startup ratio=%.2f target=%g\n", p / m, kTarget);
    return 0;
}
