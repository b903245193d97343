/*
 * Tests the grid adapter's cell storage, its number test and cell comparison, and the sorting
 * driven by header clicks or SortRows, together with the tree view it feeds (column layout,
 * editing, check boxes, look, tooltips and how nodes map to rows). Grid wraps GridFixture with
 * helpers that rebuild columns, read a column in current row order, show the widget and click a
 * header section. Each test builds its own Grid, fills it through the adapter or the fixture's
 * fill, and then checks the adapter, the view's model and the header's sort indicator against each
 * other. Tests that click or hover call show first, because positions come from the laid-out view.
 */
#include "foundation/uVirtualTreeHelper.h"
#include "tests/foundation/GridFixture.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

// A shown grid with its adapter, as a report form has them.
struct Grid : GridFixture
{
    using GridFixture::GridFixture;
    // Replaces every column with n columns, each captioned from its index and given the same
    // width. The third AddColumn argument makes the column visible; hiddenColumnKeepsItsCells
    // shows that false hides it. clearingColumnsForgetsSortColumnKeepsDirection depends on this
    // rebuild dropping the sort column.
    void columns(int n, int width = 80)
    {
        adapter->BeginUpdate();
        tree->clearColumns();
        for (int c = 0; c < n; ++c)
            adapter->AddColumn(QStringLiteral("列%1").arg(c), width, true);
        adapter->EndUpdate();
    }
    // Reads column c from the top row to the bottom in the current row order. After a sort the
    // list therefore shows where the rows ended up, which is what the sort tests compare against.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < adapter->RowCount(); ++r)
            out << adapter->GetCell(c, r);
        return out;
    }
    // Header clicks, visualRect and tooltip events need a laid-out, exposed widget, so every test
    // that uses the mouse calls this first.
    void show()
    {
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    }
    // Clicks the middle of a logical column's header section. sectionViewportPosition follows the
    // section's visual place, so a moved column is still hit. For example, a section at x=160 that
    // is 80 wide is clicked at x=200, half the header's height down.
    void clickHeader(int column, Qt::MouseButton button = Qt::LeftButton)
    {
        QHeaderView *h = tree->header();
        const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), button, Qt::NoModifier, at);
    }
};

// Reduces a comparison result to -1, 0 or 1, because CompareCells is only checked by its sign. For
// example, sign(-7) gives 0 - 1 = -1, and sign(0) gives 0.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

// Every slot builds a fresh Grid, so no rows, columns or sort state carry from one test to the
// next. Each _data slot feeds rows to the test of the same name through QFETCH.
class TestGridAdapter : public QObject
{
    Q_OBJECT

private slots:
    void cellsOutsideTheGridAreEmptyAndIgnored_data();
    void cellsOutsideTheGridAreEmptyAndIgnored();
    void addRowsAppendsEmptyRows();
    void clearKeepsColumns();
    void cellsKeepTheirTextsThroughRewrites();
    void isNumericFollowsTheTable_data();
    void isNumericFollowsTheTable();
    void compareCellsFollowsNumericAndTextRules_data();
    void compareCellsFollowsNumericAndTextRules();
    void compareNeverFailsOnOddNumbers();
    void clicksFlipDirectionStartingDescending();
    void sortIsStableInBothDirections();
    void sortOrdersTextAndNumbersByTheRules_data();
    void sortOrdersTextAndNumbersByTheRules();
    void rightClickAndUnsortableGridLeaveRowsAndArrow();
    void headerClickDuringUpdateIsIgnored();
    void fillAfterSortKeepsAddedOrderAndArrow();
    void clearingColumnsForgetsSortColumnKeepsDirection();
    void hiddenColumnKeepsItsCells();
    void movedColumnKeepsItsIndex();
    void inPlaceEditIsNotKept();
    void checkBoxesAreTwoState();
    void lookIsFixed();
    void cutOffTextShowsTooltip();
    void doubleClickOnDividerFitsColumn();
    void nodesFollowTheirRowsThroughSort();
    void sortAgreesWithCompareCellsOnMixedColumns();
};

// Columns 0 to 50 can be written whatever number of columns is shown, since
// addRowsAppendsEmptyRows writes column 50 of a two-column grid. Column 51 is therefore the first
// column outside. Negative indices, a row equal to RowCount and any cell of an empty grid are
// outside as well.
void TestGridAdapter::cellsOutsideTheGridAreEmptyAndIgnored_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("column 51") << 2 << 51 << 0;
    QTest::newRow("column -1") << 2 << -1 << 0;
    QTest::newRow("row RowCount") << 2 << 0 << 2;
    QTest::newRow("row -1") << 2 << 0 << -1;
    QTest::newRow("empty grid") << 0 << 0 << 0;
}

// A write outside the grid must change nothing: the read at that spot is empty, the row count
// stays the same, and every in-range cell keeps its text.
void TestGridAdapter::cellsOutsideTheGridAreEmptyAndIgnored()
{
    QFETCH(int, rows);
    QFETCH(int, col);
    QFETCH(int, row);
    Grid g;
    g.columns(3);
    g.adapter->AddRows(rows);
    for (int r = 0; r < rows; ++r)
        g.adapter->SetCell(0, r, QStringLiteral("x"));
    // The written text is not empty, so an empty read afterwards shows that the write was dropped
    // and not stored.
    g.adapter->SetCell(col, row, QStringLiteral("written"));
    QCOMPARE(g.adapter->GetCell(col, row), QString());
    QCOMPARE(g.adapter->RowCount(), rows);
    // Checks all 51 addressable columns of every row, so a stray write into a neighbouring cell
    // would also be caught.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c <= 50; ++c)
            QCOMPARE(g.adapter->GetCell(c, r), c == 0 ? QStringLiteral("x") : QString());
    // NodeOfRow gives null exactly when the row is outside 0..rows-1. In the column-only cases,
    // row 0 of a two-row grid still has a node.
    QCOMPARE(g.adapter->NodeOfRow(row) == nullptr, row < 0 || row >= rows);
}

