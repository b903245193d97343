#include "reports/ChartReportForm.h"

#include "foundation/StatHelper.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace
{

const char *const GridStyle = "数值显示";

struct ChartStyle {
    const char *text;
    DBChart::SeriesType type;
};
// Compared in this order; the first equal text decides the series type.
const ChartStyle ChartStyles[] = {
    {"条型图表", DBChart::SeriesType::Bar},   {"饼型图表", DBChart::SeriesType::Pie},
    {"折线图表", DBChart::SeriesType::Line},  {"区域图表", DBChart::SeriesType::Area},
    {"点型图表", DBChart::SeriesType::Point},
};

} // namespace

TChartReportForm::TChartReportForm(const QString &className, const QString &caption,
                                   const QString &labelField, QWidget *parent)
    : TReportForm(className, caption, parent), m_labelField(labelField)
{
    sLabel1 = new QLabel(QStringLiteral("显示方式:"), gbCondition);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    cbShowStyle = new QComboBox(gbCondition);
    cbShowStyle->setObjectName(QStringLiteral("cbShowStyle"));
    cbShowStyle->setMinimumContentsLength(8);

    // The chart lies over the grid: whichever of the two is visible fills the result panel.
    dbcht1 = new DBChart(gbResult);
    dbcht1->setObjectName(QStringLiteral("dbcht1"));
    gbResult->layout()->addWidget(dbcht1);
    dbcht1->hide();
}

void TChartReportForm::PlaceShowStyle(int row, int column)
{
    ConditionLayout()->addWidget(sLabel1, row, column);
    ConditionLayout()->addWidget(cbShowStyle, row, column + 1);
}

void TChartReportForm::FormShow()
{
    TReportForm::FormShow();
    // The styles come first: a list that cannot be filled yet must not leave the form without them.
    FillShowStyleList(cbShowStyle);
    FillCheckLists();
}

void TChartReportForm::SetColumnCaption(int column, const QString &caption)
{
    vst1->setColumnCaption(column, caption);
}

void TChartReportForm::OpenAndDisplay(Run &run, QPushButton *button, const QStringList &sqlLines)
{
    m_lastSql = SqlText(sqlLines);
    Display(run, OpenQuery(m_lastSql, this), button);
}

void TChartReportForm::Display(Run &run, std::unique_ptr<TADOQuery> query, QPushButton *button)
{
    if (query->recordCount() == 0)
        SetSummary(QStringLiteral("统计结果 -  无数据"));

    const QString style = cbShowStyle->currentText();
    if (style == QString::fromUtf8(GridStyle)) {
        BindQuery(run, *query);
        query.reset();
        // A newer run that started while this one filled the grid owns the display now.
        if (!run.Current())
            return;
        dbcht1->hide();
        vst1->show();
        return;
    }

    dbcht1->setSeriesTitle(Caption() + QStringLiteral("（") + button->text() + QStringLiteral("）"));
    for (const ChartStyle &chartStyle : ChartStyles) {
        if (style == QString::fromUtf8(chartStyle.text)) {
            dbcht1->setSeriesType(chartStyle.type);
            break;
        }
    }
    dbcht1->setLabelSource(m_labelField);
    dbcht1->setValueSource(QStringLiteral("Total"));
    // The chart copies the points and releases the result set with its connection at once.
    dbcht1->setDataSource(std::move(query));
    vst1->hide();
    dbcht1->show();
}

void TChartReportForm::BindQuery(Run &run, TADOQuery &query)
{
    const int bind = ++m_gridBinds;
    BindOptions options;
    options.fields = {m_labelField, QStringLiteral("Total")};
    options.countCell = 2;
    options.percentCell = 3;
    const qint64 sum = BindRows(run, query, options);
    if (sum < 0) {
        // Superseded by a chart run: rows half written by this run would pass for a result.
        if (bind == m_gridBinds)
            FResultAdapter->Clear();
        return;
    }
    SetSummary(QStringLiteral("统计结果 - 图书总数: ") + QString::number(sum));
}
