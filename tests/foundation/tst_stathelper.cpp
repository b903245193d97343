/*
 * Tests the report-form helpers: date and hour preset lists and what picking a preset does to date
 * and time edits, the bound text joined from a date edit and a time edit, the status CASE
 * statement, and the check-lists for status, rank and organisation. CheckList builds a tree and
 * its adapter with check, code and name columns; the Fill functions replace its rows, the tick
 * functions change check states, and the GetChecked functions join the codes of fully ticked rows
 * with commas, in row order. The rank and organisation lists read tables set up through
 * testsupport::TestEnvironment, which needs writeConfig first.
 */
#include "foundation/StatHelper.h"
#include "platform/Errors.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QTest>
#include <QTimeEdit>

#include <memory>

namespace {

// A check-list as a report form builds it: check-box, code and name columns.
struct CheckList
{
    // Column 0 carries the check box and stays empty, column 1 holds the code and column 2 the
    // name; tests read them by these indexes.
    CheckList()
    {
        tree = std::make_unique<VirtualStringTree>();
        adapter = std::make_unique<TVirtualTreeAdapter>(tree.get(), true);
        // The three columns are added between BeginUpdate and EndUpdate.
        adapter->BeginUpdate();
        adapter->AddColumn(QStringLiteral("选择"), 45, true);
        adapter->AddColumn(QStringLiteral("编号"), 45, true);
        adapter->AddColumn(QStringLiteral("名称"), 220, true);
        adapter->EndUpdate();
    }
    // Sets each listed row's check state through the tree, using the node the adapter maps to that
    // row; it also passes partial and cleared states.
    void tick(const QList<int> &rows, Qt::CheckState state = Qt::Checked)
    {
        for (int r : rows)
            tree->setCheckState(adapter->NodeOfRow(r), state);
    }
    // Only Qt::Checked counts here; rows that are partially checked are left out, as
    // GetCheckedStatus does.
    QList<int> ticked() const
    {
        QList<int> rows;
        for (int r = 0; r < adapter->RowCount(); ++r)
            if (tree->checkState(adapter->NodeOfRow(r)) == Qt::Checked)
                rows << r;
        return rows;
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < adapter->RowCount(); ++r)
            out << adapter->GetCell(c, r);
        return out;
    }
    // The tree is declared first, so it is destroyed after the adapter that holds a pointer to it.
    std::unique_ptr<VirtualStringTree> tree;
    std::unique_ptr<TVirtualTreeAdapter> adapter;
};

// Starts with fixed dates and times that no preset produces, so a test can tell which edits a call
// changed.
struct DateRange
{
    DateRange()
    {
        presets.addItems(DatePresetItems());
        hours.addItems(HourPresetItems());
        beginDate.setDate(QDate(2000, 1, 1));
        endDate.setDate(QDate(2000, 1, 2));
        beginTime.setTime(QTime(8, 30, 0));
        endTime.setTime(QTime(17, 15, 30));
    }
    QComboBox presets, hours;
    QDateEdit beginDate, endDate;
    QTimeEdit beginTime, endTime;
};

} // namespace

class TestStatHelper : public QObject
{
    Q_OBJECT

private slots:
    void boundJoinsDateAndWholeSeconds_data();
    void boundJoinsDateAndWholeSeconds();
    void presetListsHoldTheirItemsInOrder();
    void datePresetsOnFixedDays_data();
    void datePresetsOnFixedDays();
    void otherDatePositionChangesNothing();
    void hourPresets_data();
    void hourPresets();
    void showStyleListReplacesItems();
    void statusCaseTextIsExact();
    void statusListHasItsTwentyTwoRows();
    void tickedCodesFollowRowOrder();
    void tickRules();
    void rankAndOrgListsComeFromTheDatabase();
    void emptyTablesGiveEmptyLists();
    void failedQueryLeavesListUntouched();
    void codesThatAreNoWholeNumbersStayOutOfTheInList();
};