// AddRows(0) adds nothing, and each later call appends empty rows after the existing ones without
// touching their cells.
void TestGridAdapter::addRowsAppendsEmptyRows()
{
    Grid g;
    g.columns(2);
    g.adapter->AddRows(0);
    QCOMPARE(g.adapter->RowCount(), 0);
    g.adapter->AddRows(2);
    g.adapter->SetCell(0, 0, QStringLiteral("a"));
    g.adapter->SetCell(50, 1, QStringLiteral("b"));
    g.adapter->AddRows(3);
    QCOMPARE(g.adapter->RowCount(), 5);
    QCOMPARE(g.adapter->GetCell(0, 0), QStringLiteral("a"));
    QCOMPARE(g.adapter->GetCell(50, 1), QStringLiteral("b"));
    for (int r = 2; r < 5; ++r)
        for (int c = 0; c <= 50; ++c)
            QVERIFY(g.adapter->GetCell(c, r).isEmpty());
    // The view's model reports the same five rows, so rows added through the adapter reach the
    // view.
    QCOMPARE(g.tree->model()->rowCount(), 5);
}

// Clear drops the rows only; the column count and the captions built by columns() stay.
void TestGridAdapter::clearKeepsColumns()
{
    Grid g;
    g.columns(4);
    g.fill({{QStringLiteral("1")}, {QStringLiteral("2")}});
    g.adapter->Clear();
    QCOMPARE(g.adapter->RowCount(), 0);
    QCOMPARE(g.tree->model()->rowCount(), 0);
    QCOMPARE(g.tree->columnCount(), 4);
    QCOMPARE(g.tree->columnCaption(3), QStringLiteral("列3"));
}

void TestGridAdapter::cellsKeepTheirTextsThroughRewrites()
{
    // Rows rewritten out of order, to other lengths, emptied and refilled: every cell keeps the
    // last text written to it (this also runs the storage's compaction).
    Grid g;
    g.columns(4);
    // Two hundred thousand rows; the first fill runs inside one BeginUpdate/EndUpdate pair, and
    // the later rewrites run outside it, one SetCell per row.
    const int n = 200000;
    g.adapter->BeginUpdate();
    g.adapter->AddRows(n);
    for (int r = 0; r < n; ++r) {
        g.adapter->SetCell(0, r, QString::number(r));
        g.adapter->SetCell(2, r, QStringLiteral("名称%1").arg(r));
    }
    g.adapter->EndUpdate();
    // Column 3 is written for the first time after the update ends. Its texts repeat every 100
    // rows, for example row 250 gets "50%".
    for (int r = 0; r < n; ++r)
        g.adapter->SetCell(3, r, QStringLiteral("%1%").arg(r % 100));
    // Every even row of column 2 is overwritten with text shorter than what it held.
    for (int r = 0; r < n; r += 2)
        g.adapter->SetCell(2, r, QStringLiteral("x"));
    // Rows 1, 4, 7 and so on (r % 3 == 1) have column 0 emptied, which leaves the other columns of
    // those rows alone.
    for (int r = 1; r < n; r += 3)
        g.adapter->SetCell(0, r, QString());
    // One very long text goes into the last addressable column of a single row; it is read back in
    // full at the end.
    g.adapter->SetCell(50, 7, QString(70000, QLatin1Char('L')));
    // Expected values, traced for row 4: column 0 is empty because 4 % 3 == 1, column 2 is "x"
    // because 4 is even, and column 3 is "4%". Row 5 keeps "5", "名称5" and "5%".
    for (int r = 0; r < n; ++r) {
        QCOMPARE(g.adapter->GetCell(0, r), r % 3 == 1 ? QString() : QString::number(r));
        QCOMPARE(g.adapter->GetCell(1, r), QString());
        QCOMPARE(g.adapter->GetCell(2, r), r % 2 == 0 ? QStringLiteral("x") : QStringLiteral("名称%1").arg(r));
        QCOMPARE(g.adapter->GetCell(3, r), QStringLiteral("%1%").arg(r % 100));
    }
    QCOMPARE(g.adapter->GetCell(50, 7), QString(70000, QLatin1Char('L')));
    // The model shows the adapter's text for row 5, column 2, so the view and the adapter read the
    // same storage after the rewrites.
    QCOMPARE(g.tree->model()->index(5, 2).data().toString(), QStringLiteral("名称5"));
}

