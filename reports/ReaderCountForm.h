#pragma once

#include "reports/ReportForm.h"

// The family of forms that count readers per department by their loan status: one run button,
// no conditions, rows of department, count and share.
class TReaderCountForm : public TReportForm
{
    Q_OBJECT
public:
    QPushButton *btnLoan = nullptr;
    const QStringList &SqlLines() const { return m_sqlLines; }

protected:
    TReaderCountForm(const QString &className, const QString &caption, const QString &countCaption,
                     int countWidth, QStringList sqlLines, QWidget *parent);
    void InitColumns() override;

private:
    void btnLoanClick();
    void BindQuery(Run &run, TADOQuery &query);

    QString m_countCaption;
    int m_countWidth;
    QStringList m_sqlLines;
};