void TestStatHelper::boundJoinsDateAndWholeSeconds_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("bound");
    // The result is "yyyy-MM-dd HH:mm:ss" on a 24-hour clock; milliseconds are cut, not rounded.
    QTest::newRow("end of May") << QDate(2015, 5, 31) << QTime(23, 59, 59) << "2015-05-31 23:59:59";
    QTest::newRow("milliseconds dropped") << QDate(2015, 5, 31) << QTime(23, 59, 59, 500) << "2015-05-31 23:59:59";
    QTest::newRow("midnight") << QDate(2016, 2, 29) << QTime(0, 0, 0) << "2016-02-29 00:00:00";
    QTest::newRow("afternoon on 24-hour clock") << QDate(2009, 10, 1) << QTime(13, 5, 9) << "2009-10-01 13:05:09";
}

void TestStatHelper::boundJoinsDateAndWholeSeconds()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, bound);
    QDateEdit de;
    QTimeEdit tp;
    de.setDate(date);
    tp.setTime(time);
    QCOMPARE(GetDateTimeStr(&de, &tp), bound);
    // Always 19 characters, so bounds compare correctly as text.
    QCOMPARE(GetDateTimeStr(&de, &tp).size(), 19);
}

void TestStatHelper::presetListsHoldTheirItemsInOrder()
{
    QCOMPARE(DatePresetItems(), QStringList({"本月", "上月", "本年", "上年", "今天"}));
    const QStringList hours = HourPresetItems();
    // Item 0 is the whole day and hour h sits at index h + 1, so 10点 is at 11 and there are 25
    // items in all.
    QCOMPARE(hours.size(), 25);
    QCOMPARE(hours[0], QStringLiteral("一天"));
    QCOMPARE(hours[1], QStringLiteral("00点"));
    QCOMPARE(hours[11], QStringLiteral("10点"));
    QCOMPARE(hours[24], QStringLiteral("23点"));
}

void TestStatHelper::datePresetsOnFixedDays_data()
{
    QTest::addColumn<QDate>("today");
    // The index into DatePresetItems: 0 this month, 1 last month, 2 this year, 3 last year, 4
    // today.
    QTest::addColumn<int>("position");
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::newRow("this month, 31 March") << QDate(2015, 3, 31) << 0 << QDate(2015, 3, 1) << QDate(2015, 3, 31);
    QTest::newRow("this month, February of a leap year") << QDate(2016, 2, 10) << 0 << QDate(2016, 2, 1) << QDate(2016, 2, 29);
    QTest::newRow("this month, February") << QDate(2015, 2, 10) << 0 << QDate(2015, 2, 1) << QDate(2015, 2, 28);
    // Last month seen from 31 March ends on the last day of February, 28 here and 29 in 2016, so
    // the day of the month is not simply carried back.
    QTest::newRow("last month on 31 March") << QDate(2015, 3, 31) << 1 << QDate(2015, 2, 1) << QDate(2015, 2, 28);
    QTest::newRow("last month on 31 March, leap year") << QDate(2016, 3, 31) << 1 << QDate(2016, 2, 1) << QDate(2016, 2, 29);
    QTest::newRow("last month in January") << QDate(2015, 1, 15) << 1 << QDate(2014, 12, 1) << QDate(2014, 12, 31);
    QTest::newRow("last month on 31 May") << QDate(2015, 5, 31) << 1 << QDate(2015, 4, 1) << QDate(2015, 4, 30);
    QTest::newRow("this year") << QDate(2015, 7, 4) << 2 << QDate(2015, 1, 1) << QDate(2015, 12, 31);
    QTest::newRow("last year, 1 January") << QDate(2015, 1, 1) << 3 << QDate(2014, 1, 1) << QDate(2014, 12, 31);
    QTest::newRow("last year, 31 December") << QDate(2015, 12, 31) << 3 << QDate(2014, 1, 1) << QDate(2014, 12, 31);
    QTest::newRow("today") << QDate(2016, 2, 29) << 4 << QDate(2016, 2, 29) << QDate(2016, 2, 29);
}

