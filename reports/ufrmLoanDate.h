#pragma once

#include "reports/ChartReportForm.h"

class QRadioButton;

// Loans or returns in a date-time range, counted by month, weekday or hour.
class TfrmLoanDate : public TChartReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanDate(QWidget *parent = nullptr);

    QPushButton *btnLoan = nullptr;
    QPushButton *btnRetu = nullptr;
    QRadioButton *rbMonth = nullptr;
    QRadioButton *rbWeek = nullptr;
    QRadioButton *rbHour = nullptr;

protected:
    void InitColumns() override;

private:
    void btnLoanClick();
    void btnRetuClick();
    void RunCount(QPushButton *button, bool returns);
};
