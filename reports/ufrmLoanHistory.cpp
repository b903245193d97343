/*
 * Lists single loans whose loan or return date-time lies between the range bounds, newest first.
 * Each button calls RunHistory with its flag. RunHistory reads both bounds, sets the status,
 * starts a Run tied to the pressed button and passes the statement built by SqlLines to BindVST.
 * BindVST opens the query, binds the six fetched fields into the grid and, on success, shows the
 * record count.
 */
#include "reports/ufrmLoanHistory.h"

#include <QGridLayout>
#include <QPushButton>

TfrmLoanHistory::TfrmLoanHistory(QWidget *parent)
    : TReportForm(QStringLiteral("TfrmLoanHistory"), QStringLiteral("借还历史记录"), parent)
{
    CreateDateRange();
    PlaceDateRange(0);
    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("借书历史"));
    btnRetu = MakeButton(QStringLiteral("btnRetu"), QStringLiteral("还书历史"));
    PlaceRunButtons({{btnLoan, [this] { btnLoanClick(); }}, {btnRetu, [this] { btnRetuClick(); }}}, 4, 120);
}

void TfrmLoanHistory::InitColumns()
{
    // Seven columns but only six bound fields: this first column has no field in BindVST's list,
    // and the six after it follow that list in order.
    FResultAdapter->AddColumn(QStringLiteral("序号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("借书日期"), 150, true);
    FResultAdapter->AddColumn(QStringLiteral("还书日期"), 150, true);
    FResultAdapter->AddColumn(QStringLiteral("图书证号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("姓名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("题名"), 380, true);
    FResultAdapter->AddColumn(QStringLiteral("索取号"), 100, true);
}

QStringList TfrmLoanHistory::SqlLines(bool returns, const QString &beginBound, const QString &endBound)
{
    // The same column filters the rows and orders them, so a return run lists by return date-time.
    // It also drops loans never returned, because a null DateRetu fails the between test.
    const QString column = returns ? QStringLiteral("DateRetu") : QStringLiteral("DateLoan");
    // In a loan run, unreturned loans still appear; IsNull turns their missing return date into an
    // empty text.
    return {QStringLiteral(
                " select distinct DateLoan, IsNull(DateRetu,'') as DateRetu, CardNo, PName, F200, CallNo "),
            QStringLiteral(" from C_Patron as a , C_Loan as b , B_Brief as c , B_CallNo as d "),
            QStringLiteral(" where a.ID = b.ID and B.CtrlNo = c.CtrlNo and c.CtrlNo = d.CtrlNo "),
            QStringLiteral(" and  (") + column + QStringLiteral(" between ") + QuotedStr(beginBound) +
                QStringLiteral(" and ") + QuotedStr(endBound) + QStringLiteral(")"),
            QStringLiteral(" order by ") + column + QStringLiteral(" desc")};
}

void TfrmLoanHistory::btnLoanClick()
{
    RunHistory(false);
}

void TfrmLoanHistory::btnRetuClick()
{
    RunHistory(true);
}

void TfrmLoanHistory::RunHistory(bool returns)
{
    const QString beginBound = BeginBound();
    const QString endBound = EndBound();
    SetStatus(returns ? QStringLiteral("还书历史") : QStringLiteral("借书历史"));
    // The Run is tied to the button of this run's kind, and it lives until the end of this method.
    Run run(this, returns ? btnRetu : btnLoan);
    BindVST(run, SqlText(SqlLines(returns, beginBound, endBound)));
}

void TfrmLoanHistory::BindVST(Run &run, const QString &sql)
{
    auto query = OpenQuery(sql, this);
    BindOptions options;
    options.fields = {QStringLiteral("DateLoan"), QStringLiteral("DateRetu"), QStringLiteral("CardNo"),
                      QStringLiteral("PName"),    QStringLiteral("F200"),     QStringLiteral("CallNo")};
    options.sum = false;
    // Only a non-negative result from BindRows updates the summary. The total counts distinct
    // rows, so loans identical in all six fields count once.
    if (BindRows(run, *query, options) >= 0)
        SetSummary(QStringLiteral("统计结果 - 记录总数: ") + QString::number(query->recordCount()));
}
