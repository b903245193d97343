/*
 * Counts readers per department with a statement the subclass supplies. A click on btnLoan opens a
 * Run, sends that statement, binds rows of position, department, count and share, and puts the
 * total in the result panel's caption.
 */
#include "reports/ReaderCountForm.h"

#include <QGroupBox>
#include <QPushButton>

TReaderCountForm::TReaderCountForm(const QString &className, const QString &caption,
                                   const QString &countCaption, int countWidth, QStringList sqlLines,
                                   QWidget *parent)
    : TReportForm(className, caption, parent), m_countCaption(countCaption), m_countWidth(countWidth),
      m_sqlLines(std::move(sqlLines))
{
    btnLoan = MakeButton(QStringLiteral("btnLoan"), QStringLiteral("统计"));
    ConditionLayout()->addWidget(btnLoan, 0, 0);
    ConditionLayout()->addWidget(btnExport, 0, 1);
    // Column 2 takes the spare width, so both buttons stay at the left.
    ConditionLayout()->setColumnStretch(2, 1);
    SetConditionHeight(73);
    SetDefaultButton(btnLoan);
    SetRunButtons({btnLoan});
    OnClick(btnLoan, [this] { btnLoanClick(); });
}

void TReaderCountForm::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("排名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("院系"), 300, true);
    FResultAdapter->AddColumn(m_countCaption, m_countWidth, true);
    FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
}

void TReaderCountForm::btnLoanClick()
{
    // The run comes first, so the button is disabled and any older run's opening is abandoned
    // before this statement is sent.
    Run run(this, btnLoan);
    auto query = OpenQuery(SqlText(m_sqlLines), this);
    BindQuery(run, *query);
}

void TReaderCountForm::BindQuery(Run &run, TADOQuery &query)
{
    BindOptions options;
    options.fields = {QStringLiteral("DispName"), QStringLiteral("Total")};
    // Cell 2 holds Total and cell 3 its share: totals 3 and 1 (sum 4) give 75.00% and 25.00%.
    options.countCell = 2;
    options.percentCell = 3;
    const qint64 sum = BindRows(run, query, options);
    if (sum >= 0)
        SetSummary(QStringLiteral("统计结果 - 读者总数: ") + QString::number(sum));
}
