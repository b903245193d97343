// Fetching 1,000,000 rows of five columns through OpenQuery, against the sqlite3 shell printing the
// same rows to /dev/null, both measured here; and the resident memory that holding the result costs.
#include "FetchDatabase.h"
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

using fetchbench::kRows;
using fetchbench::kSelect;
using fetchbench::makeDatabase;

// Reads VmRSS from /proc/self/status and returns it in MB, since the status file gives kB. It
// returns 0 when the file cannot be read or the line is missing. For example, "VmRSS:   204800 kB"
// becomes "204800 kB" after mid(6); its first token is 204800, and 204800 / 1024 = 200.0.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The clock starts before the process, so the shell's launch is counted along with its query.
// Output goes to the null device, so no pipe or terminal slows it. Returns -1 when the shell does
// not finish or exits nonzero.
double shellSeconds(const QString &file)
{
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("sqlite3"), {file, QString::fromLatin1(kSelect)});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fetch.db"));
    if (!makeDatabase(file))
        return 1;

    // The data source and the settings file under the program folder point OpenQuery at the
    // generated file.
    testsupport::PrivateOdbc odbc;
    odbc.addSqliteDataSource(QStringLiteral("KovBench"), file);
    SetProgramFolder(dir.path());
    IniFile config(ConfigFilePath());
    config.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    config.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovBench"));
    config.save();

    // Warm both paths once (file cache, driver loading), then keep the best of five runs each: the machine
    // may be busy with other work.
    shellSeconds(file);
    // Ten rows are enough to load the driver and open the connection without paying for a full
    // fetch.
    OpenQuery(QString::fromLatin1("select id, name, qty, price, at from loans where id < 10"));
    double shellBest = 1e9, fetchBest = 1e9, heldMB = 0, grownMB = 0;
    int records = 0;
    for (int run = 0; run < 5; ++run) {
        const double shell = shellSeconds(file);
        if (shell < 0) {
            std::fprintf(stderr, "bench fetch: the sqlite3 shell failed\n");
            return 1;
        }
        shellBest = std::min(shellBest, shell);

        // The previous run's result is a loop local that is gone by now. So the difference
        // measures one held result, and grownMB keeps the largest such difference over the runs.
        const double before = residentMegabytes();
        QElapsedTimer clock;
        clock.start();
        auto result = OpenQuery(QString::fromLatin1(kSelect));
        fetchBest = std::min(fetchBest, clock.nsecsElapsed() / 1e9);
        records = result->recordCount();
        heldMB = residentMegabytes();
        grownMB = std::max(grownMB, heldMB - before);
    }
    // Only the last run's count is checked; every run reads the same table.
    if (records != kRows) {
        std::fprintf(stderr, "bench fetch: %d records instead of %d\n", records, kRows);
        return 1;
    }
    std::printf("rows=%d sqlite3 shell=%.3fs OpenQuery=%.3fs\n", records, shellBest, fetchBest);
    std::printf("resident while holding the result=%.1f MB target<=250\n", heldMB);
    std::printf("MB=%.1f\n", grownMB);
    // The ratio and the targets are printed for reading only; the exit status depends on neither.
    std::printf("fetch ratio=%.2f target=3\n", fetchBest / shellBest);
    return 0;
}
