// stall: the longest pause of the event loop while each report runs on the `bench` demo database,
// seen by a 20 ms heartbeat timer: the longest time between two of its ticks, from the click on the
// run button until the result is painted. One line per report, then the worst.
// KOV_BENCH_REPORTS=TfrmLoanHistory,... runs only those.

#include "ReportSet.h"
#include "platform/EventGuard.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kTargetMs = 100;

struct Stall {
    double longestMs = 0;
    double seconds = 0;
};

Stall runWithHeartbeat(reportbench::Report &report)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start(20);
    clock.start();
    report.button->click();
    QApplication::processEvents();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    return {double(longest) / 1e6, double(end) / 1e9};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    const reportbench::ModalCloser closer;

    std::vector<reportbench::Report> reports = reportbench::selectedReports();
    double worst = 0;
    QStringList failed;
    for (reportbench::Report &report : reports) {
        report.button->click(); // warms the file cache; its own pauses are not counted
        QApplication::processEvents();
        const int errors = DefaultErrorCount();
        const Stall stall = runWithHeartbeat(report);
        if (DefaultErrorCount() != errors) {
            std::printf("stall-%s: the run failed: %s\n", qPrintable(report.name), qPrintable(LastDefaultError()));
            failed << report.name;
            continue;
        }
        std::printf("stall-%s rows=%d run=%.2fs longest-pause=%.0fms\n", qPrintable(report.name),
                    report.form->FResultAdapter->RowCount(), stall.seconds, stall.longestMs);
        std::fflush(stdout);
        worst = std::max(worst, stall.longestMs);
        report.form.reset();
    }
    if (!failed.isEmpty()) {
        std::printf("stall failed: %s\n", qPrintable(failed.join(QStringLiteral(", "))));
        return 1;
    }
    std::printf("stall ms=%.0f target=%d\n", worst, kTargetMs);
    return 0;
}
