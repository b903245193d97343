// export-memory: the memory that exporting the whole loan history of the `bench` demo database (every
// date, about five million rows) adds at its peak, against the size of the clipboard text in UTF-16
// bytes; and the memory the process holds once the export is over, against what it held before.

#include "Answerer.h"
#include "ReportBench.h"
#include "platform/EventGuard.h"
#include "reports/ufrmLoanHistory.h"

#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

using Bench = reportbench::Exposed<TfrmLoanHistory>;

namespace
{

constexpr double kTarget = 2.0;
constexpr double kAfterTolerance = 0.10;

// A field of /proc/self/status in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// From here on VmHWM is the peak since this call.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// UTF-16 bytes of the export's text: a line of captions and a line per row, each visible cell
// followed by a tab, each line by CR LF.
qint64 clipboardTextBytes(VirtualStringTree *grid)
{
    qint64 chars = 0;
    std::vector<int> shown;
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (grid->columnVisible(c)) {
            shown.push_back(c);
            chars += grid->columnCaption(c).size() + 1;
        }
    }
    chars += 2;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const VirtualNode *node = grid->nodeAt(r);
        for (int c : shown)
            chars += grid->cellView(node, c).size() + 1;
        chars += 2;
    }
    return chars * 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!reportbench::pointAtBenchDatabase())
        return 1;
    QTemporaryDir dir;
    Bench form;
    form.resize(1200, 800);
    form.show();
    QApplication::processEvents();
    form.deBeginDate->setDate(QDate(1990, 1, 1));
    form.deEndDate->setDate(QDate(2099, 12, 31));
    const int errors = DefaultErrorCount();
    {
        const reportbench::ModalCloser closer;
        form.btnLoan->click();
        QApplication::processEvents();
    }
    if (DefaultErrorCount() != errors) {
        std::printf("export-memory: the run failed: %s\n", qPrintable(LastDefaultError()));
        return 1;
    }
    const qint64 textBytes = clipboardTextBytes(form.vst1);

    const qint64 before = statusBytes("VmRSS:");
    resetPeak();
    bool saved = false;
    {
        Answerer answerer(dir.filePath(QStringLiteral("history.xls")));
        saved = ExportVSTToExcel(form.vst1, form.Caption());
    }
    const qint64 peak = statusBytes("VmHWM:");
    QApplication::processEvents();
    const qint64 after = statusBytes("VmRSS:");
    if (!saved) {
        std::printf("export-memory: the export failed: %s\n", qPrintable(LastDefaultError()));
        return 1;
    }
    const double mb = 1024.0 * 1024.0;
    std::printf("export-memory rows=%d text=%.0fMB before=%.0fMB peak=%.0fMB after=%.0fMB\n", form.RowCount(),
                double(textBytes) / mb, double(before) / mb, double(peak) / mb, double(after) / mb);
    const double afterRatio = double(after) / double(before);
    std::printf("export-memory after/before=%.2f (within %.0f%%: %s)\n", afterRatio, kAfterTolerance * 100,
                afterRatio <= 1 + kAfterTolerance ? "yes" : "no");
    std::printf("export-memory ratio=%.2f target=%g\n", double(peak - before) / double(textBytes), kTarget);
    return afterRatio <= 1 + kAfterTolerance ? 0 : 1;
}
