#pragma once

#include "reports/ChartReportForm.h"

// Loans, returns in a range, or loans not yet returned, counted per department for the ticked
// reader types.
class TfrmLoanDepartment : public TChartReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanDepartment(QWidget *parent = nullptr);

    QLabel *lbl6 = nullptr;
    VirtualStringTree *vstRank = nullptr;
    QPushButton *btnSelectAll = nullptr;
    QPushButton *btnInvertSelect = nullptr;
    QPushButton *btnCancelSelectAll = nullptr;
    QPushButton *btnLoan = nullptr;
    QPushButton *btnRetu = nullptr;
    QPushButton *btnNotReturn = nullptr;
    // The bounds of the latest loan or return run.
    QString FBeginTime;
    QString FEndTime;

    TVirtualTreeAdapter *FRankAdapter() const { return m_rank.adapter.get(); }

protected:
    void InitColumns() override;

private:
    void btnLoanClick();
    void btnRetuClick();
    void btnNotReturnClick();
    // The ticked reader types, or empty after writing the hint.
    QString CheckedRanks();
    void RunInRange(QPushButton *button, bool returns);

    CheckList m_rank;
};
