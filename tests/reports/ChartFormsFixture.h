#pragma once

// The fixture database and the helpers shared by the tests of the four chart report forms.

#include "platform/EventGuard.h"
#include "reports/ufrmLoanBookClass.h"
#include "reports/ufrmLoanDate.h"
#include "reports/ufrmLoanDepartment.h"
#include "reports/ufrmLoanStation.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"
#include "tests/support/TestSupport.h"

#include <QDateEdit>
#include <QDateTime>
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

#include <limits>
#include <memory>

// March 2015 (R) holds loans at both bounds exactly. Departments 1 and 3 share a full name;
// department 9 and workstation 9 have no row; record 3 has two call numbers, record 4 a NULL one,
// record 5 none in library 1; 2015-03-01 is a Sunday.
inline const char *const ChartFormsFixture = R"SQL(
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

namespace chartforms
{

inline const QDateTime MarchBegin(QDate(2015, 3, 1), QTime(0, 0, 0));
inline const QDateTime MarchEnd(QDate(2015, 3, 31), QTime(23, 59, 59));

inline std::unique_ptr<TChartReportForm> makeForm(const QString &kind)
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

inline QPushButton *button(QWidget &form, const QString &name)
{
    auto *b = form.findChild<QPushButton *>(name);
    if (!b)
        qFatal("no button %s", qPrintable(name));
    return b;
}

inline QStringList runButtons(const QString &kind)
{
    if (kind == QLatin1String("dept"))
        return {"btnLoan", "btnRetu", "btnNotReturn"};
    return {"btnLoan", "btnRetu"};
}

inline void setRange(TChartReportForm &form, const QDateTime &begin, const QDateTime &end)
{
    form.deBeginDate->setDate(begin.date());
    form.tpBeginTime->setTime(begin.time());
    form.deEndDate->setDate(end.date());
    form.tpEndTime->setTime(end.time());
}

inline void tickAllRanks(TChartReportForm &form)
{
    if (auto *select = form.findChild<QPushButton *>(QStringLiteral("btnSelectAll")))
        select->click();
}

// Prepares a form for a run over R with every reader type ticked.
inline std::unique_ptr<TChartReportForm> readyForm(const QString &kind)
{
    auto form = makeForm(kind);
    setRange(*form, MarchBegin, MarchEnd);
    tickAllRanks(*form);
    return form;
}

inline QStringList rows(const TChartReportForm &form)
{
    return testsupport::gridRows(form, 4);
}

// Groups with equal counts come in the server's order: compare the rows without their positions
// as a set, and check the positions and the ranking apart.
inline void compareRanked(const TChartReportForm &form, QStringList expected)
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

inline bool allRunButtonsEnabled(QWidget &form, const QString &kind)
{
    for (const QString &name : runButtons(kind)) {
        if (!button(form, name)->isEnabled())
            return false;
    }
    return button(form, "btnExport")->isEnabled();
}

} // namespace chartforms
