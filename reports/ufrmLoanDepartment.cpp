/*
 * Counts, for each department's full name, loans or returns in a date-time range, or loans not yet
 * returned, for the ticked reader types. The reader-type check list comes from CreateCheckList and
 * is filled through FillRankList. Its columns are set up in InitColumns alongside the result grid.
 * Each button first asks CheckedRanks for the ticked codes and stops on an empty answer. The range
 * runs share RunInRange, and all three end in OpenAndDisplay.
 */
#include "reports/ufrmLoanDepartment.h"

#include "foundation/StatHelper.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

TfrmLoanDepartment::TfrmLoanDepartment(QWidget *parent)
    : TChartReportForm(QStringLiteral("TfrmLoanDepartment"), QStringLiteral("按部门分类"),
                       QStringLiteral("FullName"), parent)
{
    CreateCheckList(m_rank, QStringLiteral("vstRank"), QString(), QStringLiteral("读者类型:"));
    // The list's first label is renamed. When the panel holds no label, lbl6 stays null.
    lbl6 = m_rank.panel->findChild<QLabel *>();
    if (lbl6)
        lbl6->setObjectName(QStringLiteral("lbl6"));
    // The filler is what later loads the reader types into the list.
    m_rank.filler = FillRankList;
    vstRank = m_rank.vst;
    btnSelectAll = m_rank.btnSelectAll;
    btnInvertSelect = m_rank.btnInvertSelect;
    btnCancelSelectAll = m_rank.btnCancelSelectAll;

    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("借书统计"));
    btnNotReturn = MakeButton(QStringLiteral("btnNotReturn"), QStringLiteral("未还图书统计"));
    btnRetu = MakeButton(QStringLiteral("btnRetu"), QStringLiteral("还书统计"));
    CreateDateRange();

    // The check-list on the left; range, style and buttons on the right.
    QGridLayout *grid = ConditionLayout();
    // The check-list panel spans rows 0 to 3 of column 0, beside the range rows.
    grid->addWidget(m_rank.panel, 0, 0, 4, 1);
    grid->addWidget(lbl4, 0, 1);
    grid->addWidget(deBeginDate, 0, 2);
    grid->addWidget(tpBeginTime, 0, 3);
    grid->addWidget(cbQuickSelectDate, 0, 4);
    grid->addWidget(lbl5, 1, 1);
    grid->addWidget(deEndDate, 1, 2);
    grid->addWidget(tpEndTime, 1, 3);
    grid->addWidget(cbQuickSelectTime, 1, 4);
    PlaceShowStyle(2, 1);
    grid->addWidget(btnLoan, 0, 5);
    grid->addWidget(btnNotReturn, 0, 6);
    grid->addWidget(btnRetu, 1, 5);
    // The export button from the base takes the cell under the not-returned button.
    grid->addWidget(btnExport, 1, 6);
    // Stretching row 3 and column 7 keeps the controls packed at the top left as the panel grows.
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(7, 1);
    // Tall enough for the reader-type list, anchored to the panel's bottom, to show seven types.
    SetConditionHeight(272);

    // These buttons are wired one by one because this form lays out its own grid rather than using
    // PlaceRunButtons.
    SetDefaultButton(btnLoan);
    SetRunButtons({btnLoan, btnRetu, btnNotReturn});
    OnClick(btnLoan, [this] { btnLoanClick(); });
    OnClick(btnRetu, [this] { btnRetuClick(); });
    OnClick(btnNotReturn, [this] { btnNotReturnClick(); });
}

void TfrmLoanDepartment::InitColumns()
{
    // The check list's columns are made here, before the result grid's, and the list is then
    // fitted to them.
    InitCheckList(m_rank, true, QStringLiteral("名称"));
    FitCheckListToColumns(m_rank);
    FResultAdapter->AddColumn(QStringLiteral("排名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("部门名称"), 520, true);
    FResultAdapter->AddColumn(QStringLiteral("小计"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
}

QString TfrmLoanDepartment::CheckedRanks()
{
    // Before the list has an adapter there are no codes, which gives the same hint as ticking
    // nothing. The codes are joined as they are into each "in (...)" filter.
    const QString codes = m_rank.adapter ? GetCheckedRanks(vstRank, m_rank.adapter.get()) : QString();
    if (codes.isEmpty())
        SetStatus(QStringLiteral("提示: 请选择读者类型！"));
    return codes;
}

void TfrmLoanDepartment::btnLoanClick()
{
    RunInRange(btnLoan, false);
}

void TfrmLoanDepartment::btnRetuClick()
{
    RunInRange(btnRetu, true);
}

void TfrmLoanDepartment::RunInRange(QPushButton *button, bool returns)
{
    // With nothing ticked, the run never starts and the bounds keep their earlier values.
    const QString codes = CheckedRanks();
    if (codes.isEmpty())
        return;
    // The bounds are stored only for loan and return runs; the not-returned count keeps the
    // earlier ones.
    FBeginTime = BeginBound();
    FEndTime = EndBound();
    SetStatus(returns ? QStringLiteral("还书统计") : QStringLiteral("借书统计"));
    Run run(this, button);
    const QStringList lines = {
        QStringLiteral(" select FullName, Count(l.Id) as Total "),
        QStringLiteral(" from C_Loan as l, C_PatronOrg as po "),
        QStringLiteral(" where l.Org = po.Org "),
        (returns ? QStringLiteral(" and (DateRetu between ") : QStringLiteral(" and (DateLoan between ")) +
            QuotedStr(FBeginTime),
        QStringLiteral(" and ") + QuotedStr(FEndTime) + QStringLiteral(")"),
        (returns ? QStringLiteral(" and Rank in (") : QStringLiteral(" and l.Rank in (")) + codes +
            QStringLiteral(")"),
        QStringLiteral(" group by FullName "),
        QStringLiteral(" order by Total desc "),
    };
    OpenAndDisplay(run, button, lines);
}

// Takes no date range: every loan whose DateRetu is null counts, whatever its loan date.
void TfrmLoanDepartment::btnNotReturnClick()
{
    const QString codes = CheckedRanks();
    if (codes.isEmpty())
        return;
    SetStatus(QStringLiteral("未还图书统计"));
    Run run(this, btnNotReturn);
    // Departments with open loans come largest first: 40 before 12.
    const QStringList lines = {
        QStringLiteral(" select FullName,count(l.Id) as Total"),
        QStringLiteral(" from C_Loan as l, C_PatronOrg as po"),
        QStringLiteral(" where  l.Org = po.Org  and DateRetu is Null "),
        QStringLiteral(" and Rank in (") + codes + QStringLiteral(")"),
        QStringLiteral(" group by FullName"),
        QStringLiteral(" order by Total  desc"),
    };
    OpenAndDisplay(run, btnNotReturn, lines);
}
