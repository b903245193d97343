#include "platform/EventGuard.h"
#include "reports/ufrmLoanBookClass.h"
#include "reports/ufrmLoanDate.h"
#include "reports/ufrmLoanDepartment.h"
#include "reports/ufrmLoanStation.h"
#include "tests/support/TestSupport.h"

#include <QAreaSeries>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPieSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

// March 2015 (R) holds loans at both bounds exactly. Departments 1 and 3 share a full name;
// department 9 and workstation 9 have no row; record 3 has two call numbers, record 4 a NULL one,
// record 5 none in library 1; 2015-03-01 is a Sunday.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values
  (1, '人文', '人文学院'), (2, '理工', '理工学院'), (3, '人文二', '人文学院');
insert into C_PatronRank (Rank, DispName) values (1, '本科生'), (2, '研究生'), (3, '教师');
insert into P_Station (WsNo, WsName) values (1, '总服务台'), (2, '二楼借还'), (3, '总服务台');
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values
  (1, 'I247.5', 1), (2, 'TP312', 1), (3, 'I210', 1), (3, 'K825', 1), (4, NULL, 1), (5, 'O13', 2);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-03-01 00:00:00', '2015-03-05 09:30:00', 1, 1, 1, 2),
  (2, 2, 1, '2015-03-10 10:15:00', '2015-03-31 23:59:59', 2, 1, 2, 2),
  (3, 3, 1, '2015-03-10 10:45:00', NULL, 1, 2, 1, NULL),
  (1, 4, 1, '2015-03-31 23:59:59', NULL, 3, 2, 3, NULL),
  (2, 5, 1, '2015-02-28 23:59:59', '2015-03-02 08:00:00', 2, 3, 2, 1),
  (3, 1, 1, '2015-04-01 00:00:00', NULL, 1, 1, 9, NULL),
  (4, 1, 1, '2015-03-15 14:00:00', '2015-04-02 10:00:00', 9, 3, NULL, 1),
  (4, 1, 1, '2015-04-20 09:00:00', '2015-04-21 09:00:00', 2, 1, 1, 1),
  (5, 5, 1, '2015-03-20 12:00:00', NULL, 2, 1, 1, NULL);
)SQL";

namespace {

const QDateTime MarchBegin(QDate(2015, 3, 1), QTime(0, 0, 0));
const QDateTime MarchEnd(QDate(2015, 3, 31), QTime(23, 59, 59));

std::unique_ptr<TChartReportForm> makeForm(const QString &kind)
{
    std::unique_ptr<TChartReportForm> form;
    if (kind == QLatin1String("date"))
        form = std::make_unique<TfrmLoanDate>();
    else if (kind == QLatin1String("class"))
        form = std::make_unique<TfrmLoanBookClass>();
    else if (kind == QLatin1String("station"))
        form = std::make_unique<TfrmLoanStation>();
    else
        form = std::make_unique<TfrmLoanDepartment>();
    form->resize(900, 600);
    form->show();
    return form;
}

QPushButton *button(QWidget &form, const QString &name)
{
    auto *b = form.findChild<QPushButton *>(name);
    if (!b)
        qFatal("no button %s", qPrintable(name));
    return b;
}

QStringList runButtons(const QString &kind)
{
    if (kind == QLatin1String("dept"))
        return {"btnLoan", "btnRetu", "btnNotReturn"};
    return {"btnLoan", "btnRetu"};
}

void setRange(TChartReportForm &form, const QDateTime &begin, const QDateTime &end)
{
    form.deBeginDate->setDate(begin.date());
    form.tpBeginTime->setTime(begin.time());
    form.deEndDate->setDate(end.date());
    form.tpEndTime->setTime(end.time());
}

void tickAllRanks(TChartReportForm &form)
{
    if (auto *select = form.findChild<QPushButton *>(QStringLiteral("btnSelectAll")))
        select->click();
}

// Prepares a form for a run over R with every reader type ticked.
std::unique_ptr<TChartReportForm> readyForm(const QString &kind)
{
    auto form = makeForm(kind);
    setRange(*form, MarchBegin, MarchEnd);
    tickAllRanks(*form);
    return form;
}

QStringList rows(const TChartReportForm &form)
{
    QStringList out;
    for (int r = 0; r < form.FResultAdapter->RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << form.FResultAdapter->GetCell(c, r);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Groups with equal counts come in the server's order: compare the rows without their positions
// as a set, and check the positions and the ranking apart.
void compareRanked(const TChartReportForm &form, QStringList expected)
{
    QStringList got;
    qint64 previous = std::numeric_limits<qint64>::max();
    for (int r = 0; r < form.FResultAdapter->RowCount(); ++r) {
        QCOMPARE(form.FResultAdapter->GetCell(0, r), QString::number(r + 1));
        const qint64 count = form.FResultAdapter->GetCell(2, r).toLongLong();
        QVERIFY2(count <= previous, "rows are not ranked by count");
        previous = count;
        got << QStringList{form.FResultAdapter->GetCell(1, r), form.FResultAdapter->GetCell(2, r),
                           form.FResultAdapter->GetCell(3, r)}
                   .join(QLatin1Char('|'));
    }
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
}

bool allRunButtonsEnabled(QWidget &form, const QString &kind)
{
    for (const QString &name : runButtons(kind)) {
        if (!button(form, name)->isEnabled())
            return false;
    }
    return button(form, "btnExport")->isEnabled();
}

} // namespace

class TestChartForms : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<testsupport::TestEnvironment>();
        m_env->db().exec(QString::fromUtf8(Fixture));
    }
    void init()
    {
        m_env->writeConfig();
    }

