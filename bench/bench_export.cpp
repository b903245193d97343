// export: exporting 65,536 rows of five columns, against soffice converting a tab-separated file of
// the same rows to .xls on its own. The dialogs are answered as a user would answer them.
#include "Answerer.h"
#include "foundation/uVirtualTreeHelper.h"
#include "platform/SpreadsheetRunner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// CPU seconds of this process and of its finished children (soffice) so far: less sensitive to other
// load on the machine than the wall clock, printed beside it.
double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rows = 65536;
    QTemporaryDir dir;
    VirtualStringTree tree;
    TVirtualTreeAdapter adapter(&tree, true);
    const QStringList captions{QStringLiteral("排名"), QStringLiteral("证号"), QStringLiteral("姓名"),
                               QStringLiteral("册数"), QStringLiteral("比例")};
    adapter.BeginUpdate();
    for (const QString &c : captions)
        adapter.AddColumn(c, 80, true);
    adapter.AddRows(rows);
    QString tsv;
    for (const QString &c : captions)
        tsv += c + QLatin1Char('\t');
    tsv += QStringLiteral("\r\n");
    for (int r = 0; r < rows; ++r) {
        const QStringList cells{QString::number(r + 1), QStringLiteral("%1").arg(r * 7, 8, 10, QLatin1Char('0')),
                                QStringLiteral("读者%1").arg(r), QString::number(r % 97),
                                QStringLiteral("%1.%2%").arg(r % 100).arg(r % 10)};
        for (int c = 0; c < cells.size(); ++c) {
            adapter.SetCell(c, r, cells[c]);
            tsv += cells[c] + QLatin1Char('\t');
        }
        tsv += QStringLiteral("\r\n");
    }
    adapter.EndUpdate();

    // The reference: soffice alone turning the same rows, as tab-separated text, into .xls.
    const QString tsvPath = dir.filePath(QStringLiteral("rows.tsv"));
    {
        QFile f(tsvPath);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(tsv.toUtf8());
    }
    // One small conversion first, so that neither measurement pays for loading soffice from disk;
    // then each side twice, taking the better time of each.
    {
        const QString warm = dir.filePath(QStringLiteral("warm.tsv"));
        QFile f(warm);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("a\t1\r\n");
        f.close();
        SpreadsheetRunner::convert(warm, QStringLiteral("xls:MS Excel 97"), dir.filePath(QStringLiteral("warm.xls")),
                                   QStringLiteral("Text - txt - csv (StarCalc):9,34,76,1"));
    }
    double reference = 1e9, exported = 1e9, referenceCpu = 1e9, exportedCpu = 1e9;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer t;
        double cpu = cpuSeconds();
        t.start();
        SpreadsheetRunner::convert(tsvPath, QStringLiteral("xls:MS Excel 97"),
                                   dir.filePath(QStringLiteral("reference.xls")),
                                   QStringLiteral("Text - txt - csv (StarCalc):9,34,76,1"));
        reference = std::min(reference, t.nsecsElapsed() / 1e9);
        referenceCpu = std::min(referenceCpu, cpuSeconds() - cpu);

        Answerer answerer(dir.filePath(QStringLiteral("export%1.xls").arg(round)));
        cpu = cpuSeconds();
        t.restart();
        const bool saved = ExportVSTToExcel(&tree, QStringLiteral("导出"));
        exported = std::min(exported, t.nsecsElapsed() / 1e9);
        exportedCpu = std::min(exportedCpu, cpuSeconds() - cpu);
        if (!saved) {
            std::printf("export failed\n");
            return 1;
        }
    }
    std::printf("export %.2f s (cpu %.2f s), soffice alone %.2f s (cpu %.2f s), cpu ratio %.2f\n", exported,
                exportedCpu, reference, referenceCpu, exportedCpu / referenceCpu);
    std::printf("export ratio=%.2f target=1.5\n", exported / reference);
    return 0;
}
