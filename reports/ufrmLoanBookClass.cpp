/*
 * Counts loans or returns in a date-time range by the first character of the call number. Both
 * buttons go through RunCount, which changes only the status text and the date column filtered.
 * RunCount hands the statement to OpenAndDisplay. The statement names its category column
 * xCategory, the same name given to the base.
 */
#include "reports/ufrmLoanBookClass.h"

#include <QGroupBox>
#include <QPushButton>

TfrmLoanBookClass::TfrmLoanBookClass(QWidget *parent)
    : TChartReportForm(QStringLiteral("TfrmLoanBookClass"), QStringLiteral("按中图法分类"),
                       QStringLiteral("xCategory"), parent)
{
    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("借书统计"));
    btnRetu = MakeButton(QStringLiteral("btnRetu"), QStringLiteral("还书统计"));
    // The date widgets are created before PlaceDateRange puts them in the layout.
    CreateDateRange();
    PlaceDateRange(0);
    PlaceShowStyle(2, 0);
    PlaceRunButtons({{btnLoan, [this] { btnLoanClick(); }}, {btnRetu, [this] { btnRetuClick(); }}}, 4, 120);
}

void TfrmLoanBookClass::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("排名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("中图法分类"), 200, true);
    FResultAdapter->AddColumn(QStringLiteral("小计"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
}

void TfrmLoanBookClass::btnLoanClick()
{
    RunCount(btnLoan, QStringLiteral("借书统计"), QStringLiteral("DateLoan"));
}

void TfrmLoanBookClass::btnRetuClick()
{
    RunCount(btnRetu, QStringLiteral("还书统计"), QStringLiteral("DateRetu"));
}

void TfrmLoanBookClass::RunCount(QPushButton *button, const QString &status, const QString &dateColumn)
{
    // The bounds are kept in the fields and stay there after the run.
    FBeginTime = BeginBound();
    FEndTime = EndBound();
    Run run(this, button);
    SetStatus(status);
    // Loans join call numbers on control number and library. A call number such as "TP312" falls
    // under "T", and the classes come largest count first.
    const QStringList lines = {
        QStringLiteral(" select distinct substring(CallNo, 1, 1) as xCategory,"),
        QStringLiteral(" count(*) as Total "),
        QStringLiteral(" from C_Loan as l, B_CallNo as c "),
        QStringLiteral(" where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId "),
        QStringLiteral(" and (") + dateColumn + QStringLiteral(" between ") + QuotedStr(FBeginTime),
        QStringLiteral(" and ") + QuotedStr(FEndTime) + QStringLiteral(")"),
        QStringLiteral(" group by substring(CallNo, 1, 1)"),
        QStringLiteral(" order by Total desc "),
    };
    OpenAndDisplay(run, button, lines);
}
