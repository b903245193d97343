#pragma once

#include "reports/ChartReportForm.h"

// Loans made, or returns taken, at each circulation workstation in a date-time range.
class TfrmLoanStation : public TChartReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanStation(QWidget *parent = nullptr);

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
    void RunCount(QPushButton *button, const QString &caption, const QString &stationColumn,
                  const QString &dateColumn);
};