// By this table, IsNumeric accepts only ASCII digits with at most one point that has digits on
// both sides. It rejects signs, blanks, exponents, a percent sign and full-width digits, and it
// sets no limit on length (40 nines pass).
void TestGridAdapter::isNumericFollowsTheTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::newRow("12") << "12" << true;
    QTest::newRow("007") << "007" << true;
    QTest::newRow("3.25") << "3.25" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow(".5") << ".5" << false;
    QTest::newRow("5.") << "5." << false;
    QTest::newRow("1.2.3") << "1.2.3" << false;
    QTest::newRow("-3") << "-3" << false;
    QTest::newRow("+3") << "+3" << false;
    QTest::newRow("blank before") << " 3" << false;
    QTest::newRow("blank after") << "3 " << false;
    QTest::newRow("1e5") << "1e5" << false;
    QTest::newRow("12%") << "12%" << false;
    QTest::newRow("full-width") << QStringLiteral("１２") << false;
    QTest::newRow("point alone") << "." << false;
    QTest::newRow("40 digits") << QString(40, QLatin1Char('9')) << true;
}

void TestGridAdapter::isNumericFollowsTheTable()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(TVirtualTreeAdapter::IsNumeric(text), numeric);
}

// By this table, two numbers are equal when they differ by at most 0.5, and the difference is
// worked out exactly on the digit strings. So 3 and 3.5 are equal but 3 and 3.51 are not, and a
// 30-digit value plus .5 equals the value itself. If either side is not a number, both are
// compared as text, with only ASCII letters folded to upper case and everything else by character
// code.
void TestGridAdapter::compareCellsFollowsNumericAndTextRules_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("2.5 equals 2") << "2.5" << "2" << 0;
    QTest::newRow("1.2 equals 1.6") << "1.2" << "1.6" << 0;
    QTest::newRow("2.6 after 2") << "2.6" << "2" << 1;
    // The difference is exactly 1, more than 0.5, so 1.5 sorts after 0.5.
    QTest::newRow("1.5 after 0.5: 1 rounds to 1") << "1.5" << "0.5" << 1;
    QTest::newRow("0.5 apart is equal") << "3" << "3.5" << 0;
    QTest::newRow("0.51 apart is not") << "3" << "3.51" << -1;
    QTest::newRow("leading zeros") << "007" << "7" << 0;
    QTest::newRow("beyond 32 bits") << "1" << "3000000001" << -1;
    // Both values are beyond 64 bits and differ by 2, so the comparison must work on the digits
    // and not on a machine integer.
    QTest::newRow("beyond 64 bits") << "18446744073709551617" << "18446744073709551615" << 1;
    QTest::newRow("huge half apart") << (QString(30, QLatin1Char('9')) + ".5") << QString(30, QLatin1Char('9')) << 0;
    QTest::newRow("huge 0.6 apart") << (QString(30, QLatin1Char('9')) + ".6") << QString(30, QLatin1Char('9')) << 1;
    // The carry runs through all thirty nines: 10^30 minus 999...9.4 is 0.6, which is more than
    // half.
    QTest::newRow("huge carry") << ("1" + QString(30, QLatin1Char('0'))) << (QString(30, QLatin1Char('9')) + ".4") << 1;
    QTest::newRow("huge carry equal") << ("1" + QString(30, QLatin1Char('0'))) << (QString(30, QLatin1Char('9')) + ".5") << 0;
    QTest::newRow("long fraction") << "0.0000000000000000000001" << "0.6" << -1;
    QTest::newRow("long fraction equal") << "1.0000000000000000000001" << "1.5" << 0;
    // The difference is 0.5 plus a tiny fraction, just past half, so the first value sorts before
    // the second.
    QTest::newRow("long fraction past half") << "1.0000000000000000000001" << "1.5000000000000000000002" << -1;
    // A leading minus and a trailing percent sign keep a cell a number; the percent does not scale it.
    QTest::newRow("9% before 12%") << "9%"
                                   << "12%" << -1;
    QTest::newRow("-10 before -2") << "-10" << "-2" << -1;
    QTest::newRow("-9.90 before -9.20") << "-9.90"
                                        << "-9.20" << -1;
    QTest::newRow("-9.70 equals -9.30") << "-9.70"
                                        << "-9.30" << 0;
    QTest::newRow("-1 before 0") << "-1"
                                 << "0" << -1;
    QTest::newRow("-1 before -0.4") << "-1"
                                    << "-0.4" << -1;
    // The two values are 0.5 apart across zero, which is still within the equal range.
    QTest::newRow("-0.25 equals 0.25") << "-0.25"
                                       << "0.25" << 0;
    QTest::newRow("-0.25 before 0.26") << "-0.25"
                                       << "0.26" << -1;
    QTest::newRow("-0 equals 0") << "-0"
                                 << "0" << 0;
    QTest::newRow("-0.5 equals 0") << "-0.5"
                                   << "0" << 0;
    QTest::newRow("-0.51 before -0") << "-0.51"
                                     << "-0" << -1;
    QTest::newRow("-huge before -smaller huge")
        << ("-2" + QString(30, QLatin1Char('0'))) << ("-1" + QString(30, QLatin1Char('0'))) << -1;
    // Across zero the difference is the sum of both magnitudes: 0.25...01 + 0.25 just passes 0.5.
    QTest::newRow("-long fraction sum past half") << "-0.2500000000000000000001"
                                                  << "0.25" << -1;
    QTest::newRow("-long fraction sum half") << "-0.2500000000000000000000"
                                             << "0.25" << 0;
    QTest::newRow("-long fraction sum carry")
        << ("-0." + QString(25, QLatin1Char('9'))) << "0.0000000000000000000000001" << -1;
    QTest::newRow("-3 before 2") << "-3"
                                 << "2" << -1;
    QTest::newRow("-3 before 12%") << "-3"
                                   << "12%" << -1;
    QTest::newRow("60.00% equals 60") << "60.00%"
                                      << "60" << 0;
    QTest::newRow("-12.5% before 9%") << "-12.5%"
                                      << "9%" << -1;
    QTest::newRow("100.00% after 99.00%") << "100.00%"
                                          << "99.00%" << 1;
    QTest::newRow("huge percent") << ("2" + QString(30, QLatin1Char('0')) + "%") << "9%" << 1;
    // "-" is text, so it is compared by character with "0", and '-' has a lower code than '0'. The
    // same applies to the other text rows below, for example '+' before '-' and ' ' before '4'.
    QTest::newRow("minus alone is text") << "-"
                                         << "0" << -1;
    QTest::newRow("percent alone is text") << "%"
                                           << "0" << -1;
    QTest::newRow("two minus signs are text") << "--3"
                                              << "-2" << -1;
    QTest::newRow("minus after percent is text") << "%-3"
                                                 << "-4" << -1;
    QTest::newRow("percent first is text") << "%3"
                                           << "12" << -1;
    // Two percent signs make "9%%" text, so it is compared with "12%" character by character, and
    // '9' is after '1'.
    QTest::newRow("two percent signs are text") << "9%%"
                                                << "12%" << 1;
    QTest::newRow("plus stays text") << "+3"
                                     << "-4" << -1;
    QTest::newRow("minus point is text") << "-.5"
                                         << "-1" << -1;
    QTest::newRow("minus blank is text") << "- 3"
                                         << "-4" << -1;
    QTest::newRow("empty before 5") << "" << "5" << -1;
    // "9a" is text, so "10" and "9a" are compared by character and '1' comes before '9', whatever
    // their numeric size.
    QTest::newRow("number against text") << "10" << "9a" << -1;
    QTest::newRow("ascii folded") << "abc" << "ABD" << -1;
    QTest::newRow("ascii folded equal") << "Abc" << "aBC" << 0;
    // Folding goes to upper case: 'b' becomes 'B', whose code is below '_', while a lower-case 'b'
    // would sort after it.
    QTest::newRow("b after underscore? no: B before _") << "b" << "_" << -1;
    QTest::newRow("no folding beyond ascii") << QStringLiteral("é") << QStringLiteral("É") << 1;
    QTest::newRow("shorter first") << "AB" << "ABC" << -1;
    QTest::newRow("chinese by code value") << QStringLiteral("阿") << QStringLiteral("啊") << 1;
}