    void formsCarryTheirNamesAndLayout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("buttonTexts");
        QTest::newRow("date") << "date" << "TfrmLoanDate" << "按借还日期分类"
                              << QStringList{"排序:100", "小时:100", "小计:100", "百分比:100"}
                              << QStringList{"借书统计", "还书统计"};
        QTest::newRow("class") << "class" << "TfrmLoanBookClass" << "按中图法分类"
                               << QStringList{"排名:100", "中图法分类:200", "小计:100", "百分比:100"}
                               << QStringList{"借书统计", "还书统计"};
        QTest::newRow("station") << "station" << "TfrmLoanStation" << "按借还站点分类"
                                 << QStringList{"排名:100", "借书站点|还书站点:300", "小计:100", "百分比:100"}
                                 << QStringList{"借书站点", "还书站点"};
        QTest::newRow("dept") << "dept" << "TfrmLoanDepartment" << "按部门分类"
                              << QStringList{"排名:100", "部门名称:520", "小计:100", "百分比:100"}
                              << QStringList{"借书统计", "还书统计", "未还图书统计"};
    }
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
            got << form->vst1->columnCaption(c) + QLatin1Char(':') + QString::number(form->vst1->columnWidth(c));
        QCOMPARE(got, columns);
        const QStringList names = runButtons(kind);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(button(*form, names[i])->text(), buttonTexts[i]);
        QCOMPARE(form->sLabel1->text(), QStringLiteral("显示方式:"));
        QCOMPARE(form->cbShowStyle->count(), 6);
        QCOMPARE(form->cbShowStyle->currentText(), QStringLiteral("数值显示"));
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        QCOMPARE(form->dbcht1->chartTitle(), kind == QLatin1String("date") ? QStringLiteral("TDBChart") : QString());
        QCOMPARE(form->deBeginDate->date().day(), 1);
        QCOMPARE(form->deEndDate->date().day(), form->deEndDate->date().daysInMonth());
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
    }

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
        QTest::newRow("date loan month") << "date" << "btnLoan" << "rbMonth" << feb << apr
                                         << QStringList{"3|6|66.67%", "4|2|22.22%", "2|1|11.11%"} << "9"
                                         << "借书统计" << "月份";
        QTest::newRow("date loan weekday") << "date" << "btnLoan" << "rbWeek" << MarchBegin << MarchEnd
                                           << QStringList{"3|3|50.00%", "1|2|33.33%", "6|1|16.67%"} << "6"
                                           << "借书统计" << "星期";
        QTest::newRow("date loan hour") << "date" << "btnLoan" << "rbHour" << MarchBegin << MarchEnd
                                        << QStringList{"10|2|33.33%", "0|1|16.67%", "12|1|16.67%", "14|1|16.67%",
                                                       "23|1|16.67%"}
                                        << "6" << "借书统计" << "小时";
        QTest::newRow("date return month") << "date" << "btnRetu" << "rbMonth" << feb << apr
                                           << QStringList{"3|3|60.00%", "4|2|40.00%"} << "5" << "还书统计" << "月份";
        QTest::newRow("date return weekday") << "date" << "btnRetu" << "rbWeek" << MarchBegin << MarchEnd
                                             << QStringList{"5|1|33.33%", "3|1|33.33%", "2|1|33.33%"} << "3"
                                             << "还书统计" << "星期";
        QTest::newRow("date return hour") << "date" << "btnRetu" << "rbHour" << MarchBegin << MarchEnd
                                          << QStringList{"9|1|33.33%", "23|1|33.33%", "8|1|33.33%"} << "3"
                                          << "还书统计" << "小时";
        // Record 3 counts once per call number, record 4 in the empty class, record 5 nowhere.
        QTest::newRow("class loan") << "class" << "btnLoan" << "" << MarchBegin << MarchEnd
                                    << QStringList{"I|3|50.00%", "T|1|16.67%", "K|1|16.67%", "|1|16.67%"} << "6"
                                    << "借书统计" << "中图法分类";
        QTest::newRow("class return") << "class" << "btnRetu" << "" << MarchBegin << MarchEnd
                                      << QStringList{"I|1|50.00%", "T|1|50.00%"} << "2" << "还书统计"
                                      << "中图法分类";
        // Two workstations of one name form one row; a NULL or unknown workstation counts nowhere.
        QTest::newRow("station loan") << "station" << "btnLoan" << "" << MarchBegin << MarchEnd
                                      << QStringList{"总服务台|4|80.00%", "二楼借还|1|20.00%"} << "5" << "借书站点"
                                      << "借书站点";
        QTest::newRow("station return") << "station" << "btnRetu" << "" << MarchBegin << MarchEnd
                                        << QStringList{"二楼借还|2|66.67%", "总服务台|1|33.33%"} << "3"
                                        << "还书站点" << "还书站点";
        // Departments sharing a full name count together; an unknown department counts nowhere.
        QTest::newRow("dept loan") << "dept" << "btnLoan" << "" << MarchBegin << MarchEnd
                                   << QStringList{"人文学院|3|60.00%", "理工学院|2|40.00%"} << "5" << "借书统计"
                                   << "部门名称";
        QTest::newRow("dept return") << "dept" << "btnRetu" << "" << MarchBegin << MarchEnd
                                     << QStringList{"理工学院|2|66.67%", "人文学院|1|33.33%"} << "3" << "还书统计"
                                     << "部门名称";
        // The unreturned run ignores the range.
        const QDateTime y2000(QDate(2000, 1, 1), QTime(0, 0, 0));
        QTest::newRow("dept not returned") << "dept" << "btnNotReturn" << "" << y2000 << y2000
                                           << QStringList{"人文学院|3|75.00%", "理工学院|1|25.00%"} << "4"
                                           << "未还图书统计" << "部门名称";
    }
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
        if (!grouping.isEmpty())
            form->findChild<QRadioButton *>(grouping)->setChecked(true);
        const int errors = DefaultErrorCount();
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors);
        compareRanked(*form, expected);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: ") + total);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - ") + status);
        QCOMPARE(form->vst1->columnCaption(1), groupCaption);
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    void statementsAreSentAsWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QStringList>("lines");
        const QString b = QStringLiteral("'2015-03-01 00:00:00'");
        const QString e = QStringLiteral("'2015-03-31 23:59:59'");
        QTest::newRow("date loan month")
            << "date" << "btnLoan" << "rbMonth"
            << QStringList{" select month(DateLoan) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateLoan between " + b + " and " + e, " group by  month(DateLoan)",
                           " order by Total desc"};
        QTest::newRow("date loan weekday")
            << "date" << "btnLoan" << "rbWeek"
            << QStringList{" select datepart(weekday,DateLoan) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateLoan between " + b + "  and " + e, " group by  datepart(weekday,DateLoan)",
                           " order by Total desc"};
        QTest::newRow("date loan hour")
            << "date" << "btnLoan" << "rbHour"
            << QStringList{" select datepart(hh,DateLoan) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateLoan between " + b + " and " + e, " group by  datepart(hh,DateLoan)",
                           " order by Total desc"};
        QTest::newRow("date return month")
            << "date" << "btnRetu" << "rbMonth"
            << QStringList{" select month(DateRetu) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateRetu between " + b + " and " + e, " group by  month(DateRetu)",
                           " order by Total desc"};
        QTest::newRow("date return weekday")
            << "date" << "btnRetu" << "rbWeek"
            << QStringList{"select datepart(weekday,DateRetu) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateRetu between " + b + " and " + e, " group by  datepart(weekday, DateRetu)",
                           " order by Total desc"};
        QTest::newRow("date return hour")
            << "date" << "btnRetu" << "rbHour"
            << QStringList{"select datepart(hh,DateRetu) as xDatetime,count(Id) as Total", " from C_Loan ",
                           " where DateRetu between " + b + " and " + e, " group by  datepart(hh, DateRetu)",
                           " order by Total desc"};
        QTest::newRow("class loan") << "class" << "btnLoan" << ""
                                    << QStringList{" select distinct substring(CallNo, 1, 1) as xCategory,",
                                                   " count(*) as Total ",
                                                   " from C_Loan as l, B_CallNo as c ",
                                                   " where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId ",
                                                   " and (DateLoan between " + b,
                                                   " and " + e + ")",
                                                   " group by substring(CallNo, 1, 1)",
                                                   " order by Total desc "};
        QTest::newRow("class return") << "class" << "btnRetu" << ""
                                      << QStringList{" select distinct substring(CallNo, 1, 1) as xCategory,",
                                                     " count(*) as Total ",
                                                     " from C_Loan as l, B_CallNo as c ",
                                                     " where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId ",
                                                     " and (DateRetu between " + b,
                                                     " and " + e + ")",
                                                     " group by substring(CallNo, 1, 1)",
                                                     " order by Total desc "};
        QTest::newRow("station loan") << "station" << "btnLoan" << ""
                                      << QStringList{" select WsName, count(LoanWs) as Total ",
                                                     " from C_Loan as a, P_Station as b ",
                                                     " where a.LoanWs = b.WsNo ",
                                                     " and (DateLoan between " + b,
                                                     " and " + e + ")",
                                                     " group by WsName ",
                                                     " order by Total desc "};
        QTest::newRow("station return") << "station" << "btnRetu" << ""
                                        << QStringList{" select WsName, count(RetuWs) as Total ",
                                                       " from C_Loan as a, P_Station as b ",
                                                       " where a.RetuWs = b.WsNo ",
                                                       " and (DateRetu between " + b,
                                                       " and " + e + ")",
                                                       " group by WsName ",
                                                       " order by Total desc "};
        QTest::newRow("dept loan") << "dept" << "btnLoan" << ""
                                   << QStringList{" select FullName, Count(l.Id) as Total ",
                                                  " from C_Loan as l, C_PatronOrg as po ",
                                                  " where l.Org = po.Org ",
                                                  " and (DateLoan between " + b,
                                                  " and " + e + ")",
                                                  " and l.Rank in (1,2,3)",
                                                  " group by FullName ",
                                                  " order by Total desc "};
        QTest::newRow("dept return") << "dept" << "btnRetu" << ""
                                     << QStringList{" select FullName, Count(l.Id) as Total ",
                                                    " from C_Loan as l, C_PatronOrg as po ",
                                                    " where l.Org = po.Org ",
                                                    " and (DateRetu between " + b,
                                                    " and " + e + ")",
                                                    " and Rank in (1,2,3)",
                                                    " group by FullName ",
                                                    " order by Total desc "};
        QTest::newRow("dept not returned") << "dept" << "btnNotReturn" << ""
                                           << QStringList{" select FullName,count(l.Id) as Total",
                                                          " from C_Loan as l, C_PatronOrg as po",
                                                          " where  l.Org = po.Org  and DateRetu is Null ",
                                                          " and Rank in (1,2,3)",
                                                          " group by FullName",
                                                          " order by Total  desc"};
    }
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

    void boundsAreIncludedAtBothEnds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QDateTime>("begin");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("total");
        QTest::newRow("date both bounds") << "date" << MarchBegin << MarchEnd << "6";
        QTest::newRow("date begin one second later") << "date" << MarchBegin.addSecs(1) << MarchEnd << "5";
        QTest::newRow("date end one second earlier") << "date" << MarchBegin << MarchEnd.addSecs(-1) << "5";
        QTest::newRow("dept both bounds") << "dept" << MarchBegin << MarchEnd << "5";
        QTest::newRow("dept both bounds moved in") << "dept" << MarchBegin.addSecs(1) << MarchEnd.addSecs(-1) << "3";
        QTest::newRow("station end bound") << "station" << MarchEnd << MarchEnd << "1";
        QTest::newRow("class begin bound") << "class" << MarchBegin << MarchBegin << "1";
    }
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

    void emptyResult_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("style");
        for (const char *kind : {"date", "class", "station", "dept"}) {
            for (const char *style : {"数值显示", "条型图表", "饼型图表", "折线图表", "区域图表", "点型图表"})
                QTest::addRow("%s %s", kind, style) << kind << QString::fromUtf8(style);
        }
    }
    void emptyResult()
    {
        QFETCH(QString, kind);
        QFETCH(QString, style);
        auto form = readyForm(kind);
        const QDateTime y2010(QDate(2010, 1, 1), QTime(0, 0, 0));
        setRange(*form, y2010, y2010.addDays(30));
        form->cbShowStyle->setCurrentText(style);
        button(*form, "btnLoan")->click();
        if (style == QStringLiteral("数值显示")) {
            QCOMPARE(form->FResultAdapter->RowCount(), 0);
            QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 0"));
            QVERIFY(form->vst1->isVisible());
        } else {
            QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 -  无数据"));
            QVERIFY(form->dbcht1->isVisible());
            QVERIFY(!form->vst1->isVisible());
            QCOMPARE(form->dbcht1->pointCount(), 0);
        }
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    void styleSetsTheSeries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("qtClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("points"); // label:value, in record order
        const QStringList dept = {"人文学院:3", "理工学院:2"};
        QTest::newRow("dept bar") << "dept" << "btnLoan" << "条型图表" << "QStackedBarSeries" << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept pie") << "dept" << "btnLoan" << "饼型图表" << "QPieSeries" << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept line") << "dept" << "btnLoan" << "折线图表" << "QLineSeries" << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept area") << "dept" << "btnLoan" << "区域图表" << "QAreaSeries" << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept point") << "dept" << "btnLoan" << "点型图表" << "QScatterSeries" << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept not returned pie") << "dept" << "btnNotReturn" << "饼型图表" << "QPieSeries"
                                               << "按部门分类（未还图书统计）" << QStringList{"人文学院:3", "理工学院:1"};
        QTest::newRow("date return bar") << "date" << "btnRetu" << "条型图表" << "QStackedBarSeries"
                                         << "按借还日期分类（还书统计）" << QStringList{"3:3"};
        QTest::newRow("class return line") << "class" << "btnRetu" << "折线图表" << "QLineSeries"
                                           << "按中图法分类（还书统计）" << QStringList{};
        QTest::newRow("station return point") << "station" << "btnRetu" << "点型图表" << "QScatterSeries"
                                              << "按借还站点分类（还书站点）" << QStringList{"二楼借还:2", "总服务台:1"};
    }
    void styleSetsTheSeries()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, style);
        QFETCH(QString, qtClass);
        QFETCH(QString, title);
        QFETCH(QStringList, points);
        auto form = readyForm(kind);
        form->cbShowStyle->setCurrentText(style);
        button(*form, run)->click();
        DBChart *chart = form->dbcht1;
        QVERIFY(chart->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(QString::fromLatin1(chart->series()->metaObject()->className()), qtClass);
        QCOMPARE(chart->seriesTitle(), title);
        QCOMPARE(chart->series()->name(), title);
        QCOMPARE(chart->labelSource(), form->LabelField());
        QCOMPARE(chart->valueSource(), QStringLiteral("Total"));
        QVERIFY(chart->marksVisible());
        QStringList got;
        for (const DBChart::Point &p : chart->points())
            got << p.label + QLatin1Char(':') + DBChart::valueText(p.value);
        if (kind == QLatin1String("class")) {
            // Equal counts: the order is the server's.
            QCOMPARE(chart->pointCount(), 2);
        } else {
            QCOMPARE(got, points);
        }
        const QStringList labels = chart->drawnLabels();
        QCOMPARE(labels.size(), chart->pointCount());
        for (int i = 0; i < labels.size(); ++i)
            QVERIFY2(labels[i].startsWith(chart->points()[i].label), qPrintable(labels[i]));
        // A chart run writes no summary and leaves the grid alone.
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    void switchingStylesBetweenRuns()
    {
        auto form = readyForm("station");
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnLoan")->click();
        QAbstractSeries *bar = form->dbcht1->series();
        // Changing the style without a run changes nothing on screen.
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        QCOMPARE(form->dbcht1->series(), bar);
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnRetu")->click();
        QCOMPARE(form->dbcht1->series(), bar); // same style: the same series object
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（还书站点）"));
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        button(*form, "btnLoan")->click();
        auto *pie = qobject_cast<QPieSeries *>(form->dbcht1->series());
        QVERIFY(pie);
        QCOMPARE(pie->count(), 2);
        QCOMPARE(pie->slices()[0]->value(), 4.0);
        QVERIFY(pie->slices()[0]->label().startsWith(QStringLiteral("总服务台")));
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（借书站点）"));
        // Column 1 follows the latest run also when it showed a chart.
        QCOMPARE(form->vst1->columnCaption(1), QStringLiteral("借书站点"));
    }

    void gridAndChartTakeEachOthersPlace()
    {
        auto form = readyForm("date");
        // Grid run by month, then a chart run by weekday: the hidden grid keeps its rows under the
        // new caption, and the summary stays that of the grid run.
        button(*form, "btnLoan")->click();
        const QStringList monthRows = rows(*form);
        QCOMPARE(monthRows, QStringList{"1|3|6|100.00%"});
        form->findChild<QRadioButton *>("rbWeek")->setChecked(true);
        form->cbShowStyle->setCurrentText(QStringLiteral("区域图表"));
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(rows(*form), monthRows);
        QCOMPARE(form->vst1->columnCaption(1), QStringLiteral("星期"));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 6"));
        QCOMPARE(form->dbcht1->pointCount(), 3);
        QCOMPARE(form->dbcht1->points()[0].label, QStringLiteral("3"));

        // A grid run after it hides the chart, which keeps its series and points.
        form->cbShowStyle->setCurrentText(QStringLiteral("数值显示"));
        button(*form, "btnRetu")->click();
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 3"));
        QVERIFY(qobject_cast<QAreaSeries *>(form->dbcht1->series()));
        QCOMPARE(form->dbcht1->pointCount(), 3);

        // And a chart run with the same style shows the new result again.
        form->cbShowStyle->setCurrentText(QStringLiteral("区域图表"));
        form->findChild<QRadioButton *>("rbHour")->setChecked(true);
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QCOMPARE(form->dbcht1->pointCount(), 5);
        QVERIFY(allRunButtonsEnabled(*form, "date"));
    }

    void exportTakesTheHiddenGridWhileAChartShows()
    {
        auto form = readyForm("dept");
        button(*form, "btnLoan")->click();
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnRetu")->click();
        QVERIFY(form->dbcht1->isVisible());
        // The exporter asks for a file name for the grid's rows; the test cancels it.
        QString dialogFile;
        bool asked = false;
        testsupport::answerNextModal([&](QWidget *w) {
            asked = true;
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                dialogFile = dialog->selectedFiles().value(0);
                dialog->reject();
            } else if (auto *box = qobject_cast<QDialog *>(w)) {
                box->reject();
            }
        });
        button(*form, "btnExport")->click();
        QVERIFY(asked);
        QVERIFY2(dialogFile.contains(QStringLiteral("按部门分类")), qPrintable(dialogFile));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书统计"));
    }

    void exportWithoutAGridRunGivesTheHint()
    {
        auto form = readyForm("class");
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        button(*form, "btnLoan")->click();
        QCOMPARE(form->dbcht1->pointCount(), 4);
        button(*form, "btnExport")->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }

    void readerTypeHintWhenNothingIsTicked_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("loan") << "btnLoan";
        QTest::newRow("return") << "btnRetu";
        QTest::newRow("not returned") << "btnNotReturn";
    }
    void readerTypeHintWhenNothingIsTicked()
    {
        QFETCH(QString, run);
        auto form = readyForm("dept");
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        QCOMPARE(dept->FRankAdapter()->RowCount(), 3);
        button(*form, "btnLoan")->click();
        const QStringList before = rows(*form);
        QCOMPARE(before.size(), 2);
        button(*form, "btnCancelSelectAll")->click();
        const QString sqlBefore = form->LastSqlText();
        button(*form, run)->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QCOMPARE(rows(*form), before);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 5"));
        QCOMPARE(form->LastSqlText(), sqlBefore);
        QVERIFY(allRunButtonsEnabled(*form, "dept"));
    }

    void tickedReaderTypesFilterTheLoans()
    {
        auto form = readyForm("dept");
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        button(*form, "btnCancelSelectAll")->click();
        // Tick the row of reader type 2 (研究生) wherever it stands.
        TVirtualTreeAdapter *ranks = dept->FRankAdapter();
        for (int r = 0; r < ranks->RowCount(); ++r) {
            if (ranks->GetCell(1, r) == QLatin1String("2"))
                dept->vstRank->setCheckState(ranks->NodeOfRow(r), Qt::Checked);
        }
        button(*form, "btnNotReturn")->click();
        QCOMPARE(rows(*form), QStringList{"1|人文学院|2|100.00%"});
        button(*form, "btnInvertSelect")->click();
        button(*form, "btnLoan")->click();
        QVERIFY(form->LastSqlText().contains(QStringLiteral(" and l.Rank in (1,3)\r\n")));
        compareRanked(*form, {"理工学院|2|66.67%", "人文学院|1|33.33%"});
    }

    void failedOpenLeavesEveryButtonUsable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("style");
        for (const char *kind : {"date", "class", "station", "dept"}) {
            for (const QString &run : runButtons(QString::fromLatin1(kind))) {
                QTest::addRow("%s %s grid", kind, qPrintable(run)) << kind << run << "数值显示";
                QTest::addRow("%s %s chart", kind, qPrintable(run)) << kind << run << "饼型图表";
            }
        }
    }
    void failedOpenLeavesEveryButtonUsable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, style);
        auto form = readyForm(kind);
        button(*form, "btnLoan")->click();
        const QStringList before = rows(*form);
        const QString summary = form->gbResult->title();
        QVERIFY(!before.isEmpty());

        m_env->removeConfig();
        form->cbShowStyle->setCurrentText(style);
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(allRunButtonsEnabled(*form, kind));
        QCOMPARE(rows(*form), before);
        QCOMPARE(form->gbResult->title(), summary);
        QVERIFY(form->vst1->isVisible());
        QVERIFY(form->gbCondition->title().startsWith(QStringLiteral("统计条件 - ")));

        // Once the settings are back every button runs again.
        m_env->writeConfig();
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    void departmentShownWithoutSettingsKeepsRunning()
    {
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        auto form = makeForm("dept");
        QTRY_COMPARE(DefaultErrorCount(), errors + 1);
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        QCOMPARE(dept->FRankAdapter()->RowCount(), 0);
        button(*form, "btnLoan")->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QVERIFY(allRunButtonsEnabled(*form, "dept"));
    }

    void newerChartRunDuringAGridFillWins()
    {
        auto form = readyForm("station");
        // While the loan run fills the grid, a return run with a chart style starts in its yield.
        QTimer::singleShot(0, form.get(), [&form] {
            form->cbShowStyle->setCurrentText(QStringLiteral("折线图表"));
            button(*form, "btnRetu")->click();
        });
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（还书站点）"));
        QCOMPARE(form->dbcht1->pointCount(), 2);
        // The superseded run leaves no half-written rows behind, and no summary of its own.
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QVERIFY(allRunButtonsEnabled(*form, "station"));
    }

    void newerGridRunDuringAGridFillWins()
    {
        auto form = readyForm("station");
        QTimer::singleShot(0, form.get(), [&form] { button(*form, "btnRetu")->click(); });
        button(*form, "btnLoan")->click();
        compareRanked(*form, {"二楼借还|2|66.67%", "总服务台|1|33.33%"});
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 3"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书站点"));
        QVERIFY(allRunButtonsEnabled(*form, "station"));
    }
};

QTEST_MAIN(TestChartForms)
#include "tst_chartforms.moc"
