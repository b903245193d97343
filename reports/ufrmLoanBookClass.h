#pragma once

#include "reports/ChartReportForm.h"

// Loans or returns in a date-time range, counted by the main class of the call number.
class TfrmLoanBookClass : public TChartReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanBookClass(QWidget *parent = nullptr);

    QPushButton *btnLoan = nullptr;
    QPushButton *btnRetu = nullptr;
    // The bounds of the latest run.
    QString FBeginTime;
    QString FEndTime;

protected:
    void InitColumns() override;

private:
    void btnLoanClick();
    void btnRetuClick();
    void RunCount(QPushButton *button, const QString &status, const QString &dateColumn);
};