// Checks both argument orders, so each row also tests antisymmetry. Then a two-row sort must
// agree: rows that compare equal keep their fill order, and only a positive result swaps them.
void TestGridAdapter::compareCellsFollowsNumericAndTextRules()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(sign(TVirtualTreeAdapter::CompareCells(a, b)), expected);
    QCOMPARE(sign(TVirtualTreeAdapter::CompareCells(b, a)), -expected);
    // The sort gives the same answer as the comparison.
    Grid g;
    g.columns(1);
    g.fill({{a}, {b}});
    g.adapter->SortRows(0, Qt::AscendingOrder);
    if (expected <= 0)
        QCOMPARE(g.column(0), QStringList({a, b}));
    else
        QCOMPARE(g.column(0), QStringList({b, a}));
}

// Numbers of extreme length or precision: every pair must give opposite signs in the two orders.
void TestGridAdapter::compareNeverFailsOnOddNumbers()
{
    const QStringList odd{QStringLiteral("0"), QStringLiteral("0.0"), QStringLiteral("000000000000000000000000000000"),
                          QString(400, QLatin1Char('9')), QString(400, QLatin1Char('9')) + QStringLiteral(".5"),
                          QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1"),
                          QStringLiteral("9999999999999999999.999999999999999999"),
                          QStringLiteral("10000000000000000000.0"), QStringLiteral("99999999999999999999")};
    for (const QString &a : odd)
        for (const QString &b : odd)
            QCOMPARE(sign(TVirtualTreeAdapter::CompareCells(a, b)), -sign(TVirtualTreeAdapter::CompareCells(b, a)));
    // These two differ by 10^-18, well within 0.5, so the result must be exactly 0 and not just a
    // small value.
    QCOMPARE(TVirtualTreeAdapter::CompareCells(QStringLiteral("9999999999999999999.999999999999999999"),
                                               QStringLiteral("10000000000000000000.0")),
             0);
    // A 400-digit number still counts as a number and compares above zero.
    QCOMPARE(sign(TVirtualTreeAdapter::CompareCells(QString(400, QLatin1Char('9')), QStringLiteral("0"))), 1);
}

