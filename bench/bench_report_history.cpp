// The loan history of a whole year on the bench database: the form's run against OpenQuery alone.

#include "ReportBench.h"
#include "platform/EventGuard.h"
#include "reports/ufrmLoanHistory.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QPushButton>

using Bench = reportbench::Exposed<TfrmLoanHistory>;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    Bench form;
    form.show();
    // Last year: the database's loans run up to today, so that year is whole.
    const int year = QDate::currentDate().year() - 1;
    form.deBeginDate->setDate(QDate(year, 1, 1));
    form.deEndDate->setDate(QDate(year, 12, 31));
    const QString sql = Bench::SqlText(TfrmLoanHistory::SqlLines(
        false, QStringLiteral("%1-01-01 00:00:00").arg(year), QStringLiteral("%1-12-31 23:59:59").arg(year)));
    const int errors = DefaultErrorCount();
    const int status = reportbench::compare(
        "report-history", form, sql,
        [&] {
            form.btnLoan->click();
            return form.RowCount();
        },
        1); // a year's history takes half a minute to fetch: one round after the warm-up

    if (DefaultErrorCount() != errors) {
        std::printf("report-history: the run failed: %s\n", qPrintable(LastDefaultError()));
        return 1;
    }
    return status;
}
