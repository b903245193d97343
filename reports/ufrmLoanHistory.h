#pragma once

#include "reports/ReportForm.h"

// Single loans whose loan (or return) date-time lies in a range, newest first.
class TfrmLoanHistory : public TReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanHistory(QWidget *parent = nullptr);

    // The statement of the loan run (returns = false) or the return run between two bound texts.
    static QStringList SqlLines(bool returns, const QString &beginBound, const QString &endBound);

    QPushButton *btnLoan = nullptr;
    QPushButton *btnRetu = nullptr;

protected:
    void InitColumns() override;

private:
    void btnLoanClick();
    void btnRetuClick();
    void RunHistory(bool returns);
    void BindVST(Run &run, const QString &sql);
};
