#pragma once

#include "reports/ReportForm.h"

// The two rankings of what was lent in a date-time range: one run button, columns, a statement
// over the two bounds and a summary of the summed counts; the members give those four.
class TRankingForm : public TReportForm
{
    Q_OBJECT
public:
    QPushButton *btnTop = nullptr;
    // The bound texts of the latest run.
    QString FBeginTime;
    QString FEndTime;

protected:
    struct Column {
        QString caption;
        int width;
        QString field; // empty for the position column
    };
    TRankingForm(const QString &className, const QString &caption, QList<Column> columns,
                 const QString &summaryLabel, QWidget *parent);
    void InitColumns() override;
    // The member's statement for the two quoted bounds.
    virtual QStringList SqlLines(const QString &quotedBegin, const QString &quotedEnd) const = 0;

private:
    void btnTopClick();
    void BindVST(Run &run, const QString &sql);

    QList<Column> m_columns;
    QString m_summaryLabel;
};