void TestStatHelper::datePresetsOnFixedDays()
{
    QFETCH(QDate, today);
    QFETCH(int, position);
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    DateRange r;
    r.presets.setCurrentIndex(position);
    // The fixed today argument keeps the expected dates independent of the machine's clock.
    QuickSelectDate(&r.presets, &r.beginDate, &r.endDate, today);
    QCOMPARE(r.beginDate.date(), begin);
    QCOMPARE(r.endDate.date(), end);
    // A date preset leaves the time edits alone.
    QCOMPARE(r.beginTime.time(), QTime(8, 30, 0));
    QCOMPARE(r.endTime.time(), QTime(17, 15, 30));
}

void TestStatHelper::otherDatePositionChangesNothing()
{
    DateRange r;
    // With no selection, or with an added sixth item at index 5, the date edits keep 2000-01-01
    // and 2000-01-02.
    r.presets.setCurrentIndex(-1);
    QuickSelectDate(&r.presets, &r.beginDate, &r.endDate, QDate(2015, 3, 31));
    QCOMPARE(r.beginDate.date(), QDate(2000, 1, 1));
    r.presets.addItem(QStringLiteral("其他"));
    r.presets.setCurrentIndex(5);
    QuickSelectDate(&r.presets, &r.beginDate, &r.endDate, QDate(2015, 3, 31));
    QCOMPARE(r.beginDate.date(), QDate(2000, 1, 1));
    QCOMPARE(r.endDate.date(), QDate(2000, 1, 2));
    // Without a fixed day the machine's clock decides.
    r.presets.setCurrentIndex(4);
    // Without the fourth argument, the current date is used.
    QuickSelectDate(&r.presets, &r.beginDate, &r.endDate);
    QCOMPARE(r.beginDate.date(), QDate::currentDate());
}

void TestStatHelper::hourPresets_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QTime>("begin");
    QTest::addColumn<QTime>("end");
    // Each hour runs from :00:00 to :59:59; with no selection, the times set by DateRange stay as
    // they were.
    QTest::newRow("whole day") << 0 << QTime(0, 0, 0) << QTime(23, 59, 59);
    QTest::newRow("00点") << 1 << QTime(0, 0, 0) << QTime(0, 59, 59);
    QTest::newRow("10点") << 11 << QTime(10, 0, 0) << QTime(10, 59, 59);
    QTest::newRow("23点") << 24 << QTime(23, 0, 0) << QTime(23, 59, 59);
    QTest::newRow("no selection") << -1 << QTime(8, 30, 0) << QTime(17, 15, 30);
}

void TestStatHelper::hourPresets()
{
    QFETCH(int, position);
    QFETCH(QTime, begin);
    QFETCH(QTime, end);
    DateRange r;
    r.hours.setCurrentIndex(position);
    QuickSelectTime(&r.hours, &r.beginTime, &r.endTime);
    QCOMPARE(r.beginTime.time(), begin);
    QCOMPARE(r.endTime.time(), end);
    // An hour preset leaves the date edits alone.
    QCOMPARE(r.beginDate.date(), QDate(2000, 1, 1));
    QCOMPARE(r.endDate.date(), QDate(2000, 1, 2));
    // A loan at 10:59:59.500 lies after the "10点" end bound.
    if (position == 11) {
        r.endDate.setDate(QDate(2015, 5, 31));
        // The bound has whole seconds only, and as text the longer string with the same prefix
        // sorts after it, so a 10:59:59.500 time falls outside "10点".
        QVERIFY(QStringLiteral("2015-05-31 10:59:59.500") > GetDateTimeStr(&r.endDate, &r.endTime));
    }
}

void TestStatHelper::showStyleListReplacesItems()
{
    QComboBox styles;
    styles.addItems({QStringLiteral("designed 1"), QStringLiteral("designed 2")});
    styles.setCurrentIndex(1);
    // The two items already there are replaced, and the selection moves from 1 back to 0.
    FillShowStyleList(&styles);
    QStringList items;
    for (int i = 0; i < styles.count(); ++i)
        items << styles.itemText(i);
    QCOMPARE(items, QStringList({"数值显示", "条型图表", "饼型图表", "折线图表", "区域图表", "点型图表"}));
    QCOMPARE(styles.currentIndex(), 0);
    QCOMPARE(styles.currentText(), QStringLiteral("数值显示"));
}

