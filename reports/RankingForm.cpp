/*
 * Runs a ranking over a begin and end bound: the click stores both bounds, has the member build
 * its statement from the quoted bounds, and binds the result with the fields of the columns that
 * name one, then shows the summed count after the summary label.
 */
#include "reports/RankingForm.h"

#include <QGridLayout>
#include <QPushButton>

TRankingForm::TRankingForm(const QString &className, const QString &caption, QList<Column> columns,
                           const QString &summaryLabel, QWidget *parent)
    : TReportForm(className, caption, parent), m_columns(std::move(columns)), m_summaryLabel(summaryLabel)
{
    CreateDateRange();
    PlaceDateRange(0);
    btnTop = MakeButton(QStringLiteral("btnTop"), QStringLiteral("排行榜"));
    PlaceRunButtons({{btnTop, [this] { btnTopClick(); }}}, 4, 90);
}

void TRankingForm::InitColumns()
{
    for (const Column &column : std::as_const(m_columns))
        FResultAdapter->AddColumn(column.caption, column.width, true);
}

void TRankingForm::btnTopClick()
{
    // Stored before the run, so FBeginTime and FEndTime hold the bounds of the latest run.
    FBeginTime = BeginBound();
    FEndTime = EndBound();
    Run run(this, btnTop);
    BindVST(run, SqlText(SqlLines(QuotedStr(FBeginTime), QuotedStr(FEndTime))));
}

void TRankingForm::BindVST(Run &run, const QString &sql)
{
    auto query = OpenQuery(sql, this);
    BindOptions options;
    for (const Column &column : std::as_const(m_columns)) {
        if (!column.field.isEmpty())
            options.fields << column.field;
    }
    // A negative sum leaves the previous summary in place.
    const qint64 sum = BindRows(run, *query, options);
    if (sum >= 0)
        SetSummary(m_summaryLabel + QString::number(sum));
}
