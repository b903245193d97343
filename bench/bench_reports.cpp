// Every report's run on the `bench` demo database, from the click on its run button to the summary
// written (and the result painted), against the sqlite3 shell running the same statement, rewritten
// into SQLite's dialect as the program rewrites it, with its output sent to /dev/null. One line per
// report, then the worst ratio. KOV_BENCH_REPORTS=TfrmLoanDate,TfrmBalance,... runs only those;
// KOV_BENCH_SQL=1 prints each rewritten statement.

#include "ReportSet.h"
#include "platform/EventGuard.h"
#include "platform/SybaseToSqliteRewriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// A report's run costs what the fetch may cost against the shell (at most 3 times, `fetch`) times
// what binding and showing may add to the fetch (at most 1.5 times, `report-history`).
constexpr double kTarget = 4.5;
// Timed rounds after the warm-up, kept to the best: three for a fast run, two for a slow one, one for
// a very slow one (the year's loan history).
constexpr double kSlowRunSeconds = 5.0;
constexpr double kVerySlowRunSeconds = 20.0;

using reportbench::Exposed;
using reportbench::Report;

QString databaseFile()
{
    return qEnvironmentVariable("KOV_BINARY_DIR") + QStringLiteral("/demo/library-bench.sqlite");
}

// Rows of the rewritten statement read through SQLite itself, or -1 with the error printed; the
// texts of the first two columns of each row go to cells when given.
int sqliteRows(const QString &sql, std::vector<QStringList> *cells = nullptr)
{
    sqlite3 *db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(databaseFile()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        const QByteArray text = sql.toUtf8();
        const char *tail = text.constData();
        rows = 0;
        while (tail && *tail) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) {
                std::printf("sqlite3: %s\n", sqlite3_errmsg(db));
                rows = -1;
                break;
            }
            int step = SQLITE_DONE;
            while (statement && (step = sqlite3_step(statement)) == SQLITE_ROW) {
                ++rows;
                if (cells) {
                    QStringList row;
                    for (int column = 0; column < 2; ++column)
                        row << QString::fromUtf8(
                            reinterpret_cast<const char *>(sqlite3_column_text(statement, column)));
                    cells->push_back(row);
                }
            }
            sqlite3_finalize(statement);
            if (step != SQLITE_DONE) {
                std::printf("sqlite3: %s\n", sqlite3_errmsg(db));
                rows = -1;
                break;
            }
        }
    }
    sqlite3_close(db);
    return rows;
}

double shellSeconds(const QString &sql)
{
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), databaseFile(), sql});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// The click to the written summary, then one pass of the event loop so that the result is painted.
// Returns the seconds, or -1 when the run did not write a summary or showed an error.
double formSeconds(Report &report)
{
    report.form->gbResult->setTitle(QString());
    const int errors = DefaultErrorCount();
    const double elapsed = reportbench::seconds([&] {
        report.button->click();
        QApplication::processEvents();
    });
    if (DefaultErrorCount() != errors) {
        std::printf("report-%s: the run failed: %s\n", qPrintable(report.name),
                    qPrintable(LastDefaultError()));
        return -1;
    }
    if (report.form->gbResult->title().isEmpty()) {
        std::printf("report-%s: the run wrote no summary\n", qPrintable(report.name));
        return -1;
    }
    return elapsed;
}

// Ratio of the form's run to the shell's, or a negative number when either failed.
double measure(Report &report)
{
    const double firstRun = formSeconds(report); // also warms the file cache for both sides
    if (firstRun < 0)
        return -1;
    const QString sql = SybaseToSqliteRewriter::rewrite(report.sql());
    std::vector<QStringList> cells;
    const int expected = sqliteRows(sql, report.compareCells ? &cells : nullptr);
    const TVirtualTreeAdapter &grid = *report.form->FResultAdapter;
    const int rows = grid.RowCount();
    if (expected < 0 || rows != expected) {
        std::printf("report-%s: the form shows %d rows, the statement gives %d\n", qPrintable(report.name),
                    rows, expected);
        return -1;
    }
    if (report.compareCells) {
        std::vector<QStringList> shown;
        for (int row = 0; row < rows; ++row)
            shown.push_back({grid.GetCell(1, row), grid.GetCell(2, row)});
        // Rows of equal count may come in either order.
        std::sort(shown.begin(), shown.end());
        std::sort(cells.begin(), cells.end());
        if (shown != cells) {
            std::printf("report-%s: the form shows other rows than the statement copied here\n",
                        qPrintable(report.name));
            return -1;
        }
    }
    if (qEnvironmentVariableIsSet("KOV_BENCH_SQL"))
        std::printf("report-%s statement:\n%s\n", qPrintable(report.name), qPrintable(sql));
    // A slow run has warmed the file cache enough; a fast one gets the shell warmed as well.
    const bool slow = firstRun > kSlowRunSeconds;
    if (!slow && shellSeconds(sql) < 0) {
        std::printf("report-%s: the sqlite3 shell failed\n", qPrintable(report.name));
        return -1;
    }
    const int rounds = firstRun > kVerySlowRunSeconds ? 1 : slow ? 2 : 3;
    double shell = 1e30, form = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const double s = shellSeconds(sql);
        const double f = formSeconds(report);
        if (s < 0 || f < 0)
            return -1;
        shell = std::min(shell, s);
        form = std::min(form, f);
    }
    std::printf("report-%s rows=%d sqlite3=%.3fs form=%.3fs (best of %d)\n", qPrintable(report.name), rows,
                shell, form, rounds);
    return form / shell;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    const reportbench::ModalCloser closer;

    std::vector<Report> reports = reportbench::selectedReports();
    double worst = 0;
    QStringList failed;
    for (Report &report : reports) {
        const double ratio = measure(report);
        if (ratio < 0) {
            failed << report.name;
            continue;
        }
        std::printf("report-%s ratio=%.2f\n", qPrintable(report.name), ratio);
        std::fflush(stdout);
        worst = std::max(worst, ratio);
        report.form.reset(); // its result can be large: free it before the next report
    }
    if (!failed.isEmpty()) {
        std::printf("reports failed: %s\n", qPrintable(failed.join(QStringLiteral(", "))));
        return 1;
    }
    std::printf("reports ratio=%.2f target=%g\n", worst, kTarget);
    return 0;
}