void TestStatHelper::statusCaseTextIsExact()
{
    // Matched to the character, with CRLF line ends and the uneven spacing and trailing blanks
    // inside the quotes.
    const QString expected = QStringLiteral(
        " case \r\n"
        " when Status = 0 then   '正常'\r\n"
        " when Status = 1 then   '借满'\r\n"
        " when Status = 2 then   '超期'\r\n"
        " when Status = 4 then   '暂停'\r\n"
        " when Status = 8 then   '欠款'\r\n"
        " when Status = 10 then  '超期 & 欠款 '\r\n"
        " when Status = 16 then  '违约'\r\n"
        " when Status = 32 then  '挂失'\r\n"
        " when Status = 36 then  '暂停 & 挂失'\r\n"
        " when Status = 64 then  '失效'\r\n"
        " when Status = 66 then  '超期 & 失效 '\r\n"
        " when Status = 68 then  '暂停 & 失效'\r\n"
        " when Status = 72 then  '欠款 & 失效 '\r\n"
        " when Status = 74 then  '超期 & 欠款 & 失效 '\r\n"
        " when Status = 96 then  '挂失 & 失效 '\r\n"
        " when Status = 98 then  '超期 & 挂失 & 失效 '\r\n"
        " when Status = 128 then '退证'\r\n"
        " when Status = 136 then '欠款 & 退证'\r\n"
        " when Status = 192 then '失效 & 退证'\r\n"
        " when Status = 256 then '自停'\r\n"
        " when Status = 320 then '失效 & 自停'\r\n"
        " when Status = 328 then '欠款&失效&自停'\r\n"
        " else '未定义'\r\n"
        " end\r\n");
    QCOMPARE(GetStatusCaseSQL(), expected);
    // One line for case, 22 when lines, then else and end: 25 line breaks.
    QCOMPARE(GetStatusCaseSQL().count(QStringLiteral("\r\n")), 25);
}

void TestStatHelper::statusListHasItsTwentyTwoRows()
{
    CheckList list;
    // Three rows with two ticks are already there, to show that the fill replaces rows and ticks
    // alike.
    list.adapter->AddRows(3);
    list.tick({0, 1});
    FillStatusList(list.tree.get(), list.adapter.get());
    QCOMPARE(list.adapter->RowCount(), 22);
    QCOMPARE(list.column(1), QStringList({"0", "1", "2", "4", "8", "10", "16", "32", "36", "64", "66", "68", "72",
                                          "74", "96", "98", "128", "136", "192", "256", "320", "328"}));
    // The names do not always match the CASE text: most have no trailing blank, but row 15 keeps
    // one, which is checked next.
    QCOMPARE(list.column(2),
             QStringList({"正常", "借满", "超期", "暂停", "欠款", "超期 & 欠款", "违约", "挂失", "暂停 & 挂失", "失效",
                          "超期 & 失效", "暂停 & 失效", "欠款 & 失效", "超期 & 欠款 & 失效", "挂失 & 失效",
                          "超期 & 挂失 & 失效 ", "退证", "欠款 & 退证", "失效 & 退证", "自停", "失效 & 自停",
                          "欠款 & 失效 & 自停"}));
    QVERIFY(list.adapter->GetCell(2, 15).endsWith(QLatin1Char(' ')));
    for (int r = 0; r < 22; ++r) {
        QVERIFY(list.tree->hasCheckBox(list.adapter->NodeOfRow(r)));
        QCOMPARE(list.tree->checkState(list.adapter->NodeOfRow(r)), Qt::Unchecked);
        QVERIFY(list.adapter->GetCell(0, r).isEmpty());
    }
    // The view's model sees the same 22 rows as the adapter.
    QCOMPARE(list.tree->model()->rowCount(), 22);
}