// Each click flips the current direction, and the first flip goes from the initial ascending to
// descending, whichever column is clicked. Rows move as whole rows, so sorting column 3 descending
// reorders column 0 to a, c, b.
void TestGridAdapter::clicksFlipDirectionStartingDescending()
{
    Grid g;
    g.columns(4);
    g.fill({{QStringLiteral("a"), QString(), QStringLiteral("1"), QStringLiteral("30")},
            {QStringLiteral("b"), QString(), QStringLiteral("3"), QStringLiteral("10")},
            {QStringLiteral("c"), QString(), QStringLiteral("2"), QStringLiteral("20")}});
    g.show();
    // Before any click the direction is ascending; sortColumn is not checked here.
    QCOMPARE(g.tree->sortDirection(), Qt::AscendingOrder);
    g.clickHeader(2);
    QCOMPARE(g.tree->sortColumn(), 2);
    QCOMPARE(g.tree->sortDirection(), Qt::DescendingOrder);
    QCOMPARE(g.column(2), QStringList({"3", "2", "1"}));
    QCOMPARE(g.tree->header()->sortIndicatorSection(), 2);
    QCOMPARE(g.tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    g.clickHeader(2);
    QCOMPARE(g.tree->sortDirection(), Qt::AscendingOrder);
    QCOMPARE(g.column(2), QStringList({"1", "2", "3"}));
    // A click on another column also flips the direction, from ascending back to descending; it
    // does not restart at a fixed direction.
    g.clickHeader(3);
    QCOMPARE(g.tree->sortColumn(), 3);
    QCOMPARE(g.tree->sortDirection(), Qt::DescendingOrder);
    QCOMPARE(g.column(3), QStringList({"30", "20", "10"}));
    QCOMPARE(g.column(0), QStringList({"a", "c", "b"}));
    QCOMPARE(g.tree->header()->sortIndicatorSection(), 3);
    QCOMPARE(g.tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// The sort is stable, and equal cells keep their fill order in both directions: 2.5 equals 2 and x
// equals X. The descending result is therefore not the ascending result reversed.
void TestGridAdapter::sortIsStableInBothDirections()
{
    Grid g;
    g.columns(2);
    g.fill({{QStringLiteral("2.5"), QStringLiteral("first")},
            {QStringLiteral("2"), QStringLiteral("second")},
            {QStringLiteral("x"), QStringLiteral("third")},
            {QStringLiteral("X"), QStringLiteral("fourth")}});
    g.adapter->SortRows(0, Qt::AscendingOrder);
    QCOMPARE(g.column(1), QStringList({"first", "second", "third", "fourth"}));
    g.adapter->SortRows(0, Qt::DescendingOrder);
    // Descending puts the texts first, because "x" and "X" are text and compare after '2' by
    // character, yet each equal pair stays in fill order.
    QCOMPARE(g.column(1), QStringList({"third", "fourth", "first", "second"}));

    // fill replaces the rows. 2.6 and 2 are 0.6 apart, more than half, so they do swap.
    g.fill({{QStringLiteral("2.6")}, {QStringLiteral("2")}});
    g.adapter->SortRows(0, Qt::AscendingOrder);
    QCOMPARE(g.column(0), QStringList({"2", "2.6"}));
}

// Reversing the descending list gives the ascending list only because no two cells in a row
// compare equal; equal cells would keep fill order in both directions.
void TestGridAdapter::sortOrdersTextAndNumbersByTheRules_data()
{
    // The cells in their filled order, then the order after the first click (descending).
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QStringList>("descending");
    // Empty text sorts first when ascending, and 12% sorts above 9% because the percent sign does
    // not scale the value.
    QTest::newRow("signed, percent, empty") << QStringList{"9%", "12%", "-2", "-10", "", "3000000001", "1"}
                                            << QStringList{"3000000001", "12%", "9%", "1", "-2", "-10", ""};
    QTest::newRow("arrears") << QStringList{"-9.90",  "-9.20",  "-80.00", "-8.40",
                                            "-79.30", "-10.60", "0.00",   "12.50"}
                             << QStringList{"12.50", "0.00",   "-8.40",  "-9.20",
                                            "-9.90", "-10.60", "-79.30", "-80.00"};
    QTest::newRow("shares") << QStringList{"9.00%", "12.00%", "100.00%", "0.00%", "55.10%"}
                            << QStringList{"100.00%", "55.10%", "12.00%", "9.00%", "0.00%"};
    // "-" and "%" are texts, so they are compared by character with their neighbours; "-" comes
    // before "-3" as a shorter prefix.
    QTest::newRow("texts beside numbers")
        << QStringList{"-3", "abc", "12%", "-", "%"} << QStringList{"abc", "12%", "-3", "-", "%"};
}

// Sorting here runs through real header clicks; the first click gives descending because the grid
// starts ascending.
void TestGridAdapter::sortOrdersTextAndNumbersByTheRules()
{
    QFETCH(QStringList, cells);
    QFETCH(QStringList, descending);
    Grid g;
    g.columns(1);
    QList<QStringList> rows;
    for (const QString &cell : cells)
        rows << QStringList{cell};
    g.fill(rows);
    g.show();
    g.clickHeader(0);
    QCOMPARE(g.column(0), descending);
    g.clickHeader(0);
    QStringList ascending = descending;
    std::reverse(ascending.begin(), ascending.end());
    QCOMPARE(g.column(0), ascending);
}

// Right and middle clicks neither sort nor set a sort column or indicator. Grid(false) builds a
// grid on which, as the checks show, left clicks do not sort either.
void TestGridAdapter::rightClickAndUnsortableGridLeaveRowsAndArrow()
{
    const QList<QStringList> rows{{QStringLiteral("1")}, {QStringLiteral("3")}, {QStringLiteral("2")}};
    {
        Grid g;
        g.columns(1);
        g.fill(rows);
        g.show();
        g.clickHeader(0, Qt::RightButton);
        g.clickHeader(0, Qt::MiddleButton);
        QCOMPARE(g.column(0), QStringList({"1", "3", "2"}));
        QCOMPARE(g.tree->sortColumn(), -1);
        QCOMPARE(g.tree->sortDirection(), Qt::AscendingOrder);
        QCOMPARE(g.tree->header()->sortIndicatorSection(), -1);
    }
    {
        Grid g(false);
        g.columns(1);
        g.fill(rows);
        g.show();
        g.clickHeader(0);
        g.clickHeader(0);
        g.clickHeader(0);
        QCOMPARE(g.column(0), QStringList({"1", "3", "2"}));
        QCOMPARE(g.tree->sortColumn(), -1);
        QCOMPARE(g.tree->header()->sortIndicatorSection(), -1);
    }
}

// Header clicks made between BeginUpdate and EndUpdate are dropped and not queued: after the
// update the rows are still in fill order, and no sort column or flipped direction is left behind.
void TestGridAdapter::headerClickDuringUpdateIsIgnored()
{
    Grid g;
    g.columns(2);
    g.show();
    // A fill that yields between rows while the user clicks a header.
    g.adapter->BeginUpdate();
    g.adapter->Clear();
    g.adapter->AddRows(3);
    g.adapter->SetCell(0, 0, QStringLiteral("1"));
    g.adapter->SetCell(1, 0, QStringLiteral("one"));
    g.clickHeader(0);
    g.adapter->SetCell(0, 1, QStringLiteral("3"));
    g.adapter->SetCell(1, 1, QStringLiteral("three"));
    g.clickHeader(0);
    g.adapter->SetCell(0, 2, QStringLiteral("2"));
    g.adapter->SetCell(1, 2, QStringLiteral("two"));
    g.adapter->EndUpdate();
    QCOMPARE(g.column(0), QStringList({"1", "3", "2"}));
    QCOMPARE(g.column(1), QStringList({"one", "three", "two"}));
    QCOMPARE(g.tree->sortColumn(), -1);
    QCOMPARE(g.tree->sortDirection(), Qt::AscendingOrder);
    // Once the fill is over, clicks sort again.
    g.clickHeader(0);
    QCOMPARE(g.column(1), QStringList({"three", "two", "one"}));
}

// A fill after a sort keeps the rows in the order they were added. The sort column and the
// descending arrow stay set, so the arrow no longer matches the row order.
void TestGridAdapter::fillAfterSortKeepsAddedOrderAndArrow()
{
    Grid g;
    g.columns(1);
    g.fill({{QStringLiteral("1")}, {QStringLiteral("2")}});
    g.show();
    g.clickHeader(0);
    QCOMPARE(g.column(0), QStringList({"2", "1"}));
    g.fill({{QStringLiteral("5")}, {QStringLiteral("7")}, {QStringLiteral("6")}});
    QCOMPARE(g.column(0), QStringList({"5", "7", "6"}));
    QCOMPARE(g.tree->sortColumn(), 0);
    QCOMPARE(g.tree->header()->sortIndicatorSection(), 0);
    QCOMPARE(g.tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(g.tree->model()->rowCount(), 3);
    // The model agrees with the adapter, so the view shows the fill order and not a re-sorted one.
    QCOMPARE(g.tree->model()->index(1, 0).data().toString(), QStringLiteral("7"));
}

// Rebuilding the columns clears the sort column and the header indicator but keeps the direction.
// The new third column gets the 80-pixel default width from columns().
void TestGridAdapter::clearingColumnsForgetsSortColumnKeepsDirection()
{
    Grid g;
    g.columns(2);
    g.fill({{QStringLiteral("1")}, {QStringLiteral("2")}});
    g.show();
    g.clickHeader(1);
    QCOMPARE(g.tree->sortDirection(), Qt::DescendingOrder);
    g.columns(3);
    QCOMPARE(g.tree->sortColumn(), -1);
    QCOMPARE(g.tree->sortDirection(), Qt::DescendingOrder);
    QCOMPARE(g.tree->header()->sortIndicatorSection(), -1);
    QCOMPARE(g.tree->model()->columnCount(), 3);
    QCOMPARE(g.tree->header()->sectionSize(2), 80);
    // The next click flips the kept direction: ascending.
    g.clickHeader(0);
    QCOMPARE(g.tree->sortDirection(), Qt::AscendingOrder);
}

// A column added as hidden keeps its cells and its width: columnWidth still reports 200 while the
// section is hidden, and showing the column restores that size.
void TestGridAdapter::hiddenColumnKeepsItsCells()
{
    Grid g;
    g.adapter->BeginUpdate();
    g.adapter->AddColumn(QStringLiteral("排名"), 60, true);
    g.adapter->AddColumn(QStringLiteral("题名"), 200, false);
    g.adapter->AddColumn(QStringLiteral("小计"), 70, true);
    g.adapter->EndUpdate();
    g.adapter->AddRows(1);
    g.adapter->SetCell(1, 0, QStringLiteral("隐藏"));
    g.show();
    QCOMPARE(g.adapter->GetCell(1, 0), QStringLiteral("隐藏"));
    QVERIFY(g.tree->header()->isSectionHidden(1));
    QVERIFY(!g.tree->columnVisible(1));
    QVERIFY(!g.tree->header()->isSectionHidden(2));
    QCOMPARE(g.tree->header()->sectionSize(0), 60);
    QCOMPARE(g.tree->header()->sectionSize(2), 70);
    QCOMPARE(g.tree->columnWidth(1), 200);
    g.tree->setColumnVisible(1, true);
    QCOMPARE(g.tree->header()->sectionSize(1), 200);
}

// Moving a section changes only its visual position. Logical index 3 still addresses the same
// cells, caption and model column, and logicalIndexAt(2) is 3 because pixel 2 now lies in the
// moved section.
void TestGridAdapter::movedColumnKeepsItsIndex()
{
    Grid g;
    g.columns(4);
    g.fill({{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}});
    g.show();
    g.tree->moveColumn(3, 0);
    QCOMPARE(g.tree->columnPosition(3), 0);
    QCOMPARE(g.tree->header()->logicalIndexAt(2), 3);
    QCOMPARE(g.adapter->GetCell(3, 0), QStringLiteral("d"));
    QCOMPARE(g.tree->columnCaption(3), QStringLiteral("列3"));
    g.adapter->SetCell(3, 0, QStringLiteral("D"));
    QCOMPARE(g.tree->model()->index(0, 3).data().toString(), QStringLiteral("D"));
    // A click on the moved section sorts by its own column.
    g.fill({{QString(), QString(), QString(), QStringLiteral("1")}, {QString(), QString(), QString(), QStringLiteral("2")}});
    // clickHeader looks the section up by its logical index, so the click lands on the moved
    // section and sorts column 3.
    g.clickHeader(3);
    QCOMPARE(g.tree->sortColumn(), 3);
    QCOMPARE(g.column(3), QStringList({"2", "1"}));
    // A fill keeps the user's column order.
    QCOMPARE(g.tree->columnPosition(3), 0);
}

// The model marks cells editable, so an editor opens with the current text, but nothing committed
// is stored: the adapter and the model keep "old", and setData returns false.
void TestGridAdapter::inPlaceEditIsNotKept()
{
    Grid g;
    g.columns(2);
    g.fill({{QStringLiteral("old"), QStringLiteral("x")}});
    g.show();
    const QModelIndex index = g.tree->model()->index(0, 0);
    QVERIFY(g.tree->model()->flags(index) & Qt::ItemIsEditable);
    g.tree->setCurrentIndex(index);
    g.tree->edit(index);
    auto *editor = g.tree->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("old"));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("new"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(g.adapter->GetCell(0, 0), QStringLiteral("old"));
    QCOMPARE(g.tree->model()->index(0, 0).data().toString(), QStringLiteral("old"));
    QVERIFY(!g.tree->model()->setData(index, QStringLiteral("new"), Qt::EditRole));
}

// Before setCheckBox a row has no check role and is not checkable. Afterwards only column 0
// becomes checkable, with two states, starting unchecked.
void TestGridAdapter::checkBoxesAreTwoState()
{
    Grid g;
    g.columns(3);
    g.fill({{QString(), QStringLiteral("1")}, {QString(), QStringLiteral("2")}});
    VirtualNode *node = g.adapter->NodeOfRow(0);
    const QModelIndex index = g.tree->model()->index(0, 0);
    QVERIFY(!(g.tree->model()->flags(index) & Qt::ItemIsUserCheckable));
    QVERIFY(!g.tree->model()->data(index, Qt::CheckStateRole).isValid());
    g.tree->setCheckBox(node, true);
    QVERIFY(g.tree->model()->flags(index) & Qt::ItemIsUserCheckable);
    QVERIFY(!(g.tree->model()->flags(index) & Qt::ItemIsUserTristate));
    QCOMPARE(g.tree->model()->data(index, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!(g.tree->model()->flags(g.tree->model()->index(0, 1)) & Qt::ItemIsUserCheckable));
    g.show();
    // The user's click on the box ticks it, a second click unticks it.
    const QRect rect = g.tree->visualRect(index);
    QStyleOptionViewItem option;
    option.initFrom(g.tree.get());
    option.rect = rect;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = g.tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, g.tree.get());
    QTest::mouseClick(g.tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    QCOMPARE(g.tree->checkState(node), Qt::Checked);
    QTest::mouseClick(g.tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    QCOMPARE(g.tree->checkState(node), Qt::Unchecked);
    // The record follows its row through a sort.
    g.tree->setCheckState(node, Qt::Checked);
    // Descending by column 1 turns rows 1, 2 into 2, 1, so the checked node moves from row 0 to
    // row 1 and keeps its state.
    g.adapter->SortRows(1, Qt::DescendingOrder);
    QCOMPARE(g.adapter->NodeOfRow(1), node);
    QCOMPARE(g.tree->checkState(g.adapter->NodeOfRow(1)), Qt::Checked);
    QCOMPARE(g.tree->model()->data(g.tree->model()->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

// The look is fixed: a 25-pixel header, 22-pixel rows, 10-point fonts, row selection, movable and
// clickable sections, and each header tooltip equal to its caption.
void TestGridAdapter::lookIsFixed()
{
    Grid g;
    g.columns(3);
    g.fill({{QStringLiteral("a")}, {QStringLiteral("b")}});
    g.show();
    QCOMPARE(g.tree->header()->height(), 25);
    QCOMPARE(g.tree->visualRect(g.tree->model()->index(1, 0)).height(), 22);
    QCOMPARE(g.tree->font().pointSize(), 10);
    QCOMPARE(g.tree->header()->font().pointSize(), 10);
    QVERIFY(g.tree->alternatingRowColors());
    QVERIFY(g.tree->gridLines());
    QVERIFY(g.tree->uniformRowHeights());
    QVERIFY(g.tree->header()->sectionsMovable());
    QVERIFY(g.tree->header()->sectionsClickable());
    QVERIFY(g.tree->header()->isSortIndicatorShown());
    QVERIFY(!g.tree->header()->stretchLastSection());
    QCOMPARE(g.tree->header()->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(g.tree->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(g.tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(!g.tree->rootIsDecorated());
    QCOMPARE(g.tree->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("列1"));
}

// In a 60-pixel column the long text does not fit, so a tooltip event shows the full text; the
// short cell fits and shows none. QTRY_VERIFY waits because the tooltip does not appear at once,
// and qWait(50) gives an unwanted tooltip time to show.
void TestGridAdapter::cutOffTextShowsTooltip()
{
    Grid g;
    g.columns(2, 60);
    g.fill({{QStringLiteral("一段很长很长很长很长很长的文字"), QStringLiteral("短")}});
    g.show();
    const QRect longCell = g.tree->visualRect(g.tree->model()->index(0, 0));
    QHelpEvent longHelp(QEvent::ToolTip, longCell.center(), g.tree->viewport()->mapToGlobal(longCell.center()));
    QApplication::sendEvent(g.tree->viewport(), &longHelp);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("一段很长很长很长很长很长的文字"));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QRect shortCell = g.tree->visualRect(g.tree->model()->index(0, 1));
    QHelpEvent shortHelp(QEvent::ToolTip, shortCell.center(), g.tree->viewport()->mapToGlobal(shortCell.center()));
    QApplication::sendEvent(g.tree->viewport(), &shortHelp);
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
}

// The point on the last pixel of section 0 is on the resize handle, so a double click fits the
// column to its text instead of sorting it.
void TestGridAdapter::doubleClickOnDividerFitsColumn()
{
    Grid g;
    g.columns(2, 30);
    g.fill({{QStringLiteral("一段相当长的文字需要更宽的列"), QStringLiteral("b")}});
    g.show();
    QHeaderView *h = g.tree->header();
    const QPoint divider(h->sectionViewportPosition(0) + h->sectionSize(0) - 1, h->height() / 2);
    QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, divider);
    QTRY_VERIFY(h->sectionSize(0) > g.tree->fontMetrics().horizontalAdvance(QStringLiteral("一段相当长的文字需要更宽的列")));
    QCOMPARE(g.tree->columnWidth(0), h->sectionSize(0));
    // The double click was no sort.
    QCOMPARE(g.tree->sortColumn(), -1);
}

// A node stays tied to its row through a sort: the node of the "a" row moves to row 0, and rowOf
// and cellText through the node agree with that.
void TestGridAdapter::nodesFollowTheirRowsThroughSort()
{
    Grid g;
    g.columns(2);
    g.fill({{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}, {QStringLiteral("c"), QStringLiteral("3")}});
    VirtualNode *a = g.adapter->NodeOfRow(1);
    g.adapter->SortRows(0, Qt::AscendingOrder);
    QCOMPARE(g.adapter->NodeOfRow(0), a);
    QCOMPARE(g.tree->rowOf(a), 0);
    QCOMPARE(g.tree->cellText(a, 1), QStringLiteral("2"));
    // reorderRows rejects a list with a repeated row and a list shorter than the row count; both
    // return false and leave the order as it was.
    QVERIFY(!g.tree->reorderRows({0, 0, 1}));
    QVERIFY(!g.tree->reorderRows({0, 1}));
    QCOMPARE(g.column(0), QStringList({"a", "b", "c"}));
}

// Column 1 holds each row's fill index, so any difference in how equal cells are placed shows up
// in the comparison.
void TestGridAdapter::sortAgreesWithCompareCellsOnMixedColumns()
{
    // Numbers of every length, texts and empty cells in one column: the header sort gives exactly
    // the order that a stable sort by CompareCells gives.
    const QStringList pool{QString(), QStringLiteral("0"), QStringLiteral("007"), QStringLiteral("7"), QStringLiteral("7.4"),
                           QStringLiteral("7.6"), QStringLiteral("12%"), QStringLiteral("-3"), QStringLiteral("abc"),
                           QStringLiteral("ABD"), QStringLiteral("999999999.5"), QStringLiteral("1000000000"),
                           QStringLiteral("3000000001"), QStringLiteral("0.0000000001"), QStringLiteral("123456789012345678901234"),
                           QStringLiteral("读者"), QStringLiteral("1e5"), QStringLiteral("2.5"), QStringLiteral("2")};
    QList<QStringList> rows;
    QStringList texts;
    // With a fixed seed the linear congruential step gives the same 3000 rows on every run. The
    // upper bits pick from the pool, for example (seed >> 16) % 19.
    quint32 seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const QString t = pool[int((seed >> 16) % quint32(pool.size()))];
        rows << QStringList{t, QString::number(i)};
        texts << t;
    }
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        Grid g;
        g.columns(2);
        g.fill(rows);
        g.adapter->SortRows(0, order);
        std::vector<int> expected(texts.size());
        for (int i = 0; i < texts.size(); ++i)
            expected[size_t(i)] = i;
        // The expected order comes from a stable sort of indices with CompareCells. Descending
        // uses c > 0, so equal cells keep fill order in both directions, as SortRows does.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            const int c = TVirtualTreeAdapter::CompareCells(texts[a], texts[b]);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        QStringList want;
        for (int i : expected)
            want << QString::number(i);
        QCOMPARE(g.column(1), want);
    }
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot. The moc
// include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestGridAdapter)
#include "tst_gridadapter.moc"
