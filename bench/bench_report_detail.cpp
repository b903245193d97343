// The reader detail of every reader on the bench database: the form's run against OpenQuery alone.

#include "ReportBench.h"
#include "platform/EventGuard.h"
#include "reports/ufrmAllReaders.h"

#include <QPushButton>

using Bench = reportbench::Exposed<TfrmAllReaders>;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    Bench form;
    form.show(); // fills the three check-lists; none is ticked, so every reader is listed
    const QString sql = Bench::SqlText(TfrmAllReaders::DetailSqlLines(QString(), QString(), QString()));
    const int errors = DefaultErrorCount();
    const int status = reportbench::compare(
        "report-detail", form, sql,
        [&] {
            form.btnDetail->click();
            return form.RowCount();
        },
        3);
    if (DefaultErrorCount() != errors) {
        std::printf("report-detail: the run failed: %s\n", qPrintable(LastDefaultError()));
        return 1;
    }
    return status;
}
