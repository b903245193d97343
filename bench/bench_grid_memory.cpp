// grid-memory: resident memory that a shown grid of 1,000,000 rows of four short cells costs.
#include "foundation/uVirtualTreeHelper.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

// The second field of /proc/self/statm is resident pages, and multiplying by the page size gives
// bytes. For example, 51200 pages × 4096 = 200 MB. Returns 0 when the file cannot be read.
double residentMB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rows = 1000000;
    VirtualStringTree tree;
    tree.resize(800, 600);
    TVirtualTreeAdapter adapter(&tree, true);
    adapter.BeginUpdate();
    adapter.AddColumn(QStringLiteral("序号"), 60, true);
    adapter.AddColumn(QStringLiteral("读者"), 120, true);
    adapter.AddColumn(QStringLiteral("册数"), 60, true);
    adapter.AddColumn(QStringLiteral("比例"), 80, true);
    adapter.EndUpdate();
    // The tree is shown and its events processed before the baseline, so the widget's own
    // allocations count in before, not in the difference.
    tree.show();
    app.processEvents();
    // Handing freed heap back to the system first makes the resident size track live memory rather
    // than allocator free lists.
    malloc_trim(0);
    const double before = residentMB();

    // As a binder fills it: a fresh text per cell, row after row.
    adapter.BeginUpdate();
    adapter.Clear();
    adapter.AddRows(rows);
    for (int r = 0; r < rows; ++r) {
        adapter.SetCell(0, r, QString::number(r + 1));
        adapter.SetCell(1, r, QStringLiteral("读者%1").arg(r));
        adapter.SetCell(2, r, QString::number(r % 977));
        adapter.SetCell(3, r, QStringLiteral("%1.%2%").arg(r % 100).arg(r % 7));
    }
    adapter.EndUpdate();
    // Several passes let pending layout and paint events run, so memory for the rows on screen is
    // included.
    for (int i = 0; i < 5; ++i)
        app.processEvents();
    malloc_trim(0);
    const double after = residentMB();
    std::printf("resident before %.1f MB, after %.1f MB, row storage %.1f MB\n", before, after,
                double(tree.storageBytes()) / (1024.0 * 1024.0));
    // The grid's cost is the growth in resident size; storageBytes is printed beside it as the
    // tree's own count.
    std::printf("grid-memory MB=%.1f target=400\n", after - before);
    return 0;
}
