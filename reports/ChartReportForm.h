#pragma once

#include "platform/DBChart.h"
#include "reports/ReportForm.h"

class QComboBox;
class QLabel;

// A report form whose runs end in one display step: the chosen display style either fills the
// result grid or shows the result as a chart lying over the grid. The grid columns are position,
// the label field, "Total" and the share; the summary is the sum of "Total".
class TChartReportForm : public TReportForm
{
    Q_OBJECT
public:
    QLabel *sLabel1 = nullptr;
    QComboBox *cbShowStyle = nullptr;
    DBChart *dbcht1 = nullptr;

    QString LabelField() const { return m_labelField; }
    // The SQL text of the latest run, as it was sent.
    QString LastSqlText() const { return m_lastSql; }

protected:
    TChartReportForm(const QString &className, const QString &caption, const QString &labelField,
                     QWidget *parent);

    // The frame's show handler, then the display styles, then the member's check-lists.
    void FormShow() override;

    // Opens the statement and shows its result in the chosen style.
    void OpenAndDisplay(Run &run, QPushButton *button, const QStringList &sqlLines);
    void Display(Run &run, std::unique_ptr<TADOQuery> query, QPushButton *button);
    void BindQuery(Run &run, TADOQuery &query);

    void SetColumnCaption(int column, const QString &caption);
    // Places the style label and list in a row of the condition panel, from column.
    void PlaceShowStyle(int row, int column);

private:
    QString m_labelField;
    QString m_lastSql;
    int m_gridBinds = 0;
};
