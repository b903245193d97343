// grid-fill: filling a grid with 1,000,000 rows of four cells the way a binder does (AddRows, then
// SetCell row after row inside one update) against copying the same texts into a std::vector.
#include "foundation/uVirtualTreeHelper.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rows = 1000000;
    const int cols = 4;
    // All texts are built before timing, row-major, four per row, so both timed sides copy the
    // same prebuilt strings and neither pays for formatting. Cell (r, c) sits at r * cols + c, so
    // row 2, column 3 is index 11.
    std::vector<QString> texts;
    texts.reserve(size_t(rows) * cols);
    for (int r = 0; r < rows; ++r) {
        texts.push_back(QString::number(r + 1));
        texts.push_back(QStringLiteral("读者%1").arg(r % 5000));
        texts.push_back(QString::number(r % 977));
        texts.push_back(QStringLiteral("%1%").arg(r % 100));
    }

    double bestCopy = 1e9, bestFill = 1e9;
    for (int round = 0; round < 3; ++round) {
        {
            QElapsedTimer t;
            t.start();
            // The copy walks in the same order as the fill, and reserve rules out growth. Copying
            // a QString shares its data, so this reference is close to the bare per-cell cost.
            std::vector<QString> copy;
            copy.reserve(texts.size());
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    copy.push_back(texts[size_t(r) * cols + size_t(c)]);
            bestCopy = std::min(bestCopy, t.nsecsElapsed() / 1e9);
        }
        {
            // A new tree is made each round, and its columns are added before the clock starts, so
            // only the binder's steps are timed.
            VirtualStringTree tree;
            TVirtualTreeAdapter adapter(&tree, true);
            adapter.BeginUpdate();
            for (int c = 0; c < cols; ++c)
                adapter.AddColumn(QStringLiteral("列%1").arg(c), 80, true);
            adapter.EndUpdate();
            QElapsedTimer t;
            t.start();
            // Clear, AddRows and every SetCell run inside one update, and the timing includes
            // EndUpdate's own work. The tree is destroyed after the clock is read, so its teardown
            // is not counted.
            adapter.BeginUpdate();
            adapter.Clear();
            adapter.AddRows(rows);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    adapter.SetCell(c, r, texts[size_t(r) * cols + size_t(c)]);
            adapter.EndUpdate();
            bestFill = std::min(bestFill, t.nsecsElapsed() / 1e9);
        }
    }
    std::printf("fill %.3f s, vector copy %.3f s\n", bestFill, bestCopy);
    std::printf("grid-fill ratio=%.2f target=3\n", bestFill / bestCopy);
    return 0;
}