void TestStatHelper::tickedCodesFollowRowOrder()
{
    CheckList list;
    FillStatusList(list.tree.get(), list.adapter.get());
    QCOMPARE(GetCheckedStatus(list.tree.get(), list.adapter.get()), QString());
    list.tick({9});
    // Row 9 holds code 64, and rows 2 and 4 hold codes 2 and 8.
    QCOMPARE(GetCheckedStatus(list.tree.get(), list.adapter.get()), QStringLiteral("64"));
    list.tick({2, 4});
    QCOMPARE(GetCheckedStatus(list.tree.get(), list.adapter.get()), QStringLiteral("2,8,64"));
    // Only the plain ticked state counts.
    list.tick({5}, Qt::PartiallyChecked);
    QCOMPARE(GetCheckedStatus(list.tree.get(), list.adapter.get()), QStringLiteral("2,8,64"));
    // A sorted list gives its codes in the order the rows now stand.
    list.adapter->SortRows(1, Qt::DescendingOrder);
    QCOMPARE(GetCheckedStatus(list.tree.get(), list.adapter.get()), QStringLiteral("64,8,2"));
    CheckAll(list.tree.get(), list.adapter.get());
    // GetCheckedRanks also reads the codes of this status list, so it takes column 1 whatever the
    // list holds.
    QCOMPARE(GetCheckedRanks(list.tree.get(), list.adapter.get()),
             QStringLiteral("328,320,256,192,136,128,98,96,74,72,68,66,64,36,32,16,10,8,4,2,1,0"));
}

