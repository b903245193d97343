#pragma once

#include <QTreeView>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <vector>

// The result grids and check-lists: a flat tree grid, a QTreeView over a model of rows that
// the program owns (row record, check box and check state), rows addressed by position in O(1),
// a stable sort of its own, movable and hideable header sections. Rows have no children.
//
// Row records are owned here; the adapter (foundation/uVirtualTreeHelper.h) reads and writes them.
// A node handle stays valid until Clear() or the tree's destruction, and keeps naming the same row
// record when a sort moves it.
class VirtualNode;

class VirtualStringTree : public QTreeView
{
    Q_OBJECT
public:
    // Cells a row can hold: indexes 0 to CellCount - 1.
    static constexpr int CellCount = 51;

    explicit VirtualStringTree(QWidget *parent = nullptr);
    ~VirtualStringTree() override;

    // Columns, in the order they were added (their index), whatever their place on screen.
    int columnCount() const;
    void clearColumns(); // also forgets the sort column; the direction stays
    int addColumn(const QString &caption, int width, bool visible);
    QString columnCaption(int column) const;
    void setColumnCaption(int column, const QString &caption);
    bool columnVisible(int column) const;
    void setColumnVisible(int column, bool visible);
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    // The column's place on screen (0 = leftmost), and moving it there as a drag would.
    int columnPosition(int column) const;
    void moveColumn(int column, int position);

    // Rows in present order.
    int rowCount() const;
    void addRows(int count);
    // Room for rows in all, so that rows added in steps are not copied as the list grows.
    void reserveRows(int rows);
    void clearRows();
    VirtualNode *nodeAt(int row) const; // nullptr outside 0..rowCount()-1
    int rowOf(const VirtualNode *node) const;
    QString cellText(const VirtualNode *node, int column) const; // empty outside 0..50
    void setCellText(VirtualNode *node, int column, const QString &text);
    // A view of the stored text without a copy; valid until the next change of any cell or row.
    QStringView cellView(const VirtualNode *node, int column) const;
    // The texts of one column for every row, in present order.
    std::vector<QString> columnTexts(int column) const;
    // Calls visit(row, text) once for every row with the text of one column, in the order the row
    // records lie in memory rather than in row order: after a sort that is several times faster for
    // a big grid. The views are valid until the next change of any cell or row.
    void visitColumn(int column, const std::function<void(int row, QStringView text)> &visit) const;

    // Check boxes: a node shows a two-state box once it has been given one.
    void setCheckBox(VirtualNode *node, bool hasCheckBox);
    bool hasCheckBox(const VirtualNode *node) const;
    Qt::CheckState checkState(const VirtualNode *node) const;
    void setCheckState(VirtualNode *node, Qt::CheckState state);

    // Repaint suspension; calls nest. While an update is open the view keeps showing the rows it
    // had; the last endUpdate() publishes every change at once.
    void beginUpdate();
    void endUpdate();
    bool updating() const;

    // Sorting: the header's sort column and direction, and a stable sort of all rows by a comparer
    // that answers for ascending order (<0: a first, >0: b first, 0: equal).
    int sortColumn() const;
    Qt::SortOrder sortDirection() const;
    void setSortColumn(int column);
    void setSortDirection(Qt::SortOrder order);
    using Comparer = std::function<int(const QString &a, const QString &b)>;
    void sortRows(int column, Qt::SortOrder order, const Comparer &compare);
    // Puts the rows into a new order: order[i] is the present position of the row that goes to
    // position i. Anything but a permutation of 0..rowCount()-1 is refused (returns false).
    bool reorderRows(const std::vector<int> &order);

    // Look: height of a row and of the header, grid lines between cells.
    void setDefaultNodeHeight(int height);
    int defaultNodeHeight() const;
    void setHeaderHeight(int height);
    void setGridLines(bool shown);
    bool gridLines() const;

    // Bytes held by the row records and their texts (for the memory benchmark).
    qint64 storageBytes() const;

signals:
    // A click on a header section, with the column's index (its order of addition) and the button.
    void headerClicked(int column, Qt::MouseButton button);

protected:
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void publishColumns();
    void onSectionClicked(int logicalIndex);

    struct Impl;
    std::unique_ptr<Impl> d;
};
