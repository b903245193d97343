#pragma once

// Shared by the report benchmarks: points the program at the `bench` demo database the way
// scripts/demo-env does (it makes the database when it is missing), shows a form offscreen, and
// times a form's run against OpenQuery alone on the same statement.

#include "foundation/ADOHelper.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace reportbench
{

// A report form with what a benchmark reads of it: its row count, and the frame's protected helpers
// that build the statement text it sends.
template <typename Form>
class Exposed : public Form
{
public:
    using Form::Form;
    using Form::BeginBound;
    using Form::EndBound;
    using Form::QuotedStr;
    using Form::SqlText;
    int RowCount() const { return this->FResultAdapter->RowCount(); }
};

// Sources scripts/demo-env for the bench size and takes over the ODBC ini files it exports.
// KOV_SOURCE_DIR and KOV_BINARY_DIR come from scripts/bench.
inline bool pointAtBenchDatabase()
{
    const QString root = qEnvironmentVariable("KOV_SOURCE_DIR");
    const QString build = qEnvironmentVariable("KOV_BINARY_DIR");
    if (root.isEmpty() || build.isEmpty()) {
        std::fprintf(stderr, "run through scripts/bench (KOV_SOURCE_DIR and KOV_BINARY_DIR are not set)\n");
        return false;
    }
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("source \"$0/scripts/demo-env\" \"$1\" bench >&2 && printf '%s\\n%s\\n' "
                                "\"$ODBCSYSINI\" \"$ODBCINI\""),
                 root, build});
    // Making the bench database the first time takes up to two minutes.
    if (!shell.waitForFinished(10 * 60 * 1000) || shell.exitCode() != 0) {
        std::fprintf(stderr, "scripts/demo-env failed\n");
        return false;
    }
    const QStringList lines = QString::fromLocal8Bit(shell.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() < 2 || !QFile::exists(build + QStringLiteral("/demo/library-bench.sqlite"))) {
        std::fprintf(stderr, "no bench database in %s/demo\n", qPrintable(build));
        return false;
    }
    qputenv("ODBCSYSINI", lines[0].toLocal8Bit());
    qputenv("ODBCINI", lines[1].toLocal8Bit());
    SetProgramFolder(build + QLatin1Char('/'));
    return true;
}

// A failed run shows its error in a modal box; this closes such boxes while it lives, so that a
// benchmark reports instead of waiting.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        m_timer.start(200);
    }

private:
    QTimer m_timer;
};

inline double seconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Times OpenQuery alone and the form's run (click to summary, then one pass of the event loop so
// that the grid is painted), alternately, and prints the best of each and their ratio.
inline int compare(const char *name, QWidget &form, const QString &sql, const std::function<int()> &run,
                   int rounds = 2)
{
    const ModalCloser closer;
    form.resize(1200, 800);
    form.show();
    QApplication::processEvents();
    int records = 0;
    OpenQuery(sql); // warms the file cache, so that neither side pays for the first read
    double fetch = 1e30, bound = 1e30;
    int rows = 0;
    for (int i = 0; i < rounds; ++i) {
        fetch = std::min(fetch, seconds([&] { records = OpenQuery(sql)->recordCount(); }));
        bound = std::min(bound, seconds([&] {
                             rows = run();
                             QApplication::processEvents();
                         }));
    }
    std::printf("%s rows=%d records=%d fetch=%.3fs bound=%.3fs\n", name, rows, records, fetch, bound);
    if (rows != records) {
        std::printf("%s: the form bound %d rows, the statement gives %d\n", name, rows, records);
        return 1;
    }
    std::printf("%s ratio=%.2f target=1.5\n", name, bound / fetch);
    return 0;
}

} // namespace reportbench