void TestStatHelper::tickRules()
{
    CheckList list;
    FillStatusList(list.tree.get(), list.adapter.get());
    list.tick({0, 2, 4});
    list.tick({6}, Qt::PartiallyChecked);
    // Fully ticked rows 0, 2 and 4 become unticked; every other row becomes fully ticked,
    // including the partially checked row 6.
    InvertCheck(list.tree.get(), list.adapter.get());
    QList<int> expected;
    for (int r = 0; r < 22; ++r)
        if (r != 0 && r != 2 && r != 4)
            expected << r;
    QCOMPARE(list.ticked(), expected);
    UncheckAll(list.tree.get(), list.adapter.get());
    QCOMPARE(list.ticked(), QList<int>());
    CheckAll(list.tree.get(), list.adapter.get());
    QCOMPARE(list.ticked().size(), 22);
    // The ticks reach the view.
    QCOMPARE(list.tree->model()->data(list.tree->model()->index(3, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // An empty list: nothing to do, nothing to give.
    CheckList empty;
    CheckAll(empty.tree.get(), empty.adapter.get());
    InvertCheck(empty.tree.get(), empty.adapter.get());
    QCOMPARE(GetCheckedOrgs(empty.tree.get(), empty.adapter.get()), QString());
}

void TestStatHelper::rankAndOrgListsComeFromTheDatabase()
{
    testsupport::TestEnvironment env;
    env.writeConfig();
    // Rank 2 has a NULL name, which must come out as an empty name cell.
    env.db().exec(QStringLiteral(
        "INSERT INTO C_PatronRank (Rank, DispName) VALUES (3, '教师'), (1, '本科生'), (2, NULL);"
        "INSERT INTO C_PatronOrg (Org, DispName, FullName) VALUES (10, '计算机系', '计算机科学系'), (7, '图书馆', '图书馆');"));
    CheckList ranks;
    // A leftover ticked row, to show that the fill drops it.
    ranks.adapter->AddRows(1);
    ranks.tick({0});
    FillRankList(ranks.tree.get(), ranks.adapter.get());
    QCOMPARE(ranks.adapter->RowCount(), 3);
    QStringList codes = ranks.column(1);
    QStringList names = ranks.column(2);
    // The database gives no fixed row order, so the checks below find codes through indexOf rather
    // than by row number.
    QCOMPARE(codes.size(), 3);
    QVERIFY(codes.contains("1") && codes.contains("2") && codes.contains("3"));
    QCOMPARE(names[codes.indexOf("3")], QStringLiteral("教师"));
    QCOMPARE(names[codes.indexOf("2")], QString());
    QCOMPARE(ranks.ticked(), QList<int>());
    for (int r = 0; r < 3; ++r)
        QVERIFY(ranks.tree->hasCheckBox(ranks.adapter->NodeOfRow(r)));
    // The fill must leave the tree out of its update state.
    QVERIFY(!ranks.tree->updating());
    ranks.tick({int(codes.indexOf("3")), int(codes.indexOf("1"))});
    const QString ticked = GetCheckedRanks(ranks.tree.get(), ranks.adapter.get());
    QVERIFY(ticked == QStringLiteral("3,1") || ticked == QStringLiteral("1,3"));
    // The joined codes follow the current row order of 3 and 1.
    QCOMPARE(ticked, codes.indexOf("3") < codes.indexOf("1") ? QStringLiteral("3,1") : QStringLiteral("1,3"));

    CheckList orgs;
    FillOrgList(orgs.tree.get(), orgs.adapter.get());
    QCOMPARE(orgs.adapter->RowCount(), 2);
    codes = orgs.column(1);
    QCOMPARE(orgs.column(2)[codes.indexOf("10")], QStringLiteral("计算机系"));
    CheckAll(orgs.tree.get(), orgs.adapter.get());
    // With all rows ticked, the result is every code in row order, joined with commas.
    QCOMPARE(GetCheckedOrgs(orgs.tree.get(), orgs.adapter.get()), codes.join(QLatin1Char(',')));
    // A new fill drops the earlier ticks.
    FillOrgList(orgs.tree.get(), orgs.adapter.get());
    QCOMPARE(orgs.ticked(), QList<int>());
}

void TestStatHelper::emptyTablesGiveEmptyLists()
{
    testsupport::TestEnvironment env;
    env.writeConfig();
    CheckList list;
    list.adapter->AddRows(2);
    FillRankList(list.tree.get(), list.adapter.get());
    // The two earlier rows are removed even though the table is empty.
    QCOMPARE(list.adapter->RowCount(), 0);
    CheckAll(list.tree.get(), list.adapter.get());
    QCOMPARE(GetCheckedRanks(list.tree.get(), list.adapter.get()), QString());
}

void TestStatHelper::failedQueryLeavesListUntouched()
{
    testsupport::TestEnvironment env;
    env.writeConfig();
    // Without the table, FillOrgList raises DatabaseError.
    env.db().exec(QStringLiteral("DROP TABLE C_PatronOrg;"));
    CheckList list;
    FillStatusList(list.tree.get(), list.adapter.get());
    list.tick({1});
    bool failed = false;
    try {
        FillOrgList(list.tree.get(), list.adapter.get());
    } catch (const DatabaseError &) {
        failed = true;
    }
    QVERIFY(failed);
    // A failed fill keeps the earlier 22 rows, row 1's tick, and an ended update.
    QCOMPARE(list.adapter->RowCount(), 22);
    QCOMPARE(list.ticked(), QList<int>({1}));
    QVERIFY(!list.tree->updating());

    // With the configuration removed, the fill raises some KovError, and the list again stays as
    // it was.
    env.removeConfig();
    failed = false;
    try {
        FillRankList(list.tree.get(), list.adapter.get());
    } catch (const KovError &) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(list.adapter->RowCount(), 22);
}

void TestStatHelper::codesThatAreNoWholeNumbersStayOutOfTheInList()
{
    // A code column that allows anything: an empty or odd code must not reach the statement.
    testsupport::TestEnvironment env;
    env.writeConfig();
    // The TEXT column allows NULL, an empty code and a code carrying extra SQL, next to '5' and
    // '-2'.
    env.db().exec(QStringLiteral(
        "DROP TABLE C_PatronRank;"
        "CREATE TABLE C_PatronRank (Rank TEXT, DispName TEXT);"
        "INSERT INTO C_PatronRank VALUES ('5', 'a'), (NULL, 'b'), ('1) or (1=1', 'c'), ('-2', 'd'), ('', 'e');"));
    CheckList list;
    FillRankList(list.tree.get(), list.adapter.get());
    QCOMPARE(list.adapter->RowCount(), 5);
    CheckAll(list.tree.get(), list.adapter.get());
    QStringList expected;
    // Only '5' and '-2' are whole numbers, and they are kept in the order the rows ended up in.
    for (const QString &code : list.column(1))
        if (code == QStringLiteral("5") || code == QStringLiteral("-2"))
            expected << code;
    QCOMPARE(GetCheckedRanks(list.tree.get(), list.adapter.get()), expected.join(QLatin1Char(',')));
}

// These tests create widgets, so a full application object is needed.
QTEST_MAIN(TestStatHelper)
#include "tst_stathelper.moc"
