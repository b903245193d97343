// grid-sort: a header click that sorts 1,000,000 numeric rows of a shown grid.
#include "foundation/uVirtualTreeHelper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rows = 1000000;
    VirtualStringTree tree;
    tree.resize(800, 600);
    TVirtualTreeAdapter adapter(&tree, true);
    adapter.BeginUpdate();
    adapter.AddColumn(QStringLiteral("序号"), 60, true);
    adapter.AddColumn(QStringLiteral("数量"), 80, true);
    adapter.EndUpdate();
    // The fixed seed gives every run the same values, so each run sorts the same data.
    QRandomGenerator random(42);
    adapter.BeginUpdate();
    adapter.AddRows(rows);
    for (int r = 0; r < rows; ++r) {
        adapter.SetCell(0, r, QString::number(r + 1));
        const quint32 v = random.bounded(100000000u);
        // Every fourth row (r = 0, 4, 8, …) gets a decimal text, so the sort compares decimals
        // with integers. For example, v = 12345 gives "123.45" and v = 777 gives "7.77".
        adapter.SetCell(1, r, (r % 4 == 0) ? QStringLiteral("%1.%2").arg(v / 100).arg(v % 100) : QString::number(v));
    }
    adapter.EndUpdate();
    tree.show();
    // If the window is never exposed, the program exits with status 1 before any click is timed.
    if (!QTest::qWaitForWindowExposed(&tree))
        return 1;
    app.processEvents();

    QHeaderView *h = tree.header();
    // This is the centre of column 1's header section, in the header viewport's coordinates.
    const QPoint at(h->sectionViewportPosition(1) + h->sectionSize(1) / 2, h->height() / 2);
    double worst = 0;
    // The first click sorts one way and the second reverses it; only the slower click counts.
    for (int click = 0; click < 2; ++click) {
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        app.processEvents();
        worst = std::max(worst, t.nsecsElapsed() / 1e9);
        // The first row's cell in column 1 shows whether the click reordered the rows.
        std::printf("click %d: %s, first row %s\n", click + 1,
                    tree.sortDirection() == Qt::DescendingOrder ? "descending" : "ascending",
                    qPrintable(adapter.GetCell(1, 0)));
    }
    std::printf("grid-sort seconds=%.3f target=1\n", worst);
    return 0;
}
