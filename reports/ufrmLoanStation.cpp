/*
 * Counts the loans made, or the returns taken, at each workstation in the chosen date-time range,
 * largest first, through the chart-report base. Each button calls RunCount with its own caption
 * and the station and date columns of its kind. RunCount keeps the bounds in FBeginTime and
 * FEndTime, retitles the station column and builds the grouped statement. It then hands the
 * statement to OpenAndDisplay with the pressed button.
 */
#include "reports/ufrmLoanStation.h"

#include <QGroupBox>
#include <QPushButton>

TfrmLoanStation::TfrmLoanStation(QWidget *parent)
    : TChartReportForm(QStringLiteral("TfrmLoanStation"), QStringLiteral("按借还站点分类"),
                       QStringLiteral("WsName"), parent)
{
    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("借书站点"));
    btnRetu = MakeButton(QStringLiteral("btnRetu"), QStringLiteral("还书站点"));
    CreateDateRange();
    PlaceDateRange(0);
    PlaceShowStyle(2, 0);
    PlaceRunButtons({{btnLoan, [this] { btnLoanClick(); }}, {btnRetu, [this] { btnRetuClick(); }}}, 4, 120);
}

void TfrmLoanStation::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("排名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("借书站点|还书站点"), 300, true);
    FResultAdapter->AddColumn(QStringLiteral("小计"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
}

void TfrmLoanStation::btnLoanClick()
{
    RunCount(btnLoan, QStringLiteral("借书站点"), QStringLiteral("LoanWs"), QStringLiteral("DateLoan"));
}

void TfrmLoanStation::btnRetuClick()
{
    RunCount(btnRetu, QStringLiteral("还书站点"), QStringLiteral("RetuWs"), QStringLiteral("DateRetu"));
}

// The run's caption is its status text and the caption of the station column alike.
void TfrmLoanStation::RunCount(QPushButton *button, const QString &caption, const QString &stationColumn,
                               const QString &dateColumn)
{
    FBeginTime = BeginBound();
    FEndTime = EndBound();
    SetStatus(caption);
    // Column 1 is the station column. Its caption follows the last run, so the grid shows which
    // kind of station it counts.
    SetColumnCaption(1, caption);
    Run run(this, button);
    // Rows join on station number only to fetch a name, and they are grouped by WsName, so
    // stations sharing a name merge into one row. A null station number matches no WsNo, so
    // unreturned loans drop out of a return run.
    const QStringList lines = {
        QStringLiteral(" select WsName, count(") + stationColumn + QStringLiteral(") as Total "),
        QStringLiteral(" from C_Loan as a, P_Station as b "),
        QStringLiteral(" where a.") + stationColumn + QStringLiteral(" = b.WsNo "),
        QStringLiteral(" and (") + dateColumn + QStringLiteral(" between ") + QuotedStr(FBeginTime),
        QStringLiteral(" and ") + QuotedStr(FEndTime) + QStringLiteral(")"),
        QStringLiteral(" group by WsName "),
        QStringLiteral(" order by Total desc "),
    };
    OpenAndDisplay(run, button, lines);
}
