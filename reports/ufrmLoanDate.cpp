/*
 * Counts C_Loan records in a date-time range by month, weekday or hour of either the loan or the
 * return date. The radio buttons choose the grouping. RunCount builds the matching statement,
 * recaptions grid column 1 to match, and passes it to OpenAndDisplay. The statement names its
 * category column xDatetime, as given to the base.
 */
#include "reports/ufrmLoanDate.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>

TfrmLoanDate::TfrmLoanDate(QWidget *parent)
    : TChartReportForm(QStringLiteral("TfrmLoanDate"), QStringLiteral("按借还日期分类"),
                       QStringLiteral("xDatetime"), parent)
{
    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("借书统计"));
    btnRetu = MakeButton(QStringLiteral("btnRetu"), QStringLiteral("还书统计"));
    // The date widgets must exist before PlaceDateRange can lay them out.
    CreateDateRange();
    PlaceDateRange(0);

    // One container for the three, so exactly one is chosen.
    auto *groupings = new QWidget(gbCondition);
    groupings->setObjectName(QStringLiteral("pnlGrouping"));
    auto *row = new QHBoxLayout(groupings);
    row->setContentsMargins(0, 0, 0, 0);
    rbMonth = new QRadioButton(QStringLiteral("按月份分类"), groupings);
    rbMonth->setObjectName(QStringLiteral("rbMonth"));
    rbWeek = new QRadioButton(QStringLiteral("按星期分类"), groupings);
    rbWeek->setObjectName(QStringLiteral("rbWeek"));
    rbHour = new QRadioButton(QStringLiteral("按小时分类"), groupings);
    rbHour->setObjectName(QStringLiteral("rbHour"));
    // Month is ticked from the start, so RunCount always finds a grouping.
    rbMonth->setChecked(true);
    row->addWidget(rbMonth);
    row->addWidget(rbWeek);
    row->addWidget(rbHour);
    row->addStretch(1);
    // The grouping row sits in row 2, spanning four columns, below the date range and above the
    // show-style row 3.
    ConditionLayout()->addWidget(groupings, 2, 0, 1, 4);
    PlaceShowStyle(3, 0);
    PlaceRunButtons({{btnLoan, [this] { btnLoanClick(); }}, {btnRetu, [this] { btnRetuClick(); }}}, 4, 150);

    // This form's chart carries a title of its own above the plot.
    dbcht1->setChartTitle(QStringLiteral("TDBChart"));
}

void TfrmLoanDate::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("排序"), 100, true);
    // The caption shown before the first run. RunCount replaces it with month, weekday or hour
    // each time.
    FResultAdapter->AddColumn(QStringLiteral("小时"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("小计"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
}

void TfrmLoanDate::btnLoanClick()
{
    RunCount(btnLoan, false);
}

void TfrmLoanDate::btnRetuClick()
{
    RunCount(btnRetu, true);
}

void TfrmLoanDate::RunCount(QPushButton *button, bool returns)
{
    // The bounds are quoted once and used in whichever of the six statements is built.
    const QString begin = QuotedStr(BeginBound());
    const QString end = QuotedStr(EndBound());
    Run run(this, button);
    SetStatus(returns ? QStringLiteral("还书统计") : QStringLiteral("借书统计"));

    // The statements differ in a few blanks between the runs; each is kept as it stands.
    QStringList lines;
    QString caption;
    // month() gives 1 to 12. datepart(weekday) gives 1 to 7, counted from the server's first-day
    // setting. datepart(hh) gives 0 to 23, so a loan at 14:35 counts under hour 14.
    if (rbMonth->isChecked()) {
        caption = QStringLiteral("月份");
        if (!returns)
            lines << QStringLiteral(" select month(DateLoan) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateLoan between ") + begin + QStringLiteral(" and ") + end
                  << QStringLiteral(" group by  month(DateLoan)");
        else
            lines << QStringLiteral(" select month(DateRetu) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateRetu between ") + begin + QStringLiteral(" and ") + end
                  << QStringLiteral(" group by  month(DateRetu)");
    } else if (rbWeek->isChecked()) {
        caption = QStringLiteral("星期");
        if (!returns)
            lines << QStringLiteral(" select datepart(weekday,DateLoan) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateLoan between ") + begin + QStringLiteral("  and ") + end
                  << QStringLiteral(" group by  datepart(weekday,DateLoan)");
        else
            lines << QStringLiteral("select datepart(weekday,DateRetu) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateRetu between ") + begin + QStringLiteral(" and ") + end
                  << QStringLiteral(" group by  datepart(weekday, DateRetu)");
    } else {
        caption = QStringLiteral("小时");
        if (!returns)
            lines << QStringLiteral(" select datepart(hh,DateLoan) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateLoan between ") + begin + QStringLiteral(" and ") + end
                  << QStringLiteral(" group by  datepart(hh,DateLoan)");
        else
            lines << QStringLiteral("select datepart(hh,DateRetu) as xDatetime,count(Id) as Total")
                  << QStringLiteral(" from C_Loan ")
                  << QStringLiteral(" where DateRetu between ") + begin + QStringLiteral(" and ") + end
                  << QStringLiteral(" group by  datepart(hh, DateRetu)");
    }
    // Appended to every branch, so groups come largest first, not in calendar order: month 9 with
    // 300 comes before month 3 with 120.
    lines << QStringLiteral(" order by Total desc");
    // The caption is set before the grid is filled, so it always matches the grouping of this run.
    SetColumnCaption(1, caption);
    OpenAndDisplay(run, button, lines);
}
