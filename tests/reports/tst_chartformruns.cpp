/*
 * Drives the four chart report forms over the fixture loans. It checks each form's names and
 * layout, the rows, ranks, shares and totals a run shows, the exact statement text it sends, and
 * that both range bounds are inclusive. initTestCase loads ChartFormsFixture once into a prepared
 * environment, and init writes the config again before each test. Each test builds a fresh form
 * with makeForm or readyForm, sets the range and grouping and clicks a run button. It then reads
 * the result adapter, the group box titles and LastSqlText.
 */
#include "tests/reports/ChartFormsFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

using namespace chartforms;

// Each form's layout, statements, rows, ranks, shares and summaries.
class TestChartFormRuns : public QObject
{
    Q_OBJECT

private:
    // Shared by every test; created once in initTestCase.
    std::unique_ptr<testsupport::TestEnvironment> m_env;

private slots:
    void initTestCase() { m_env = testsupport::preparedEnvironment(ChartFormsFixture); }
    void init() { m_env->writeConfig(); }

    // Each column entry is "caption:width". The station form's single group column has a caption
    // that itself contains a "|". buttonTexts follow the order of runButtons, so the department
    // form has three.
    void formsCarryTheirNamesAndLayout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("buttonTexts");
        QTest::newRow("date") << "date"
                              << "TfrmLoanDate"
                              << "按借还日期分类"
                              << QStringList{"排序:100", "小时:100", "小计:100", "百分比:100"}
                              << QStringList{"借书统计", "还书统计"};
        QTest::newRow("class") << "class"
                               << "TfrmLoanBookClass"
                               << "按中图法分类"
                               << QStringList{"排名:100", "中图法分类:200", "小计:100", "百分比:100"}
                               << QStringList{"借书统计", "还书统计"};
        QTest::newRow("station") << "station"
                                 << "TfrmLoanStation"
                                 << "按借还站点分类"
                                 << QStringList{"排名:100", "借书站点|还书站点:300", "小计:100", "百分比:100"}
                                 << QStringList{"借书站点", "还书站点"};
        QTest::newRow("dept") << "dept"
                              << "TfrmLoanDepartment"
                              << "按部门分类"
                              << QStringList{"排名:100", "部门名称:520", "小计:100", "百分比:100"}
                              << QStringList{"借书统计", "还书统计", "未还图书统计"};
    }
    // Checks a form as made, before any run. The grid shows and the chart is hidden. Only the date
    // form's chart carries a title. The default range starts on the first day of a month and ends
    // on that month's last day.
    void formsCarryTheirNamesAndLayout()
    {
        QFETCH(QString, kind);
        QFETCH(QString, className);
        QFETCH(QString, caption);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, buttonTexts);
        auto form = makeForm(kind);
        QCOMPARE(form->objectName(), className);
        QCOMPARE(form->windowTitle(), caption);
        QStringList got;
        for (int c = 0; c < form->vst1->columnCount(); ++c)
            got << form->vst1->columnCaption(c) + QLatin1Char(':') +
                       QString::number(form->vst1->columnWidth(c));
        QCOMPARE(got, columns);
        const QStringList names = runButtons(kind);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(button(*form, names[i])->text(), buttonTexts[i]);
        QCOMPARE(form->sLabel1->text(), QStringLiteral("显示方式:"));
        QCOMPARE(form->cbShowStyle->count(), 6);
        QCOMPARE(form->cbShowStyle->currentText(), QStringLiteral("数值显示"));
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        QCOMPARE(form->dbcht1->chartTitle(),
                 kind == QLatin1String("date") ? QStringLiteral("TDBChart") : QString());
        QCOMPARE(form->deBeginDate->date().day(), 1);
        QCOMPARE(form->deEndDate->date().day(), form->deEndDate->date().daysInMonth());
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
    }

    // Expected rows are "group|count|share", and the share is count over total to two decimals.
    // For example, loans by month from February to April give March 6, April 2 and February 1 of
    // 9, so 6/9 shows 66.67%.
    void gridRunCountsRanksAndShares_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QDateTime>("begin");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QStringList>("expected"); // group|count|share
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("groupCaption");
        const QDateTime feb(QDate(2015, 2, 1), QTime(0, 0, 0));
        const QDateTime apr(QDate(2015, 4, 30), QTime(23, 59, 59));
        QTest::newRow("date loan month")
            << "date"
            << "btnLoan"
            << "rbMonth" << feb << apr << QStringList{"3|6|66.67%", "4|2|22.22%", "2|1|11.11%"} << "9"
            << "借书统计"
            << "月份";
        // 2015-03-01 is a Sunday and counts as weekday 1. Tuesday gets 3 (two loans on 03-10 and
        // one on 03-31), Sunday gets 2 (03-01 and 03-15) and Friday 03-20 gets 1.
        QTest::newRow("date loan weekday") << "date"
                                           << "btnLoan"
                                           << "rbWeek" << MarchBegin << MarchEnd
                                           << QStringList{"3|3|50.00%", "1|2|33.33%", "6|1|16.67%"} << "6"
                                           << "借书统计"
                                           << "星期";
        // Hours in March: 10:15 and 10:45 make hour 10 count 2; 0, 12, 14 and 23 each count 1, out
        // of 6 in total.
        QTest::newRow("date loan hour")
            << "date"
            << "btnLoan"
            << "rbHour" << MarchBegin << MarchEnd
            << QStringList{"10|2|33.33%", "0|1|16.67%", "12|1|16.67%", "14|1|16.67%", "23|1|16.67%"} << "6"
            << "借书统计"
            << "小时";
        // Returns from February to April: three in March (03-02, 03-05, 03-31) and two in April
        // (04-02, 04-21), so 5 in total.
        QTest::newRow("date return month")
            << "date"
            << "btnRetu"
            << "rbMonth" << feb << apr << QStringList{"3|3|60.00%", "4|2|40.00%"} << "5"
            << "还书统计"
            << "月份";
        // March returns fall on Thursday 03-05, Tuesday 03-31 and Monday 03-02, each 1 of 3.
        QTest::newRow("date return weekday") << "date"
                                             << "btnRetu"
                                             << "rbWeek" << MarchBegin << MarchEnd
                                             << QStringList{"5|1|33.33%", "3|1|33.33%", "2|1|33.33%"} << "3"
                                             << "还书统计"
                                             << "星期";
        QTest::newRow("date return hour") << "date"
                                          << "btnRetu"
                                          << "rbHour" << MarchBegin << MarchEnd
                                          << QStringList{"9|1|33.33%", "23|1|33.33%", "8|1|33.33%"} << "3"
                                          << "还书统计"
                                          << "小时";
        // Record 3 counts once per call number, record 4 in the empty class, record 5 nowhere.
        QTest::newRow("class loan") << "class"
                                    << "btnLoan"
                                    << "" << MarchBegin << MarchEnd
                                    << QStringList{"I|3|50.00%", "T|1|16.67%", "K|1|16.67%", "|1|16.67%"}
                                    << "6"
                                    << "借书统计"
                                    << "中图法分类";
        // Only loans 1 and 2 came back in March with a call number in the loan's library; loan 5
        // on record 5 has none, so the total is 2.
        QTest::newRow("class return")
            << "class"
            << "btnRetu"
            << "" << MarchBegin << MarchEnd << QStringList{"I|1|50.00%", "T|1|50.00%"} << "2"
            << "还书统计"
            << "中图法分类";
        // Two workstations of one name form one row; a NULL or unknown workstation counts nowhere.
        QTest::newRow("station loan")
            << "station"
            << "btnLoan"
            << "" << MarchBegin << MarchEnd << QStringList{"总服务台|4|80.00%", "二楼借还|1|20.00%"} << "5"
            << "借书站点"
            << "借书站点";
        QTest::newRow("station return")
            << "station"
            << "btnRetu"
            << "" << MarchBegin << MarchEnd << QStringList{"二楼借还|2|66.67%", "总服务台|1|33.33%"} << "3"
            << "还书站点"
            << "还书站点";
        // Departments sharing a full name count together; an unknown department counts nowhere.
        QTest::newRow("dept loan") << "dept"
                                   << "btnLoan"
                                   << "" << MarchBegin << MarchEnd
                                   << QStringList{"人文学院|3|60.00%", "理工学院|2|40.00%"} << "5"
                                   << "借书统计"
                                   << "部门名称";
        QTest::newRow("dept return") << "dept"
                                     << "btnRetu"
                                     << "" << MarchBegin << MarchEnd
                                     << QStringList{"理工学院|2|66.67%", "人文学院|1|33.33%"} << "3"
                                     << "还书统计"
                                     << "部门名称";
        // The unreturned run ignores the range.
        const QDateTime y2000(QDate(2000, 1, 1), QTime(0, 0, 0));
        // Unreturned loans, whatever their date, include the April loan of department 1. That
        // gives 人文学院 3 and 理工学院 1 out of 4, though the range lies in 2000.
        QTest::newRow("dept not returned")
            << "dept"
            << "btnNotReturn"
            << "" << y2000 << y2000 << QStringList{"人文学院|3|75.00%", "理工学院|1|25.00%"} << "4"
            << "未还图书统计"
            << "部门名称";
    }
    // A run must raise no error, fill the grid ranked by count, and put the total and the run's
    // name into the group box titles. It must also rename the group column, keep the grid shown
    // and the chart hidden, and leave every run and export button enabled.
    void gridRunCountsRanksAndShares()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, grouping);
        QFETCH(QDateTime, begin);
        QFETCH(QDateTime, end);
        QFETCH(QStringList, expected);
        QFETCH(QString, total);
        QFETCH(QString, status);
        QFETCH(QString, groupCaption);
        auto form = makeForm(kind);
        setRange(*form, begin, end);
        tickAllRanks(*form);
        // Only the date form has grouping radio buttons; the other kinds pass an empty name.
        if (!grouping.isEmpty())
            form->findChild<QRadioButton *>(grouping)->setChecked(true);
        // The error count is read before the click so the comparison catches only errors raised by
        // this run.
        const int errors = DefaultErrorCount();
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors);
        // Rows with equal counts come in the server's order, so they are compared as a set while
        // ranks and ordering are checked row by row.
        compareRanked(*form, expected);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: ") + total);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - ") + status);
        QCOMPARE(form->vst1->columnCaption(1), groupCaption);
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    // Each line is compared exactly, so every space, including doubled or missing ones, is part of
    // the expected text. The bounds are MarchBegin and MarchEnd as set by readyForm.
    void statementsAreSentAsWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QStringList>("lines");
        const QString b = QStringLiteral("'2015-03-01 00:00:00'");
        const QString e = QStringLiteral("'2015-03-31 23:59:59'");
        QTest::newRow("date loan month")
            << "date"
            << "btnLoan"
            << "rbMonth"
            << QStringList{" select month(DateLoan) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateLoan between " + b + " and " + e, " group by  month(DateLoan)",
                           " order by Total desc"};
        QTest::newRow("date loan weekday")
            << "date"
            << "btnLoan"
            << "rbWeek"
            << QStringList{" select datepart(weekday,DateLoan) as xDatetime,count(Id) as Total",
                           " from C_Loan ", " where DateLoan between " + b + "  and " + e,
                           " group by  datepart(weekday,DateLoan)", " order by Total desc"};
        QTest::newRow("date loan hour")
            << "date"
            << "btnLoan"
            << "rbHour"
            << QStringList{" select datepart(hh,DateLoan) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateLoan between " + b + " and " + e, " group by  datepart(hh,DateLoan)",
                           " order by Total desc"};
        QTest::newRow("date return month")
            << "date"
            << "btnRetu"
            << "rbMonth"
            << QStringList{" select month(DateRetu) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateRetu between " + b + " and " + e, " group by  month(DateRetu)",
                           " order by Total desc"};
        QTest::newRow("date return weekday")
            << "date"
            << "btnRetu"
            << "rbWeek"
            << QStringList{"select datepart(weekday,DateRetu) as xDatetime,count(Id) as Total",
                           " from C_Loan ", " where DateRetu between " + b + " and " + e,
                           " group by  datepart(weekday, DateRetu)", " order by Total desc"};
        QTest::newRow("date return hour")
            << "date"
            << "btnRetu"
            << "rbHour"
            << QStringList{"select datepart(hh,DateRetu) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateRetu between " + b + " and " + e, " group by  datepart(hh, DateRetu)",
                           " order by Total desc"};
        QTest::newRow("class loan") << "class"
                                    << "btnLoan"
                                    << ""
                                    << QStringList{" select distinct substring(CallNo, 1, 1) as xCategory,",
                                                   " count(*) as Total ",
                                                   " from C_Loan as l, B_CallNo as c ",
                                                   " where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId ",
                                                   " and (DateLoan between " + b,
                                                   " and " + e + ")",
                                                   " group by substring(CallNo, 1, 1)",
                                                   " order by Total desc "};
        QTest::newRow("class return")
            << "class"
            << "btnRetu"
            << ""
            << QStringList{" select distinct substring(CallNo, 1, 1) as xCategory,",
                           " count(*) as Total ",
                           " from C_Loan as l, B_CallNo as c ",
                           " where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId ",
                           " and (DateRetu between " + b,
                           " and " + e + ")",
                           " group by substring(CallNo, 1, 1)",
                           " order by Total desc "};
        QTest::newRow("station loan") << "station"
                                      << "btnLoan"
                                      << ""
                                      << QStringList{" select WsName, count(LoanWs) as Total ",
                                                     " from C_Loan as a, P_Station as b ",
                                                     " where a.LoanWs = b.WsNo ",
                                                     " and (DateLoan between " + b,
                                                     " and " + e + ")",
                                                     " group by WsName ",
                                                     " order by Total desc "};
        QTest::newRow("station return") << "station"
                                        << "btnRetu"
                                        << ""
                                        << QStringList{" select WsName, count(RetuWs) as Total ",
                                                       " from C_Loan as a, P_Station as b ",
                                                       " where a.RetuWs = b.WsNo ",
                                                       " and (DateRetu between " + b,
                                                       " and " + e + ")",
                                                       " group by WsName ",
                                                       " order by Total desc "};
        // The rank filter lists 1,2,3 because readyForm ticks every reader type in the fixture's
        // three ranks.
        QTest::newRow("dept loan") << "dept"
                                   << "btnLoan"
                                   << ""
                                   << QStringList{" select FullName, Count(l.Id) as Total ",
                                                  " from C_Loan as l, C_PatronOrg as po ",
                                                  " where l.Org = po.Org ",
                                                  " and (DateLoan between " + b,
                                                  " and " + e + ")",
                                                  " and l.Rank in (1,2,3)",
                                                  " group by FullName ",
                                                  " order by Total desc "};
        QTest::newRow("dept return") << "dept"
                                     << "btnRetu"
                                     << ""
                                     << QStringList{" select FullName, Count(l.Id) as Total ",
                                                    " from C_Loan as l, C_PatronOrg as po ",
                                                    " where l.Org = po.Org ",
                                                    " and (DateRetu between " + b,
                                                    " and " + e + ")",
                                                    " and Rank in (1,2,3)",
                                                    " group by FullName ",
                                                    " order by Total desc "};
        QTest::newRow("dept not returned") << "dept"
                                           << "btnNotReturn"
                                           << ""
                                           << QStringList{" select FullName,count(l.Id) as Total",
                                                          " from C_Loan as l, C_PatronOrg as po",
                                                          " where  l.Org = po.Org  and DateRetu is Null ",
                                                          " and Rank in (1,2,3)",
                                                          " group by FullName",
                                                          " order by Total  desc"};
    }
    // LastSqlText must hold the lines joined by CRLF with one CRLF after the last line.
    void statementsAreSentAsWritten()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, grouping);
        QFETCH(QStringList, lines);
        auto form = readyForm(kind);
        if (!grouping.isEmpty())
            form->findChild<QRadioButton *>(grouping)->setChecked(true);
        button(*form, run)->click();
        QCOMPARE(form->LastSqlText(), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }

    // Each row narrows the range around loans that sit exactly on its bounds.
    void boundsAreIncludedAtBothEnds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QDateTime>("begin");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("total");
        QTest::newRow("date both bounds") << "date" << MarchBegin << MarchEnd << "6";
        // Moving the start one second later drops the loan at 2015-03-01 00:00:00, so 6 becomes 5;
        // moving the end earlier drops the one at 23:59:59.
        QTest::newRow("date begin one second later") << "date" << MarchBegin.addSecs(1) << MarchEnd << "5";
        QTest::newRow("date end one second earlier") << "date" << MarchBegin << MarchEnd.addSecs(-1) << "5";
        QTest::newRow("dept both bounds") << "dept" << MarchBegin << MarchEnd << "5";
        // Moving both bounds in drops loan 1 of department 1 and loan 4 of department 3, so 5
        // becomes 3.
        QTest::newRow("dept both bounds moved in")
            << "dept" << MarchBegin.addSecs(1) << MarchEnd.addSecs(-1) << "3";
        // A zero-length range at the end bound still finds loan 4 at workstation 3.
        QTest::newRow("station end bound") << "station" << MarchEnd << MarchEnd << "1";
        QTest::newRow("class begin bound") << "class" << MarchBegin << MarchBegin << "1";
    }
    // Only the loan run is clicked; its total in the result title shows how many loans the range
    // caught.
    void boundsAreIncludedAtBothEnds()
    {
        QFETCH(QString, kind);
        QFETCH(QDateTime, begin);
        QFETCH(QDateTime, end);
        QFETCH(QString, total);
        auto form = readyForm(kind);
        setRange(*form, begin, end);
        button(*form, "btnLoan")->click();
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: ") + total);
    }
};

QTEST_MAIN(TestChartFormRuns)
#include "tst_chartformruns.moc"
