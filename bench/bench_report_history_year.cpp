// report-history-year: a year of loan history on the `bench` demo database, from the click to the
// summary, against the sqlite3 shell printing the same statement (rewritten into SQLite's dialect as
// the program rewrites it) on an untuned copy of the database: the indexes as the schema had them
// before the covering ones, and the shell's default settings. Both files are read into the file cache
// first, so that neither side pays for the disk.

#include "ReportBench.h"
#include "platform/EventGuard.h"
#include "platform/SybaseToSqliteRewriter.h"
#include "reports/ufrmLoanHistory.h"

#include <QDateEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>

#include <cstdio>

using Bench = reportbench::Exposed<TfrmLoanHistory>;

namespace
{

constexpr double kTarget = 0.6;

// The indexes that the covering ones replaced.
const char *const kUntunedIndexes = "DROP INDEX C_Loan_DateLoan; DROP INDEX C_Loan_DateRetu; DROP INDEX B_CallNo_CtrlNo;"
                                    "CREATE INDEX C_Loan_DateLoan ON C_Loan (DateLoan);"
                                    "CREATE INDEX C_Loan_DateRetu ON C_Loan (DateRetu);"
                                    "CREATE INDEX B_CallNo_CtrlNo ON B_CallNo (CtrlNo, CallNoLibId);";

bool runShell(const QStringList &arguments, const QString &output = QString())
{
    QProcess shell;
    shell.setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral("sqlite3"), arguments);
    return shell.waitForFinished(-1) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

// The untuned copy, made once beside the bench database and made again when that is newer.
QString untunedCopy(const QString &database)
{
    const QString copy = QFileInfo(database).path() + QStringLiteral("/library-bench-untuned.sqlite");
    if (QFileInfo::exists(copy) && QFileInfo(copy).lastModified() >= QFileInfo(database).lastModified())
        return copy;
    std::fprintf(stderr, "making the untuned copy %s\n", qPrintable(copy));
    QFile::remove(copy);
    if (!QFile::copy(database, copy) || !runShell({copy, QString::fromLatin1(kUntunedIndexes)})) {
        QFile::remove(copy);
        return QString();
    }
    return copy;
}

void readIntoCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(8 << 20, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    const QString database = qEnvironmentVariable("KOV_BINARY_DIR") + QStringLiteral("/demo/library-bench.sqlite");
    const QString untuned = untunedCopy(database);
    if (untuned.isEmpty()) {
        std::printf("report-history-year: cannot make the untuned copy\n");
        return 1;
    }
    const reportbench::ModalCloser closer;

    Bench form;
    form.resize(1200, 800);
    form.show();
    QApplication::processEvents();
    // Last year: the database's loans run up to today, so that year is whole.
    const int year = QDate::currentDate().year() - 1;
    form.deBeginDate->setDate(QDate(year, 1, 1));
    form.deEndDate->setDate(QDate(year, 12, 31));
    const QString sql = SybaseToSqliteRewriter::rewrite(Bench::SqlText(TfrmLoanHistory::SqlLines(
        false, QStringLiteral("%1-01-01 00:00:00").arg(year), QStringLiteral("%1-12-31 23:59:59").arg(year))));

    readIntoCache(untuned);
    const double shell = reportbench::seconds([&] {
        if (!runShell({QStringLiteral("-batch"), untuned, sql}))
            std::printf("report-history-year: the sqlite3 shell failed\n");
    });
    readIntoCache(database);
    const int errors = DefaultErrorCount();
    const double program = reportbench::seconds([&] {
        form.btnLoan->click();
        QApplication::processEvents();
    });
    if (DefaultErrorCount() != errors) {
        std::printf("report-history-year: the run failed: %s\n", qPrintable(LastDefaultError()));
        return 1;
    }
    std::printf("report-history-year rows=%d program=%.2fs sqlite3-untuned=%.2fs summary=%s\n", form.RowCount(),
                program, shell, qPrintable(form.gbResult->title()));
    std::printf("report-history-year ratio=%.2f target=%g\n", program / shell, kTarget);
    return 0;
}
